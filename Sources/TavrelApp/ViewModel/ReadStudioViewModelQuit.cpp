// The quit of the studio view model: the library's lock waits cut short, the work still
// running ended or dropped, the writes still queued made once more, and the report of
// what was not saved (the library, the preferences, the highlights) and of the articles,
// books, feeds and OPML files dropped; the tile cleared at the program's termination.

#include "ReadStudioViewModel.h"
#include "ReadStudioViewModelInternal.h"
#include "ReadStudioViewModelThreads.h"

#include "PlimQuitDeadline.h"
#include "PlimText.h"
#include "PlimTextUtils.h"
#include "ReadSettingsWords.h"

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

QStringList ReadStudioViewModel::finishForQuit()
{
    if (std::exchange(m_finished, true))
        return {};
    endLockWaitsForQuit();
    // A book import still running has no one to hand its books to: it stops. Those the reader
    // had not cancelled are the quit's doing.
    QList<const EBookImportControl*> cutShort;
    for (const auto& run : std::as_const(m_bookImports)) {
        if (!run->isCancelled())
            cutShort << run.get();
        run->cancel();
    }
    // Results of work still running are dropped from now on, never delivered to an object
    // half destroyed: the articles, subscriptions, OPML files and books still on their way
    // are not saved, and said so.
    const QStringList dropped = droppedWorkLines(cutShort);
    PlimDelivery::sever(this);
    if (m_aiCancellation)
        m_aiCancellation->cancel();
    m_refreshTimer.stop();
    flushScrollProgress();
    m_terminated = true;
    m_startCancelled->store(true);
    // The clean-up of unfinished imports stops between two folders; a merge or an OPML file
    // being read finishes.
    studioWorkPool().waitForDone();
    // A write under way finishes first (its result is no longer delivered): what it did not
    // store is written again with the changes queued behind it, before the stores go away.
    m_ioPool.waitForDone();
    if (m_writeInFlight) {
        if (!m_inFlightStored || !m_inFlightStored->load()) {
            m_pendingEdits = m_inFlightEdits + m_pendingEdits;
            m_pendingBooks = m_inFlightBooks + m_pendingBooks;
            m_pendingRemovals = m_inFlightRemovals + m_pendingRemovals;
        }
        m_writeInFlight = false;
    }
    m_writeScheduled = false;
    QStringList unsaved;
    // The library folder is named once, in the first line that needs it.
    bool folderNamed = false;
    bool withMemory = false;
    while (const auto job = takeWriteJob(withMemory)) {
        const WriteResult result = QtConcurrent::run(&m_ioPool, job).result();
        if (result.ok && result.needsMemory && !withMemory && m_isLoaded) {
            // A stored list read as empty: the library in memory stands in for it, as during
            // the run.
            m_pendingEdits = m_inFlightEdits;
            m_pendingBooks = m_inFlightBooks;
            m_pendingRemovals = m_inFlightRemovals;
            withMemory = true;
            continue;
        }
        if (!result.ok || result.needsMemory) {
            unsaved << unsavedLibraryLines(result);
            folderNamed = result.failure.kind() != ReadLibraryFailure::Kind::other;
        }
        break;
    }
    m_writeInFlight = false;
    // The newest settings did not reach the disk: tried once more, unless the file already
    // holds what they say (a change taken back), and what is still not there is named.
    if (m_settingsUnsaved->load() && !(m_settings == *m_storedSettings)) {
        ReadLibraryStore* store = m_libraryStore.get();
        const ReadAppSettings snapshot = m_settings;
        const std::shared_ptr<ReadAppSettings> stored = m_storedSettings;
        const bool saved
            = QtConcurrent::run(&m_ioPool, [store, snapshot, stored] { return saveSettings(*store, snapshot, *stored); }).result();
        const ReadLibraryFailure failure = saved ? ReadLibraryFailure() : store->lastFailureReason();
        if (const QString line = saved ? QString() : unsavedLibrarySettingsLine(failure, !folderNamed); !line.isEmpty()) {
            unsaved << line;
            folderNamed = folderNamed || failure.kind() != ReadLibraryFailure::Kind::other;
        }
    }
    m_ioPool.waitForDone();
    if (const int failed = m_untoldHighlightFailures->load(); failed > 0) {
        if (!m_untoldHighlightFailure->reason.isEmpty())
            m_logger->warn(QStringLiteral("The highlights were not saved at the quit: ")
                               + m_untoldHighlightFailure->reason.text(PlimLanguage::en),
                           QStringLiteral("library"));
        unsaved << plimCountedText(
            plimEnglishCount(failed, QStringLiteral("%1 change"), QStringLiteral("%1 changes"))
                + QStringLiteral(" to the highlights could not be saved: %1"),
            QStringLiteral("%1 change(s) to the highlights could not be saved: %2").arg(failed),
            QStringLiteral("Vurgulardaki %1 değişiklik kaydedilemedi: %2").arg(failed), {}, m_language)
                       .arg(m_untoldHighlightFailure->errorDescription(!folderNamed));
    }
    for (const QString& line : std::as_const(unsaved))
        m_logger->warn(QStringLiteral("Not saved at the quit: ") + line, QStringLiteral("library"));
    return unsaved + dropped;
}

