// The studio view model (ReadStudioViewModel.h): its construction, the stream filter's
// names, the plain setters and the settings, the idle live tile and the toasts, the
// automatic refresh loop, and the commands from links and the suite. The class spreads
// over more files: ReadStudioViewModelLoading.cpp (loading), ReadStudioViewModelLists.cpp
// (list reads), ReadStudioViewModelWrites.cpp (writes), ReadStudioViewModelQuit.cpp (the
// quit), ReadStudioViewModelFeeds.cpp (merging, syncing and subscribing to feeds),
// ReadStudioViewModelImports.cpp (web saves, books and OPML), ReadStudioViewModelReading.cpp
// (item states and reading positions), ReadStudioViewModelHighlights.cpp (highlights) and
// ReadStudioViewModelAssist.cpp (read-aloud and AI requests).

#include "ReadStudioViewModel.h"
#include "ReadStudioViewModelThreads.h"

#include "PlimSuiteApp.h"
#include "PlimText.h"
#include "PlimTextUtils.h"

#include <QCoreApplication>
#include <QLocale>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <limits>

// ----- Stream filter ------------------------------------------------------------------

QString toString(StreamFilterMode mode)
{
    switch (mode) {
    case StreamFilterMode::all: return QStringLiteral("all");
    case StreamFilterMode::unread: return QStringLiteral("unread");
    case StreamFilterMode::starred: return QStringLiteral("starred");
    }
    return QStringLiteral("all");
}

std::optional<StreamFilterMode> streamFilterModeFromString(const QString& rawValue)
{
    for (StreamFilterMode mode : allStreamFilterModes())
        if (toString(mode) == rawValue)
            return mode;
    return std::nullopt;
}

const QList<StreamFilterMode>& allStreamFilterModes()
{
    static const QList<StreamFilterMode> modes { StreamFilterMode::all, StreamFilterMode::unread,
                                                 StreamFilterMode::starred };
    return modes;
}

QString localizedTitle(StreamFilterMode mode, std::optional<PlimLanguage> language)
{
    switch (mode) {
    case StreamFilterMode::all: return plimText(QStringLiteral("All"), QStringLiteral("Tümü"), {}, language);
    case StreamFilterMode::unread:
        return plimText(QStringLiteral("Unread"), QStringLiteral("Okunmamış"), {}, language);
    case StreamFilterMode::starred:
        return plimText(QStringLiteral("Starred"), QStringLiteral("Yıldızlı"), {}, language);
    }
    return {};
}

// ----- Threads and construction --------------------------------------------------------

namespace {

thread_local quint64 t_libraryWalk = 0;

} // namespace

QThreadPool& studioWorkPool()
{
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        created->setObjectName(QStringLiteral("studio-work"));
        return created;
    }();
    return *pool;
}

void noteLibraryWalk(qsizetype count)
{
    t_libraryWalk += quint64(std::max<qsizetype>(count, 0));
}

quint64 ReadStudioViewModel::libraryWalkCount()
{
    return t_libraryWalk;
}

