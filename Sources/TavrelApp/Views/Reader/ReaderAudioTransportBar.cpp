/*
 * Draws a slim progress bar and runs the row of read-aloud controls around it. User actions go out
 * through the view model, to its speech service or its settings, and the widgets are not changed
 * on the spot: the view model's change signals lead back to sync, which reads the current state
 * again and shows it. A language change goes through retranslate, which renews the texts, measures
 * the voice picker again and ends in sync. How much of the row is visible is decided apart from
 * this in fitVoicePicker, which runs on a resize, a language change or a new title, since each can
 * change the room left for the picker.
 */
#include "ReaderAudioTransportBar.h"

#include "LumiformTheme.h"
#include "PlimGlassComponents.h"
#include "PlimSquircle.h"
#include "PlimTypography.h"
#include "ReadStudioViewModel.h"
#include "ReaderControls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// ----- ReaderMiniProgressBar ----------------------------------------------------------------

ReaderMiniProgressBar::ReaderMiniProgressBar(const QColor& accent, QWidget* parent) : QWidget(parent), m_accent(accent)
{
    setObjectName(QStringLiteral("audioProgressBar"));
    // Takes whatever width the status column gives, while the height stays at the 4 of the size
    // hint.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// A fraction outside 0 to 1 is clamped and one that is not finite counts as 0, so the painting can
// rely on the range. An unchanged value returns early, which spares a repaint when sync passes the
// same progress again.
void ReaderMiniProgressBar::setValue(double fraction)
{
    const double value = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    if (value == m_value)
        return;
    m_value = value;
    update();
}

void ReaderMiniProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF track(rect());
    painter.fillPath(PlimSquircle::capsule(track), PlimGlassTokens::surface2());
    if (m_value > 0) {
        QRectF fill = track;
        // The fill is at least as wide as the bar is high, so that its round ends keep their
        // shape: in a bar of 120 by 4, a value of 0.01 would give 1.2 and is drawn 4 wide. At
        // exactly 0 nothing is filled.
        fill.setWidth(std::max(track.height(), track.width() * m_value));
        // In a right-to-left layout the progress grows from the right edge.
        if (layoutDirection() == Qt::RightToLeft)
            fill.moveRight(track.right());
        painter.fillPath(PlimSquircle::capsule(fill), m_accent);
    }
}

// ----- ReaderAudioTransportBar --------------------------------------------------------------

const QList<double>& ReaderAudioTransportBar::speedChoices()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const QList<double> choices { 0.75, 1.0, 1.25, 1.5, 1.75, 2.0 };
    return choices;
}

QString ReaderAudioTransportBar::speedText(double rate)
{
    // Three significant digits show every value of the menu and of the settings' slider
    // exactly (the two of the original format turned 1.25 into "1.2").
    return QString::number(std::isfinite(rate) ? rate : 1.0, 'g', 3) + QChar(0x00D7);
}

