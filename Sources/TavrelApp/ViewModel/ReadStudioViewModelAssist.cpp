// Read-aloud and AI requests over the selected item of the studio view model.

#include "ReadStudioViewModel.h"

#include "PlimTextUtils.h"

#include <algorithm>
#include <cmath>

namespace {

// Reads the chosen item aloud and sends AI requests about it, both working on the item's active
// plain text and the title built here. Read-aloud falls back to the last read item when none is
// selected, while AI work needs a selection. The AI entry points differ only in mode and question
// and meet in runAITask, which shares a serial number and a cancellation token with
// cancelAIRequest. A result is published only while its serial is still the current one and its
// item is still selected.
QString displayTitle(const ReadingItem& item)
{
    const auto chapter = item.activeChapterTitle();
    // An item titled "Dune" with active chapter "Part 2" gives "Dune — Part 2".
    return chapter ? item.title + QStringLiteral(" — ") + *chapter : item.title;
}

} // namespace

// ----- Read-aloud ----------------------------------------------------------------------------

void ReadStudioViewModel::toggleAudioReadAloud()
{
    // A paused reading counts as under way, so toggling resumes it instead of starting the
    // selected item from its beginning.
    if (m_services.speech && (m_services.speech->isSpeaking() || m_services.speech->isPaused()))
        m_services.speech->togglePlayPause();
    else
        playSelectedItemAloud();
}

void ReadStudioViewModel::playSelectedItemAloud()
{
    if (!libraryIsReady())
        return;
    auto item = selectedItem();
    if (!item)
        item = lastReadItem();
    if (!item) {
        showToast(t(QStringLiteral("Select an article or book chapter first."),
                    QStringLiteral("Önce bir makale veya kitap bölümü seçin.")),
                  true);
        return;
    }
    const QString text = item->activePlainText();
    // Trimming serves only this test; the speech service gets the text with its whitespace intact.
    if (text.trimmed().isEmpty()) {
        showToast(t(QStringLiteral("No speakable text in this item."), QStringLiteral("Bu içerikte seslendirilecek metin yok.")),
                  true);
        return;
    }
    setShowAudioTransportBar(true);
    if (m_services.speech)
        m_services.speech->play(item->id, displayTitle(*item), text, m_settings.speechRate,
                                m_settings.preferredVoiceIdentifier, m_language);
}

void ReadStudioViewModel::setSpeechRate(double rate)
{
    // NaN needs its own case because std::clamp would hand it back unchanged. Otherwise 0.5
    // becomes 0.75 and 3.0 becomes 2.0, and the same limited value is both stored and spoken.
    const double r = std::isnan(rate) ? 1.0 : std::clamp(rate, 0.75, 2.0);
    updateSettings([r](ReadAppSettings& settings) { settings.speechRate = r; });
    if (m_services.speech)
        m_services.speech->setRateMultiplier(r, true);
}

void ReadStudioViewModel::setSpeechVoice(const std::optional<QString>& identifier)
{
    // The choice is stored even without a speech service, and playSelectedItemAloud passes it
    // along at the next start.
    updateSettings([identifier](ReadAppSettings& settings) { settings.preferredVoiceIdentifier = identifier; });
    if (!m_services.speech)
        return;
    m_services.speech->setSelectedVoiceIdentifier(identifier);
    if (m_services.speech->isSpeaking())
        m_services.speech->setRateMultiplier(m_settings.speechRate, true);
}

// ----- AI ------------------------------------------------------------------------------------

void ReadStudioViewModel::runAIFiveBullets()
{
    runAITask(ReadAIPromptMode::fiveBullets, {});
}

void ReadStudioViewModel::runAITLDR()
{
    runAITask(ReadAIPromptMode::tldr, {});
}

void ReadStudioViewModel::runAIQuestion()
{
    const QString question = m_aiQuestionInput.trimmed();
    // A blank question returns before runAITask, so a request already running is left alone.
    if (!question.isEmpty())
        runAITask(ReadAIPromptMode::question, question);
}

void ReadStudioViewModel::cancelAIRequest()
{
    // The running request's answer no longer belongs to anything shown: it is stopped,
    // so it holds no thread and no connection while it waits on a slow server.
    ++m_aiRequestSerial;
    // The exchange empties the member before cancel() runs, so the token can't be cancelled a
    // second time from here.
    if (m_aiCancellation)
        std::exchange(m_aiCancellation, std::nullopt)->cancel();
    setAIIsLoading(false);
}

void ReadStudioViewModel::runAITask(ReadAIPromptMode mode, const QString& question)
{
    if (!libraryIsReady())
        return;
    const auto item = selectedItem();
    if (!item || !m_services.ai)
        return;
    const QString text = item->activePlainText();
    // This exit and those above come before the serial changes, so a refused call neither stops
    // nor outdates a running request.
    if (text.trimmed().isEmpty()) {
        setAIErrorMessage(t(QStringLiteral("No text available in this item for AI analysis."),
                            QStringLiteral("Bu içerikte AI analizi için metin bulunamadı.")));
        return;
    }
    // Only the newest request is shown: an earlier one still running is stopped.
    if (m_aiCancellation)
        m_aiCancellation->cancel();
    // If request 4 is still running, this one becomes 5, and a late answer carrying 4 fails the
    // callback's comparison.
    const quint64 serial = ++m_aiRequestSerial;
    const QUuid itemID = item->id;
    setAIIsLoading(true);
    setAIErrorMessage(std::nullopt);
    setShowAIDrawer(true);
    m_aiCancellation = PlimCancellationToken();
    StudioAIPort::Request request { mode, question, displayTitle(*item), text, m_language, m_settings.aiConfig,
                                    *m_aiCancellation };
    // Indexed by the enum's numeric value: the order must match ReadAIPromptMode, and a new mode
    // needs its name added here.
    static const char* const modeNames[] = { "fiveBullets", "tldr", "question" };
    const QString modeName = QString::fromLatin1(modeNames[static_cast<int>(mode)]);
    // Taken from the request's own copy of the settings, so the log names the model that was asked
    // even if the settings change meanwhile.
    const QString via = toString(request.config.provider) + u'/' + request.config.model;
    m_services.ai->run(request, this, [this, serial, itemID, modeName, via](const StudioAIPort::Result& result) {
        // Only the newest request for the item still selected is shown.
        if (serial != m_aiRequestSerial || m_selectedItemID != itemID)
            return;
        // The serial matched, so this token belongs to the finished request and not to a newer
        // one.
        m_aiCancellation.reset();
        if (result) {
            setAIResponseText(*result);
            setAIErrorMessage(std::nullopt);
            m_logger->info(QStringLiteral("AI %1 completed via %2").arg(modeName, PlimTextUtils::harmlessText(via)),
                           QStringLiteral("ai"));
        } else {
            setAIErrorMessage(result.error());
            m_logger->warn(QStringLiteral("AI request failed: ")
                               + PlimTextUtils::harmlessText(result.error(), PlimTextUtils::shownMessageLimit),
                           QStringLiteral("ai"));
        }
        setAIIsLoading(false);
    });
}