ReadStudioViewModel::ReadStudioViewModel(std::unique_ptr<ReadLibraryStore> libraryStore,
                                         std::unique_ptr<ReadingAnnotationStore> annotationStore,
                                         StudioServices services, QObject* parent)
    : QObject(parent)
    , m_libraryStore(std::move(libraryStore))
    , m_annotationStore(std::move(annotationStore))
    , m_services(std::move(services))
    , m_logger(&PlimAppLogger::shared(QStringLiteral("Tavrel")))
    , m_language(PlimLanguage::current())
{
    // Every change of a list the stream is drawn from is announced by one of these.
    for (auto changed : { &ReadStudioViewModel::itemsChanged, &ReadStudioViewModel::feedsChanged,
                          &ReadStudioViewModel::annotationsChanged })
        connect(this, changed, this, [this] { ++m_listsRevision; });
    m_ioPool.setMaxThreadCount(1);
    m_ioPool.setExpiryTimeout(-1);
    m_launchAtLogin = m_services.loginItem ? m_services.loginItem->isEnabled() : false;

    m_bookImportTimer.setInterval(100);
    connect(&m_bookImportTimer, &QTimer::timeout, this, &ReadStudioViewModel::updateBookImportProgress);
    m_toastTimer.setSingleShot(true);
    connect(&m_toastTimer, &QTimer::timeout, this, [this] {
        m_keptToast.reset();
        assign(m_toastMessage, std::optional<QString>(), &ReadStudioViewModel::toastMessageChanged);
    });
    m_refreshTimer.setSingleShot(true);
    m_scrollTimer.setSingleShot(true);
    connect(&m_scrollTimer, &QTimer::timeout, this, &ReadStudioViewModel::flushScrollProgress);

    // The library's writes wait up to a minute for a lock another program holds; the window
    // says so after a moment, and the quit cuts every wait short (finishForQuit).
    m_lockWaits->setLongestWait(m_services.durations.libraryLockWait);
    m_lockWaits->setOnLongWait(m_services.durations.libraryLockNotice, [this](const QString& holder) {
        // On the I/O thread, which the destructor waits for: this object is still there.
        QMetaObject::invokeMethod(this, [this, holder] { reportLockWait(holder); }, Qt::QueuedConnection);
    });
    if (m_libraryStore)
        m_libraryStore->setLockWaits(m_lockWaits);
    if (m_annotationStore)
        m_annotationStore->setLockWaits(m_lockWaits);

    if (m_services.speech) {
        QPointer<ReadStudioViewModel> self(this);
        m_services.speech->setOnLiveTileUpdate([self](bool active, double, const QString&) {
            if (self && !active)
                self->publishIdleLiveTile();
        });
        m_services.speech->setOnChange([self] {
            if (self)
                emit self->speechStateChanged();
        });
    }
}

ReadStudioViewModel::~ReadStudioViewModel()
{
    finishForQuit();
}

QString ReadStudioViewModel::t(const QString& en, const QString& tr) const
{
    return plimText(en, tr, {}, m_language);
}

// ----- Plain setters -----------------------------------------------------------------

void ReadStudioViewModel::setSidebarSelection(const ReadSidebarSelection& selection)
{
    if (selection == m_sidebarSelection)
        return;
    dropStreamKeep();
    assign(m_sidebarSelection, selection, &ReadStudioViewModel::sidebarSelectionChanged);
    clearSelectionOfEmptyStream();
}

void ReadStudioViewModel::setSelectedItemID(const std::optional<QUuid>& id)
{
    if (m_selectedItemID != id)
        cancelAIRequest();
    if (m_streamKeep && m_streamKeep->itemID != id) {
        // The selection moves on: the item opened before takes its place in the stream
        // by the stream's own rules again (once the selection is the new one).
        assign(m_selectedItemID, id, &ReadStudioViewModel::selectedItemIDChanged);
        dropStreamKeep();
        return;
    }
    assign(m_selectedItemID, id, &ReadStudioViewModel::selectedItemIDChanged);
}

std::optional<QUuid> ReadStudioViewModel::keptStreamItem() const
{
    if (!m_streamKeep || m_selectedItemID != m_streamKeep->itemID || m_streamKeep->selection != m_sidebarSelection
        || m_streamKeep->filter != m_streamFilter || m_streamKeep->query != m_searchQuery)
        return std::nullopt;
    return m_streamKeep->itemID;
}

void ReadStudioViewModel::dropStreamKeep()
{
    if (!m_streamKeep)
        return;
    const QUuid kept = m_streamKeep->itemID;
    const bool wasListed = std::ranges::any_of(m_filteredCache.valid ? m_filteredCache.items : QList<ReadingItem>(),
                                               [&](const ReadingItem& item) { return item.id == kept; });
    m_streamKeep.reset();
    if (wasListed)
        emit listedItemsChanged();
}

void ReadStudioViewModel::setSelectedItemIDValue(const QUuid& id)
{
    setSelectedItemID(id.isNull() ? std::nullopt : std::optional<QUuid>(id));
}

void ReadStudioViewModel::setSearchQuery(const QString& query)
{
    if (query != m_searchQuery)
        m_streamKeep.reset();
    assign(m_searchQuery, query, &ReadStudioViewModel::searchQueryChanged);
}