// The widget pointers have no initial values, and the closing retranslate reaches all of them
// through fitVoicePicker, syncVoices and sync. A new widget must therefore be created before that
// call.
ReaderAudioTransportBar::ReaderAudioTransportBar(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel), m_accent(accent)
{
    setObjectName(QStringLiteral("ReaderAudioTransportBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 9, 14, 9);
    row->setSpacing(12);

    m_playButton = new PlimPrimaryButton(QString(), this);
    m_playButton->setObjectName(QStringLiteral("audioPlayPause"));
    m_playButton->setFont(plimFont(13, QFont::Bold));
    m_playButton->setSymbol(QStringLiteral("play.fill"));
    // One button serves three cases: speech that is running or paused is toggled, and with neither
    // the selected item is started from the view model.
    connect(m_playButton, &QAbstractButton::clicked, this, [this] {
        StudioSpeechPort& speech = m_viewModel.speech();
        if (speech.isSpeaking() || speech.isPaused())
            speech.togglePlayPause();
        else
            m_viewModel.playSelectedItemAloud();
    });
    row->addWidget(m_playButton);

    m_stopButton = new PlimGlassButton(QString(), false, this);
    m_stopButton->setObjectName(QStringLiteral("audioStop"));
    m_stopButton->setFont(plimFont(11));
    m_stopButton->setSymbol(QStringLiteral("stop.fill"));
    // Stopping also clears the view model's flag for showing this bar, unlike pausing, which
    // leaves it alone.
    connect(m_stopButton, &QAbstractButton::clicked, this, [this] {
        m_viewModel.speech().stop();
        m_viewModel.setShowAudioTransportBar(false);
    });
    row->addWidget(m_stopButton);

    // The status column keeps room for a few words of the title and a visible bar.
    m_status = new QWidget(this);
    m_status->setObjectName(QStringLiteral("audioStatus"));
    auto* status = new QVBoxLayout(m_status);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(3);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    m_title = new ReaderElidedLabel(plimFont(11.5, QFont::DemiBold), PlimGlassTokens::textPrimary(), m_status);
    m_title->setObjectName(QStringLiteral("audioTitle"));
    titleRow->addWidget(m_title, 1);
    m_percent = plimLabel(QString(), plimFont(PlimTextStyle::caption2, QFont::Bold, true), accent, m_status);
    m_percent->setObjectName(QStringLiteral("audioPercent"));
    titleRow->addWidget(m_percent);
    status->addLayout(titleRow);
    m_progress = new ReaderMiniProgressBar(accent, m_status);
    status->addWidget(m_progress);
    m_snippet = new ReaderElidedLabel(plimFont(10.5), PlimGlassTokens::textMuted(), m_status);
    m_snippet->setObjectName(QStringLiteral("audioSnippet"));
    status->addWidget(m_snippet);
    m_noAudio = plimLabel(QString(), plimFont(10.5, QFont::DemiBold), PlimGlassTokens::warning(), m_status);
    m_noAudio->setObjectName(QStringLiteral("audioNoOutputNotice"));
    m_noAudio->setTextFormat(Qt::PlainText);
    m_noAudio->setWordWrap(true);
    m_noAudio->hide();
    status->addWidget(m_noAudio);
    // About ten characters of the title beside the percentage.
    m_status->setMinimumWidth(m_title->fontMetrics().averageCharWidth() * 10 + titleRow->spacing()
                              + m_percent->fontMetrics().horizontalAdvance(QStringLiteral("100%")));
    m_status->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(m_status, 1);

    m_speed = new QToolButton(this);
    m_speed->setObjectName(QStringLiteral("audioSpeedMenu"));
    m_speed->setPopupMode(QToolButton::InstantPopup);
    m_speed->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_speed->setFont(plimFont(11, QFont::Bold, true));
    m_speed->setCursor(Qt::PointingHandCursor);
    m_speed->setStyleSheet(QStringLiteral("QToolButton { color: rgba(255,255,255,0.96); background: rgba(255,255,255,0.10);"
                                          " border: none; border-radius: 7px; padding: 5px 8px; }"
                                          "QToolButton::menu-indicator { image: none; width: 0px; }"));
    auto* menu = new QMenu(m_speed);
    menu->setObjectName(QStringLiteral("audioSpeedChoices"));
    menu->setFont(plimFont(11, QFont::Bold, true));
    menu->setStyleSheet(QStringLiteral("QMenu { background: #231E1A; color: rgba(255,255,255,0.96);"
                                       " border: 1px solid rgba(255,255,255,0.28); padding: 4px; }"
                                       "QMenu::item { padding: 4px 16px; }"
                                       "QMenu::item:selected { background: rgba(255,255,255,0.16); }"));
    for (double speed : speedChoices()) {
        QAction* action = menu->addAction(speedText(speed));
        // Only the setting is changed here. The button's label follows in sync, which reads the
        // rate from the settings, so it can also show a rate that is not among the menu's choices.
        connect(action, &QAction::triggered, this, [this, speed] { m_viewModel.setSpeechRate(speed); });
    }
    m_speed->setMenu(menu);
    row->addWidget(m_speed);

    m_voice = new PlimGlassComboBox(this);
    m_voice->setObjectName(QStringLiteral("audioVoicePicker"));
    // The activated signal comes only from a choice by the user, not from setCurrentIndex, so sync
    // can select an entry without writing it back to the settings. The automatic entry carries an
    // empty id, which is stored as no preferred voice.
    connect(m_voice, &QComboBox::activated, this, [this](int index) {
        const QString id = m_voice->itemData(index).toString();
        m_viewModel.setSpeechVoice(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
    });
    row->addWidget(m_voice);

    connect(&m_viewModel, &ReadStudioViewModel::speechStateChanged, this, &ReaderAudioTransportBar::sync);
    connect(&m_viewModel, &ReadStudioViewModel::settingsChanged, this, &ReaderAudioTransportBar::sync);
    connect(&m_viewModel, &ReadStudioViewModel::selectedItemIDChanged, this, &ReaderAudioTransportBar::sync);
    connect(&m_viewModel, &ReadStudioViewModel::languageChanged, this, &ReaderAudioTransportBar::retranslate);
    retranslate();
}

void ReaderAudioTransportBar::retranslate()
{
    m_playButton->setAccessibleName(m_viewModel.t(QStringLiteral("Play or Pause"), QStringLiteral("Oynat veya Duraklat")));
    m_stopButton->setAccessibleName(m_viewModel.t(QStringLiteral("Stop"), QStringLiteral("Durdur")));
    m_speed->setAccessibleName(m_viewModel.t(QStringLiteral("Speaking Speed"), QStringLiteral("Konuşma Hızı")));
    m_voice->setAccessibleName(m_viewModel.t(QStringLiteral("Voice"), QStringLiteral("Ses")));
    // 170 points in the design, wider when the automatic entry needs it (Linux fonts).
    const QString automatic = m_viewModel.t(QStringLiteral("Auto Voice (TR/EN)"), QStringLiteral("Otomatik Ses (TR/EN)"));
    // The text's width plus 46, but never under 170: a text of 100 gives 170, one of 150 gives
    // 196. Set before fitVoicePicker runs, which uses it as the picker's upper limit.
    m_voiceWidth = std::max(170, QFontMetrics(m_voice->font()).horizontalAdvance(automatic) + 46);
    m_noAudio->setText(m_viewModel.t(QStringLiteral("No sound output: nothing can be heard. Check the sound device, then press Play again."),
                                     QStringLiteral("Ses çıkışı yok: hiçbir şey duyulamıyor. Ses aygıtını denetleyip yeniden Oynat'a basın.")));
    fitVoicePicker();
    syncVoices();
    sync();
}

// Refills the picker only when its entries differ from the voices on offer, because clearing it
// loses the current choice and sync calls this on every state change. After a refill the caller
// must select the entry again, as sync does.
void ReaderAudioTransportBar::syncVoices()
{
    const QSignalBlocker block(m_voice);
    const QList<SpeechVoiceOption> voices = m_viewModel.speech().availableVoices();
    const QString automatic = m_viewModel.t(QStringLiteral("Auto Voice (TR/EN)"), QStringLiteral("Otomatik Ses (TR/EN)"));
    // Entry 0 is the automatic one, so voice i stands at entry i + 1 and the count is one more
    // than the voices. Comparing the first text as well makes a language change refill the list.
    bool same = m_voice->count() == voices.size() + 1 && m_voice->itemText(0) == automatic;
    for (qsizetype i = 0; same && i < voices.size(); ++i)
        same = m_voice->itemData(static_cast<int>(i + 1)).toString() == voices[i].id
            && m_voice->itemText(static_cast<int>(i + 1)) == voices[i].displayName();
    if (same)
        return;
    m_voice->clear();
    m_voice->addItem(automatic, QString());
    for (const SpeechVoiceOption& voice : voices)
        m_voice->addItem(voice.displayName(), voice.id);
}

bool ReaderAudioTransportBar::showsVoicePicker() const
{
    // isHidden tells whether the picker itself was hidden, so the answer holds even while the bar
    // or its window is not on screen.
    return !m_voice->isHidden();
}

void ReaderAudioTransportBar::fitVoicePicker()
{
    // Play, stop and the status always stay. The voice picker takes what is left up to its
    // width, down to a short name, and steps aside below that; in a very narrow bar the
    // speed menu steps aside too (both are also in the settings).
    const QMargins margins = layout()->contentsMargins();
    const int spacing = layout()->spacing();
    // Made from size hints and the status's minimum, not from present widths, so the result does
    // not depend on how the row is laid out at the moment.
    const int essential = m_playButton->sizeHint().width() + m_stopButton->sizeHint().width() + m_status->minimumWidth()
        + 2 * spacing + margins.left() + margins.right();
    const int withSpeed = essential + spacing + m_speed->sizeHint().width();
    // The whole title (up to about forty characters; longer ones are cut anyway) before the
    // picker: the picker gets only the room the title leaves.
    const int averageChar = m_title->fontMetrics().averageCharWidth();
    // With an average character of 7, a title 350 wide counts as 280, and 210 of that goes beyond
    // the 70 already held by the minimum.
    const int titleWidth = std::min(m_title->sizeHint().width(), averageChar * 40);
    // Beyond the ten characters the status's minimum already holds.
    const int titleExtra = std::max(0, titleWidth - averageChar * 10);
    // With withSpeed 400, spacing 12, titleExtra 100 and a picker limit of 170, a bar of 700
    // leaves 188 and the picker gets its full 170. A bar of 620 leaves 108, under the shortest
    // width, so the picker is hidden. The speed menu goes only below 400.
    const int room = width() - withSpeed - spacing - titleExtra;
    const int shortest = 110;
    // std::clamp needs its lower bound not to exceed the upper one; m_voiceWidth is at least 170,
    // so 110 stays below it.
    m_voice->setFixedWidth(std::clamp(room, shortest, m_voiceWidth));
    m_voice->setHidden(width() > 0 && room < shortest);
    m_speed->setHidden(width() > 0 && width() < withSpeed);
    // The bar can be as narrow as its essentials: the picker and the menu adapt to any
    // width above that (without this, their fixed widths would hold a window at its
    // widest layout).
    if (minimumWidth() != essential)
        setMinimumWidth(essential);
}

void ReaderAudioTransportBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitVoicePicker();
}

void ReaderAudioTransportBar::sync()
{
    const StudioSpeechPort& speech = m_viewModel.speech();
    // Paused speech shows the play symbol even if the service still reports itself as speaking.
    const bool playing = speech.isSpeaking() && !speech.isPaused();
    m_playButton->setSymbol(playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"));

    // The title of what is being read comes first, so selecting another item meanwhile does not
    // change it. The selected item's title is used when the service has none, and a fixed text
    // when that is empty too.
    QString title = speech.currentTitle();
    if (title.isEmpty()) {
        if (const auto item = m_viewModel.selectedItem())
            title = item->title;
    }
    if (title.isEmpty())
        title = QStringLiteral("Read Aloud");
    // The title's width decides how much room the picker gets, so the row is fitted again, but
    // only for a new title and not on each progress update.
    if (title != m_title->text()) {
        m_title->setText(title);
        fitVoicePicker();
    }
    m_percent->setText(QString::number(readerPercent(speech.progress())) + u'%');
    m_progress->setValue(speech.progress());
    const QString snippet = speech.activeSnippet();
    m_snippet->setText(snippet.isEmpty() ? QString() : QChar(0x201C) + snippet + QChar(0x201D));
    // Nothing can be heard: said in place of the words, which are not being read.
    const bool unheard = speech.audioOutputUnavailable();
    m_noAudio->setVisible(unheard);
    m_snippet->setVisible(!snippet.isEmpty() && !unheard);
    m_speed->setText(speedText(m_viewModel.settings().speechRate));

    // The list must be up to date before the index is set, since findData searches it and a refill
    // drops the choice. The blocker inside syncVoices ends with that call, so the selection below
    // needs its own.
    syncVoices();
    const QSignalBlocker block(m_voice);
    const std::optional<QString>& preferred = m_viewModel.settings().preferredVoiceIdentifier;
    // No preferred voice selects the automatic entry. An identifier that is not in the list gives
    // -1, which leaves the picker without a current entry.
    m_voice->setCurrentIndex(preferred ? m_voice->findData(*preferred) : 0);
}

void ReaderAudioTransportBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), plimColor(0x000000, 0.28));
}