QStringList ReadStudioViewModel::droppedWorkLines(const QList<const EBookImportControl*>& cutShort) const
{
    QStringList lines;
    // Every line's name (an address, a title, a file's name) came from outside: it goes into
    // the line and the log made harmless and cut (PlimTextUtils::harmlessText).
    const auto say = [&](const QString& en, const QString& tr, const QString& outsideName, const QString& category) {
        const QString name = PlimTextUtils::harmlessText(outsideName);
        m_logger->warn(QStringLiteral("Dropped at the quit: ") + en.arg(name), category);
        lines << plimText(en, tr, {}, m_language).arg(name);
    };
    for (const QString& address : std::as_const(m_archivesUnderWay))
        say(QStringLiteral("The article being saved from %1 was not saved: Tavrel quit before it was archived. Save it again."),
            QStringLiteral("%1 adresinden kaydedilen makale kaydedilmedi: Tavrel, makale arşivlenmeden kapandı. Yeniden kaydedin."),
            address, QStringLiteral("archive"));
    for (const QString& address : std::as_const(m_subscriptionsUnderWay))
        say(QStringLiteral("The feed being subscribed to at %1 was not added: Tavrel quit before the subscription was "
                           "complete. Subscribe to it again."),
            QStringLiteral("%1 adresindeki beslemeye abonelik eklenmedi: Tavrel, abonelik tamamlanmadan kapandı. Yeniden "
                           "abone olun."),
            address, QStringLiteral("feeds"));
    for (const QString& file : std::as_const(m_opmlImportsUnderWay))
        say(QStringLiteral("The feeds of the OPML file \"%1\" were not imported: Tavrel quit before they were added. "
                           "Import it again."),
            QStringLiteral("\"%1\" OPML dosyasındaki beslemeler içe aktarılmadı: Tavrel, beslemeler eklenmeden kapandı. "
                           "Yeniden içe aktarın."),
            file, QStringLiteral("opml"));
    for (const EBookImportControl* run : cutShort) {
        for (const QString& file : m_bookImportFiles.value(run)) {
            // Moved into place whole before the import stopped: the next start lists it. Failed
            // before the quit: the quit cut nothing of it.
            if (run->wasPublished(file) || run->hasFailed(file))
                continue;
            const QString title = run->titleOf(file);
            say(QStringLiteral("The book \"%1\" was not imported: Tavrel quit during its import. Import it again."),
                QStringLiteral("\"%1\" kitabı içe aktarılmadı: Tavrel, içe aktarma sırasında kapandı. Yeniden içe aktarın."),
                title.isEmpty() ? QFileInfo(file).fileName() : title, QStringLiteral("ebook"));
        }
    }
    return lines;
}