void ReadStudioViewModel::setStreamFilter(StreamFilterMode mode)
{
    if (mode == m_streamFilter)
        return;
    m_streamKeep.reset();
    assign(m_streamFilter, mode, &ReadStudioViewModel::streamFilterChanged);
    clearSelectionOfEmptyStream();
}

void ReadStudioViewModel::clearSelectionOfEmptyStream()
{
    // A stream with nothing in it (an empty or failed feed, a filter that leaves nothing)
    // leaves nothing in the reader either. The notebook shows no stream: the selection
    // waits there for the way back.
    if (m_selectedItemID && m_sidebarSelection != ReadSidebarSelection::smart(SmartViewKind::highlightsNotebook)
        && filteredItems().isEmpty())
        setSelectedItemID(std::nullopt);
}

void ReadStudioViewModel::setShowHighlightsDrawer(bool value)
{
    assign(m_showHighlightsDrawer, value, &ReadStudioViewModel::showHighlightsDrawerChanged);
}

void ReadStudioViewModel::setShowAIDrawer(bool value)
{
    assign(m_showAIDrawer, value, &ReadStudioViewModel::showAIDrawerChanged);
}

void ReadStudioViewModel::setShowAudioTransportBar(bool value)
{
    assign(m_showAudioTransportBar, value, &ReadStudioViewModel::showAudioTransportBarChanged);
}

void ReadStudioViewModel::setShowAddFeedSheet(bool value)
{
    assign(m_showAddFeedSheet, value, &ReadStudioViewModel::showAddFeedSheetChanged);
}

void ReadStudioViewModel::setShowSaveURLSheet(bool value)
{
    assign(m_showSaveURLSheet, value, &ReadStudioViewModel::showSaveURLSheetChanged);
}

void ReadStudioViewModel::setShowSettingsSheet(bool value)
{
    assign(m_showSettingsSheet, value, &ReadStudioViewModel::showSettingsSheetChanged);
}

void ReadStudioViewModel::setAIResponseText(const QString& text)
{
    assign(m_aiResponseText, text, &ReadStudioViewModel::aiResponseTextChanged);
}

void ReadStudioViewModel::setAIQuestionInput(const QString& text)
{
    assign(m_aiQuestionInput, text, &ReadStudioViewModel::aiQuestionInputChanged);
}

void ReadStudioViewModel::setAIErrorMessage(const std::optional<QString>& message)
{
    assign(m_aiErrorMessage, message, &ReadStudioViewModel::aiErrorMessageChanged);
}

void ReadStudioViewModel::setAIIsLoading(bool value)
{
    assign(m_aiIsLoading, value, &ReadStudioViewModel::aiIsLoadingChanged);
}

void ReadStudioViewModel::setAnnotations(const QList<ReadingAnnotation>& annotations)
{
    assign(m_annotations, annotations, &ReadStudioViewModel::annotationsChanged);
}

void ReadStudioViewModel::adjustBusy(int& counter, int delta, void (ReadStudioViewModel::*changed)())
{
    const bool syncingBefore = isSyncingFeeds();
    const bool before = counter > 0;
    counter = std::max(0, counter + delta);
    if (changed == &ReadStudioViewModel::isSyncingFeedsChanged) {
        if (syncingBefore != isSyncingFeeds())
            emit isSyncingFeedsChanged();
    } else if (before != (counter > 0)) {
        emit(this->*changed)();
    }
}

// ----- Settings ----------------------------------------------------------------------

void ReadStudioViewModel::setLanguage(PlimLanguage language)
{
    assign(m_language, language, &ReadStudioViewModel::languageChanged);
    PlimLanguage::setCurrent(language);
    publishIdleLiveTile();
}

void ReadStudioViewModel::updateSettings(const std::function<void(ReadAppSettings&)>& mutate)
{
    const qint64 interval = m_settings.refreshIntervalMinutes;
    ReadAppSettings copy = m_settings;
    mutate(copy);
    assign(m_settings, copy.clamped(), &ReadStudioViewModel::settingsChanged);
    writeSettingsInBackground();
    if (m_settings.refreshIntervalMinutes != interval)
        rescheduleAutoRefreshLoop();
}

void ReadStudioViewModel::setHideDockIcon(bool hide)
{
    updateSettings([hide](ReadAppSettings& settings) { settings.hideDockIcon = hide; });
    if (onHideDockIconChanged)
        onHideDockIconChanged(hide);
}

void ReadStudioViewModel::setLaunchAtLogin(bool enabled)
{
    if (!m_services.loginItem)
        return;
    const bool ok = m_services.loginItem->setEnabled(enabled);
    assign(m_launchAtLogin, m_services.loginItem->isEnabled(), &ReadStudioViewModel::launchAtLoginChanged);
    if (!ok)
        showToast(t(QStringLiteral("Could not update Login Item registration."),
                    QStringLiteral("Oturum açılışında başlatma güncellenemedi.")),
                  true);
}

// ----- Last read ---------------------------------------------------------------------

void ReadStudioViewModel::resumeLastRead()
{
    if (const auto item = lastReadItem()) {
        if (m_sidebarSelection == ReadSidebarSelection::smart(SmartViewKind::highlightsNotebook))
            setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
        selectItem(item->id);
    }
    if (onOpenStudioRequested)
        onOpenStudioRequested();
}

// ----- Tile and toast --------------------------------------------------------------------

void ReadStudioViewModel::publishIdleLiveTile()
{
    if (!m_services.liveTile || m_terminated)
        return;
    if (m_services.speech && (m_services.speech->isSpeaking() || m_services.speech->isPaused()))
        return;
    const qsizetype unread = unreadTotalCount();
    const auto selected = selectedItem();
    std::optional<QString> secondary;
    std::optional<double> progress;
    if (selected) {
        // Forty characters as a reader counts them: never half of one.
        secondary = PlimTextUtils::graphemePrefix(selected->title, 40);
        progress = selected->readingProgress;
    }
    const bool active = unread > 0;
    PlimLiveActivityTile tile(PlimSuiteApp::tavrel, QDateTime::currentDateTimeUtc(),
                              static_cast<std::int32_t>(QCoreApplication::applicationPid()),
                              active ? QStringLiteral("Tavrel Inbox") : QStringLiteral("Tavrel Library"),
                              active ? QStringLiteral("Tavrel Gelen Kutusu") : QStringLiteral("Tavrel Kütüphane"),
                              active ? QString::number(unread) + QStringLiteral(" unread")
                                     : plimEnglishCount(m_items.size(), QStringLiteral("%1 item"), QStringLiteral("%1 items")),
                              secondary, progress, QStringLiteral("book.pages.fill"),
                              active ? PlimLiveActivityTile::Tone::active : PlimLiveActivityTile::Tone::neutral, 40);
    // Written on the I/O thread, after the library writes queued before it; a burst of
    // selections, stars and steps writes the newest tile once.
    m_pendingTile = tile;
    if (m_tileWriteScheduled)
        return;
    m_tileWriteScheduled = true;
    QTimer::singleShot(m_services.durations.saveCoalesce, this, &ReadStudioViewModel::writeLiveTile);
}

void ReadStudioViewModel::writeLiveTile()
{
    m_tileWriteScheduled = false;
    if (!m_pendingTile || !m_services.liveTile || m_terminated)
        return;
    StudioLiveTilePort* port = m_services.liveTile.get();
    const PlimLiveActivityTile tile = *std::exchange(m_pendingTile, std::nullopt);
    ++m_backgroundWrites;
    PlimDelivery::then(QtConcurrent::run(&m_ioPool, [port, tile] { port->publish(tile); }), this,
                       [this] { settleBackgroundWrite(); });
}

bool ReadStudioViewModel::libraryIsReady()
{
    if (m_isLoaded)
        return true;
    showToast(t(QStringLiteral("The library is still loading. Try again in a moment."),
                QStringLiteral("Kütüphane hâlâ yükleniyor. Birazdan yeniden deneyin.")),
              false);
    return false;
}

namespace {

// Two toasts' texts read one after the other: a full stop after the first unless it ends a
// sentence already.
QString toastsJoined(const QString& first, const QString& second)
{
    static const QString sentenceEnds = QStringLiteral(".!?\u2026");
    const bool ended = !first.isEmpty() && sentenceEnds.contains(first.back());
    return first + (ended ? QStringLiteral(" ") : QStringLiteral(". ")) + second;
}

} // namespace