QString ReadStudioViewModel::unsavedLibrarySettingsLine(const ReadLibraryFailure& failure, bool nameFolder) const
{
    QStringList keys;
    const QStringList names = ReadSettingsWords::differences(*m_storedSettings, m_settings, m_language, &keys);
    if (names.isEmpty())
        return {};
    m_logger->warn(QStringLiteral("Preferences not saved at the quit (%1): %2")
                       .arg(m_libraryStore->filePath(ReadLibraryStore::settingsFileName), keys.join(QStringLiteral(", "))),
                   QStringLiteral("settings"));
    m_logger->warn(QStringLiteral("The library's settings file was not written: ") + failure.text(PlimLanguage::en),
                   QStringLiteral("settings"));
    return t(QStringLiteral("Preferences not saved, because %1: %2"), QStringLiteral("Tercihler kaydedilemedi, çünkü %1: %2"))
        .arg(failure.readerText(m_language, nameFolder), names.join(QStringLiteral(", ")));
}

QStringList ReadStudioViewModel::unsavedLibraryLines(const WriteResult& result) const
{
    QStringList lines;
    if (!result.failure.isEmpty())
        m_logger->warn(QStringLiteral("The library was not saved at the quit: ") + result.failure.text(PlimLanguage::en),
                       QStringLiteral("library"));
    const QString reason = result.failure.isEmpty()
        ? t(QStringLiteral("the library file holds no list to write the changes into"),
            QStringLiteral("kütüphane dosyasında değişikliklerin yazılacağı bir liste yok"))
        : result.failure.readerText(m_language);
    lines << t(QStringLiteral("The library could not be saved: %1"), QStringLiteral("Kütüphane kaydedilemedi: %1")).arg(reason);
    for (const PendingBook& book : m_inFlightBooks)
        lines << t(QStringLiteral("  The book \"%1\" was not added; it is kept and listed again at the next start."),
                   QStringLiteral("  \"%1\" kitabı eklenmedi; saklanıyor ve bir sonraki açılışta yeniden listelenir."))
                     .arg(PlimTextUtils::harmlessText(book.title));
    for (const ReadingItem& item : m_inFlightRemovals)
        lines << t(QStringLiteral("  \"%1\" was not deleted; it stays in the library with its files."),
                   QStringLiteral("  \"%1\" silinmedi; dosyalarıyla birlikte kütüphanede kalıyor."))
                     .arg(PlimTextUtils::harmlessText(item.title));
    const qsizetype others = std::ranges::count_if(m_inFlightEdits, [](const LibraryEdit& edit) { return !edit.namedApart; });
    if (others > 0)
        lines << plimCountedText(QStringLiteral("  ")
                                     + plimEnglishCount(others, QStringLiteral("%1 other change"), QStringLiteral("%1 other changes"))
                                     + QStringLiteral(" to the library (read, starred, reading places, feeds) not made."),
                                 QStringLiteral("  %1 other change(s) to the library (read, starred, reading places, feeds) not made.")
                                     .arg(others),
                                 QStringLiteral("  Kütüphanedeki diğer %1 değişiklik (okundu, yıldız, okuma yerleri, beslemeler) yapılmadı.")
                                     .arg(others),
                                 {}, m_language);
    return lines;
}

void ReadStudioViewModel::endLockWaitsForQuit()
{
    // Whoever holds the library's lock (another user's process, a program stopped half
    // way), the quit waits for it a few seconds in all, and no longer than the quit's own
    // deadline: every wait under way or still to come ends by then, each making one try
    // at least.
    m_lockWaits->endEveryWaitBy(PlimQuitDeadline::within(m_services.durations.quitLockWait.count()));
}

void ReadStudioViewModel::prepareForTermination()
{
    endLockWaitsForQuit();
    ++m_refreshGeneration;
    m_refreshTimer.stop();
    m_toastTimer.stop();
    flushScrollProgress();
    cancelAIRequest();
    if (m_services.speech)
        m_services.speech->stop();
    // Removed after any tile write still queued, on the same thread: nothing brings it back.
    m_pendingTile.reset();
    if (m_services.liveTile) {
        StudioLiveTilePort* port = m_services.liveTile.get();
        (void)QtConcurrent::run(&m_ioPool, [port] { port->clear(); });
    }
    m_commandObservation.reset();
    m_dataChangedObservation.reset();
    m_logger->info(QStringLiteral("Tavrel terminated cleanly and cleared live telemetry tile"),
                   QStringLiteral("lifecycle"));
    m_terminated = true;
    m_startCancelled->store(true);
}