void ReadStudioViewModel::showToast(const QString& text, bool isError, ToastKeeping keeping)
{
    // A toast often names what came from outside (an address, a server's answer, a lock's
    // holder): shown within one line's worth of marks, cut where the log cuts a message.
    const QString own = PlimTextUtils::harmlessText(text, PlimTextUtils::shownMessageLimit);
    // What went partly wrong stays in sight for a toast's whole time however soon the next
    // toast comes (an import's skipped rows before the sync it starts reports): the toast
    // kept still has its text told first. Another toast that is kept takes its place.
    QString message = own;
    if (keeping == ToastKeeping::forItsWholeTime) {
        m_keptToast = KeptToast { own, isError, QDeadlineTimer(m_services.durations.toast) };
    } else if (m_keptToast && !m_keptToast->until.hasExpired()) {
        if (m_keptToast->message != own)
            message = toastsJoined(m_keptToast->message, own);
        isError = isError || m_keptToast->isError;
    }
    if (m_toastMessage == message && m_toastIsError != isError) {
        assign(m_toastIsError, isError, &ReadStudioViewModel::toastIsErrorChanged);
    } else {
        assign(m_toastIsError, isError, &ReadStudioViewModel::toastIsErrorChanged);
        assign(m_toastMessage, std::optional<QString>(message), &ReadStudioViewModel::toastMessageChanged);
    }
    m_toastTimer.start(m_services.durations.toast);
}

// ----- Refresh loop --------------------------------------------------------------------

void ReadStudioViewModel::rescheduleAutoRefreshLoop()
{
    const quint64 generation = ++m_refreshGeneration;
    m_refreshTimer.stop();
    m_refreshTimer.disconnect(this);
    const qint64 minutes = m_settings.refreshIntervalMinutes;
    if (minutes < 1 || m_terminated)
        return;
    // Clamped before the multiplication: the period is never out of range.
    const qint64 period = std::clamp<qint64>(minutes, 1, 24 * 60) * m_services.durations.refreshMinute.count();
    m_refreshTimer.setInterval(static_cast<int>(std::min<qint64>(period, std::numeric_limits<int>::max())));
    connect(&m_refreshTimer, &QTimer::timeout, this, [this, generation] { runRefreshLoopTick(generation); });
    m_refreshTimer.start();
}

void ReadStudioViewModel::runRefreshLoopTick(quint64 generation)
{
    if (generation != m_refreshGeneration || m_terminated)
        return;
    auto next = [this, generation] {
        if (generation == m_refreshGeneration && !m_terminated)
            m_refreshTimer.start(); // the next period counts from the end of this refresh
    };
    if (m_feeds.isEmpty()) {
        next();
        return;
    }
    refreshAllFeeds(true, next);
}

// ----- Commands -------------------------------------------------------------------------

void ReadStudioViewModel::handleURLCommand(const ReadURLCommand& command)
{
    QString description;
    switch (command.kind()) {
    // The link's address came from outside: the log shows it harmless and cut.
    case ReadURLCommand::Kind::saveURL:
        description = QStringLiteral("saveURL(") + PlimTextUtils::harmlessText(command.webURL().text) + u')';
        break;
    case ReadURLCommand::Kind::subscribeFeed:
        description = QStringLiteral("subscribeFeed(") + PlimTextUtils::harmlessText(command.webURL().text) + u')';
        break;
    case ReadURLCommand::Kind::openItem:
        description = QStringLiteral("openItem(") + command.itemID().toString(QUuid::WithoutBraces).toUpper() + u')';
        break;
    case ReadURLCommand::Kind::open: description = QStringLiteral("open"); break;
    }
    m_logger->info(QStringLiteral("Received URL command: ") + description, QStringLiteral("automation"));
    if (onOpenStudioRequested)
        onOpenStudioRequested();
    // An address longer than the sheet's field holds is refused here, before it is shown cut.
    if (command.kind() == ReadURLCommand::Kind::saveURL
        && refuseOverlongAddress(command.webURL().text, StudioConfirmationRequest::Kind::saveURL))
        return;
    if (command.kind() == ReadURLCommand::Kind::subscribeFeed
        && refuseOverlongAddress(command.webURL().text, StudioConfirmationRequest::Kind::subscribeFeed))
        return;
    switch (command.kind()) {
    case ReadURLCommand::Kind::saveURL:
        // Nothing is fetched until the user confirms the prefilled sheet.
        assign(m_pendingConfirmation,
               std::optional<StudioConfirmationRequest>(
                   StudioConfirmationRequest { StudioConfirmationRequest::Kind::saveURL, command.webURL().text, {}, true }),
               &ReadStudioViewModel::pendingConfirmationChanged);
        setShowSaveURLSheet(true);
        break;
    case ReadURLCommand::Kind::subscribeFeed:
        assign(m_pendingConfirmation,
               std::optional<StudioConfirmationRequest>(StudioConfirmationRequest {
                   StudioConfirmationRequest::Kind::subscribeFeed, command.webURL().text, QStringLiteral("General"), true }),
               &ReadStudioViewModel::pendingConfirmationChanged);
        setShowAddFeedSheet(true);
        break;
    case ReadURLCommand::Kind::openItem:
        if (indexOfItem(command.itemID()))
            selectItem(command.itemID());
        break;
    case ReadURLCommand::Kind::open: break;
    }
}

void ReadStudioViewModel::handleSuiteCommand(const PlimSuiteCommandEnvelope& envelope)
{
    m_logger->info(QStringLiteral("Received suite command ") + envelope.kind.rawValue() + QStringLiteral(" from ")
                       + envelope.sourceApp.rawValue(),
                   QStringLiteral("ipc"));
    if (envelope.kind != PlimSuiteCommandKind::tavrelSaveURL)
        return;
    std::optional<ReadWebURL> url;
    if (envelope.payload) {
        const QString payload = envelope.payload->trimmed();
        const QUrl explicitURL(payload);
        // An address with a scheme must name http or https itself.
        const bool schemeOK = !payload.contains(QStringLiteral("://"))
            || explicitURL.scheme() == QStringLiteral("http") || explicitURL.scheme() == QStringLiteral("https");
        if (schemeOK)
            url = ReadURLCommand::validatedWebURL(payload);
    }
    if (!url) {
        // Never the clipboard: another process must not make us fetch whatever it holds.
        m_logger->warn(QStringLiteral("Suite save command refused: no http(s) address in its payload"),
                       QStringLiteral("ipc"));
        return;
    }
    if (refuseOverlongAddress(url->text, StudioConfirmationRequest::Kind::saveURL))
        return;
    assign(m_pendingConfirmation,
           std::optional<StudioConfirmationRequest>(
               StudioConfirmationRequest { StudioConfirmationRequest::Kind::saveURL, url->text, {}, false }),
           &ReadStudioViewModel::pendingConfirmationChanged);
}

void ReadStudioViewModel::confirmPendingRequest(std::function<void(bool)> done)
{
    if (!m_pendingConfirmation) {
        if (done)
            done(false);
        return;
    }
    const StudioConfirmationRequest request = *m_pendingConfirmation;
    assign(m_pendingConfirmation, std::optional<StudioConfirmationRequest>(),
           &ReadStudioViewModel::pendingConfirmationChanged);
    if (request.kind == StudioConfirmationRequest::Kind::saveURL)
        saveWebURL(request.url, request.selectAfterSave, std::move(done));
    else
        addFeed(request.url, request.folder, std::move(done));
}

void ReadStudioViewModel::dismissPendingRequest()
{
    assign(m_pendingConfirmation, std::optional<StudioConfirmationRequest>(),
           &ReadStudioViewModel::pendingConfirmationChanged);
}

bool ReadStudioViewModel::refuseOverlongAddress(const QString& address, StudioConfirmationRequest::Kind kind)
{
    if (!ReadURLCommand::isOverlongAddress(address))
        return false;
    showToast(ReadURLCommand::overlongAddressMessage(kind == StudioConfirmationRequest::Kind::subscribeFeed
                                                         ? ReadURLCommand::Kind::subscribeFeed
                                                         : ReadURLCommand::Kind::saveURL,
                                                     m_language),
              true);
    return true;
}
