#pragma once

// The studio's single state object. Views read its properties (each with its own change
// signal) and act only through its operations; it owns the library and annotation stores
// and reaches every other service through the ports of StudioPorts.h.
//
// Library changes are written as edits: each operation applies its edit to the lists in
// memory at once and queues it; queued edits are written together on the library's I/O
// thread, in one load-modify-save under the library lock, so changes made meanwhile by
// the command-line tool are kept. A write that finds the file changed by someone else
// publishes the merged lists.

#include "FeedSubscription.h"
#include "PlimAppLogger.h"
#include "PlimLanguage.h"
#include "ReadEnumerations.h"
#include "ReadLibraryStore.h"
#include "ReadSettings.h"
#include "ReadURLCommand.h"
#include "ReadingAnnotation.h"
#include "ReadingAnnotationStore.h"
#include "ReadingItem.h"
#include "StudioPorts.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

enum class StreamFilterMode { all, unread, starred };
QString toString(StreamFilterMode mode);
std::optional<StreamFilterMode> streamFilterModeFromString(const QString& rawValue);
const QList<StreamFilterMode>& allStreamFilterModes();
QString localizedTitle(StreamFilterMode mode, std::optional<PlimLanguage> language = std::nullopt);

// What an outside command asks the user to confirm before anything is fetched.
struct StudioConfirmationRequest {
    enum class Kind { saveURL, subscribeFeed };
    Kind kind = Kind::saveURL;
    QString url;
    QString folder;          // subscriptions only
    bool selectAfterSave = true;
    bool operator==(const StudioConfirmationRequest&) const = default;
};

class ReadStudioViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(PlimLanguage language READ language NOTIFY languageChanged)
    Q_PROPERTY(ReadAppSettings settings READ settings NOTIFY settingsChanged)
    Q_PROPERTY(QList<FeedSubscription> feeds READ feeds NOTIFY feedsChanged)
    Q_PROPERTY(QList<ReadingItem> items READ items NOTIFY itemsChanged)
    Q_PROPERTY(QList<ReadingAnnotation> annotations READ annotations NOTIFY annotationsChanged)
    Q_PROPERTY(ReadSidebarSelection sidebarSelection READ sidebarSelection WRITE setSidebarSelection NOTIFY sidebarSelectionChanged)
    Q_PROPERTY(QUuid selectedItemID READ selectedItemIDValue WRITE setSelectedItemIDValue NOTIFY selectedItemIDChanged)
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY searchQueryChanged)
    Q_PROPERTY(StreamFilterMode streamFilter READ streamFilter WRITE setStreamFilter NOTIFY streamFilterChanged)
    Q_PROPERTY(bool isSyncingFeeds READ isSyncingFeeds NOTIFY isSyncingFeedsChanged)
    Q_PROPERTY(bool isArchivingURL READ isArchivingURL NOTIFY isArchivingURLChanged)
    Q_PROPERTY(bool isImportingBook READ isImportingBook NOTIFY isImportingBookChanged)
    Q_PROPERTY(double bookImportProgress READ bookImportProgress NOTIFY bookImportProgressChanged)
    Q_PROPERTY(bool showsBookImportProgress READ showsBookImportProgress NOTIFY bookImportProgressChanged)
    Q_PROPERTY(QDateTime lastSyncDate READ lastSyncDate NOTIFY lastSyncDateChanged)
    Q_PROPERTY(bool showHighlightsDrawer READ showHighlightsDrawer WRITE setShowHighlightsDrawer NOTIFY showHighlightsDrawerChanged)
    Q_PROPERTY(bool showAIDrawer READ showAIDrawer WRITE setShowAIDrawer NOTIFY showAIDrawerChanged)
    Q_PROPERTY(bool showAudioTransportBar READ showAudioTransportBar WRITE setShowAudioTransportBar NOTIFY showAudioTransportBarChanged)
    Q_PROPERTY(bool showAddFeedSheet READ showAddFeedSheet WRITE setShowAddFeedSheet NOTIFY showAddFeedSheetChanged)
    Q_PROPERTY(bool showSaveURLSheet READ showSaveURLSheet WRITE setShowSaveURLSheet NOTIFY showSaveURLSheetChanged)
    Q_PROPERTY(bool showSettingsSheet READ showSettingsSheet WRITE setShowSettingsSheet NOTIFY showSettingsSheetChanged)
    Q_PROPERTY(QString aiResponseText READ aiResponseText WRITE setAIResponseText NOTIFY aiResponseTextChanged)
    Q_PROPERTY(bool aiIsLoading READ aiIsLoading NOTIFY aiIsLoadingChanged)
    Q_PROPERTY(QString aiErrorMessage READ aiErrorMessageText NOTIFY aiErrorMessageChanged)
    Q_PROPERTY(QString aiQuestionInput READ aiQuestionInput WRITE setAIQuestionInput NOTIFY aiQuestionInputChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(QString toastMessage READ toastMessageText NOTIFY toastMessageChanged)
    Q_PROPERTY(bool toastIsError READ toastIsError NOTIFY toastIsErrorChanged)
    Q_PROPERTY(bool isLoaded READ isLoaded NOTIFY isLoadedChanged)

public:
    ReadStudioViewModel(std::unique_ptr<ReadLibraryStore> libraryStore,
                        std::unique_ptr<ReadingAnnotationStore> annotationStore, StudioServices services,
                        QObject* parent = nullptr);
    ~ReadStudioViewModel() override;

    // Loads the library on the I/O thread in three steps, each published as it arrives:
    // the settings (hasSettings turns true; the window can open with them), the feeds and
    // the items without their bodies (the stream can be listed), then the whole library
    // (seeding a first run), the idle tile and the refresh loop. isLoaded turns true with
    // the whole library; until then the listed items have no bodies and nothing is written
    // from them (every write applies its edits to the stored lists).
    void start();

    // ----- Published state ---------------------------------------------------------
    PlimLanguage language() const { return m_language; }
    const ReadAppSettings& settings() const { return m_settings; }
    const QList<FeedSubscription>& feeds() const { return m_feeds; }
    const QList<ReadingItem>& items() const { return m_items; }
    const QList<ReadingAnnotation>& annotations() const { return m_annotations; }
    const ReadSidebarSelection& sidebarSelection() const { return m_sidebarSelection; }
    void setSidebarSelection(const ReadSidebarSelection& selection);
    const std::optional<QUuid>& selectedItemID() const { return m_selectedItemID; }
    void setSelectedItemID(const std::optional<QUuid>& id);
    QUuid selectedItemIDValue() const { return m_selectedItemID.value_or(QUuid()); }
    void setSelectedItemIDValue(const QUuid& id);
    const QString& searchQuery() const { return m_searchQuery; }
    void setSearchQuery(const QString& query);
    StreamFilterMode streamFilter() const { return m_streamFilter; }
    void setStreamFilter(StreamFilterMode mode);
    bool isSyncingFeeds() const { return m_refreshRuns + m_subscribeRuns > 0; }
    bool isArchivingURL() const { return m_archiveRuns > 0; }
    bool isImportingBook() const { return m_importRuns > 0; }
    // The fraction done of the running book imports together (0...1; 0 when none runs).
    double bookImportProgress() const { return m_bookImportProgress; }
    // Whether the window shows that progress (with its Cancel control): from half a
    // second after an import started until every import ended.
    bool showsBookImportProgress() const { return m_showsBookImportProgress; }
    const QDateTime& lastSyncDate() const { return m_lastSyncDate; }
    bool showHighlightsDrawer() const { return m_showHighlightsDrawer; }
    void setShowHighlightsDrawer(bool value);
    bool showAIDrawer() const { return m_showAIDrawer; }
    void setShowAIDrawer(bool value);
    bool showAudioTransportBar() const { return m_showAudioTransportBar; }
    void setShowAudioTransportBar(bool value);
    bool showAddFeedSheet() const { return m_showAddFeedSheet; }
    void setShowAddFeedSheet(bool value);
    bool showSaveURLSheet() const { return m_showSaveURLSheet; }
    void setShowSaveURLSheet(bool value);
    bool showSettingsSheet() const { return m_showSettingsSheet; }
    void setShowSettingsSheet(bool value);
    const QString& aiResponseText() const { return m_aiResponseText; }
    void setAIResponseText(const QString& text);
    bool aiIsLoading() const { return m_aiIsLoading; }
    const std::optional<QString>& aiErrorMessage() const { return m_aiErrorMessage; }
    QString aiErrorMessageText() const { return m_aiErrorMessage.value_or(QString()); }
    const QString& aiQuestionInput() const { return m_aiQuestionInput; }
    void setAIQuestionInput(const QString& text);
    bool launchAtLogin() const { return m_launchAtLogin; }
    const std::optional<QString>& toastMessage() const { return m_toastMessage; }
    QString toastMessageText() const { return m_toastMessage.value_or(QString()); }
    bool toastIsError() const { return m_toastIsError; }
    bool isLoaded() const { return m_isLoaded; }
    bool hasSettings() const { return m_hasSettings; }
    // A command from outside (URL scheme, suite bus) waiting for the user's confirmation.
    const std::optional<StudioConfirmationRequest>& pendingConfirmation() const { return m_pendingConfirmation; }
    // Busy state of each operation on its own.
    bool isRefreshingFeeds() const { return m_refreshRuns > 0; }
    bool isSubscribingFeed() const { return m_subscribeRuns > 0; }

    std::function<void(bool)> onHideDockIconChanged;
    std::function<void()> onOpenStudioRequested;

    PlimAppLogger& logger() const { return *m_logger; }
    StudioSpeechPort& speech() const { return *m_services.speech; }
    ReadLibraryStore& libraryStore() const { return *m_libraryStore; }
    // The credits account and the AI model catalog the views show (none in some tests).
    PlimCreditsAccountStore* creditsStore() const { return m_services.credits; }
    PlimAIModelCatalogStore* catalogStore() const { return m_services.catalog; }

    QString t(const QString& en, const QString& tr) const;

    // ----- Settings ----------------------------------------------------------------
    void setLanguage(PlimLanguage language);
    void updateSettings(const std::function<void(ReadAppSettings&)>& mutate);
    void setHideDockIcon(bool hide);
    void setLaunchAtLogin(bool enabled);

    // ----- Lists and counts (computed on every read) ----------------------------------
    qsizetype unreadTotalCount() const;
    qsizetype readLaterCount() const;
    qsizetype starredCount() const;
    qsizetype booksCount() const;
    QStringList folders() const;
    QList<FeedSubscription> feedsIn(const QString& folder) const;
    qsizetype unreadCountForFeed(const QUuid& feedID) const;
    qsizetype unreadCountForFolder(const QString& folder) const;
    // Kept until the lists, the sidebar selection, the stream filter or the search change.
    // An item opened from the stream stays listed while it is the selection and the stream
    // shows what it showed then, even when opening it (marking it read) no longer matches.
    QList<ReadingItem> filteredItems() const;
    std::optional<ReadingItem> selectedItem() const;
    std::optional<ReadingItem> lastReadItem() const;
    QList<ReadingAnnotation> annotationsForSelectedItem() const;
    void resumeLastRead();

    // ----- Feedback, reload, shutdown ------------------------------------------------
    void publishIdleLiveTile();
    // How long a toast's text stays in sight against the toasts after it.
    enum class ToastKeeping {
        // The next toast takes its place.
        replaceable,
        // It reports what went partly wrong (rows an import skipped): until it has been in
        // sight for a toast's whole time, every toast shown after it carries its text too,
        // but for another toast kept, which takes its place.
        forItsWholeTime,
    };
    void showToast(const QString& message, bool isError, ToastKeeping keeping = ToastKeeping::replaceable);
    // A write has waited a while for the library's lock, which `holder` holds: said in a toast.
    void reportLockWait(const QString& holder);
    // False, with a toast saying so, while the library is still loading: the items listed
    // then carry no text yet and the highlights are not read, so reading aloud, asking the
    // assistant and exporting highlights wait for it.
    bool libraryIsReady();
    void reloadLibraryFromDisk();
    // The application is quitting: stops the refresh, the toast, read-aloud and the AI
    // request, clears the live tile, and has every wait for the library's lock end by the
    // quit's deadline (a write already waiting too).
    void prepareForTermination();
    // Quitting: stops the work under way and writes what is queued (the library, its
    // settings), waiting for the library's lock a few seconds in all whoever holds it
    // (StudioDurations::quitLockWait, cut to the quit's deadline, PlimQuitDeadline), then
    // says what could not be saved: one line each, in the interface language (the books not
    // added, which are listed again at the next start, the deletions and other changes not
    // made, the settings, the highlights, each with the reason), then the work it drops
    // (droppedWorkLines: articles still being archived, subscriptions and OPML files not yet
    // added, books still being imported and not yet whole); empty
    // when everything was saved and nothing dropped. Once only: later calls and the
    // destructor, which runs it when nobody did, do nothing more.
    QStringList finishForQuit();
    // Resolves once every queued change is written (or failed). For shutdown and tests.
    void flushPendingWrites(std::function<void()> done = {});
    bool hasPendingWrites() const;

    // ----- Refresh loop and commands -------------------------------------------------
    void rescheduleAutoRefreshLoop();
    void handleURLCommand(const ReadURLCommand& command);
    void handleSuiteCommand(const PlimSuiteCommandEnvelope& envelope);
    // The user accepted or dismissed pendingConfirmation(). `done` receives the outcome of
    // the save or subscription the confirmation starts (false when nothing was pending).
    void confirmPendingRequest(std::function<void(bool)> done = {});
    void dismissPendingRequest();
    // The longest web address the studio takes, the one the command-line tool takes too,
    // measured by ReadURLCommand::isOverlongAddress (encoded, as it is requested and stored;
    // the sheets' address fields hold one character more, so that a longer one pasted there
    // is seen): a longer address, from outside, typed or pasted, is refused with the
    // sentence ReadURLCommand::overlongAddressMessage gives, and never cut; an OPML file's
    // outline naming one is skipped.
    static constexpr qsizetype longestAddress = ReadURLCommand::longestAddress;

    // ----- Feeds -----------------------------------------------------------------------
    // Each asynchronous operation reports its outcome through `done` (when given).
    void refreshAllFeeds(bool silent, std::function<void()> done = {});
    void refreshSingleFeed(const FeedSubscription& feed, std::function<void()> done = {});
    void addFeed(const QString& urlString, const QString& folder, std::function<void(bool)> done = {});
    void deleteFeed(const FeedSubscription& feed, bool removeItems);
    // Opens a subscription's website in the browser (only an http(s) address with a host).
    void openFeedWebsite(const QUuid& feedID);
    // Why a subscription's last update failed, for its tooltip and its empty stream (empty
    // when it did not fail).
    QString feedStatusText(const FeedSubscription& feed) const;
    // The subscription the sidebar shows, when it shows one.
    std::optional<FeedSubscription> selectedFeed() const;
    void setStarterFeedsEnabled(bool enabled);

    // ----- Saving pages, books -------------------------------------------------------
    void saveWebURL(const QString& urlString, bool selectAfterSave, std::function<void(bool)> done = {});
    void saveURLFromClipboard();
    // The clipboard's plain text (none when it holds no text).
    std::optional<QString> clipboardText() const;
    void selectItem(const QUuid& id);
    void presentBookImportPanel();
    void importBookFiles(const QStringList& filePaths, std::function<void()> done = {});
    // Stops every running book import: the file being imported stops within a moment and
    // leaves nothing behind, later files are not imported, and nothing of a cancelled run
    // joins the library.
    void cancelBookImport();
    // Opens an item's link in the browser (http and https only).
    void openItemInBrowser(const QUuid& id);
    // Whether openItemInBrowser would open this address (http or https with a host).
    static bool isOpenableWebAddress(const QString& address);
    // Whether the views may load an image from this address (http, https or data:).
    static bool isLoadableImageAddress(const QString& address);

    // ----- OPML ------------------------------------------------------------------------
    static constexpr qint64 maxOPMLBytes = 10 * 1024 * 1024;
    void importOPMLPanel();
    void importOPML(const QString& filePath, std::function<void()> done = {});
    void exportOPMLPanel();

    // ----- Reading state -------------------------------------------------------------
    void toggleRead(const QUuid& itemID);
    void toggleStar(const QUuid& itemID);
    void markVisibleItemsRead();
    void deleteItem(const QUuid& itemID);
    void setEPUBChapter(const QUuid& itemID, qint64 chapterIndex);
    void nextEPUBChapter();
    void previousEPUBChapter();
    void setComicPage(const QUuid& itemID, qint64 pageIndex);
    void stepComicPage(qint64 delta);
    void updateArticleScrollProgress(const QUuid& itemID, double progress);

    // ----- Highlights --------------------------------------------------------------------
    void addHighlight(const QString& quote, const QString& note, HighlightColor color);
    void updateHighlight(const QUuid& id, const std::optional<QString>& quote, const std::optional<QString>& note,
                         const std::optional<HighlightColor>& color);
    void deleteHighlight(const QUuid& id);
    void copySelectedItemHighlightsMarkdown();
    // Puts `text` on the clipboard as plain text (nothing else: the caller says what it copied).
    void copyText(const QString& text);
    void exportSelectedItemHighlightsMarkdown();
    void exportFullNotebookMarkdown();
    static QString sanitizeFilename(const QString& text);
    // Puts the notebook Markdown of `annotations` on the clipboard and confirms by toast.
    void copyNotebookMarkdown(const QList<ReadingAnnotation>& annotations);
    // A highlight added but not yet written to disk.
    bool isHighlightPending(const QUuid& id) const { return m_pendingHighlightIDs.contains(id); }

    // ----- Read-aloud and AI -----------------------------------------------------------
    void toggleAudioReadAloud();
    void playSelectedItemAloud();
    void setSpeechRate(double rate);
    void setSpeechVoice(const std::optional<QString>& identifier);
    void runAIFiveBullets();
    void runAITLDR();
    void runAIQuestion();

    // How many stored feeds and items the calling thread has walked one by one in the view
    // model's library code so far (lookups, comparisons, key copies, merges). The main
    // thread's share of a sync or an import must not grow with the library: the walks over
    // its lists belong on a worker, and the tests bound that share with this count.
    static quint64 libraryWalkCount();

    // A library change: edits the two lists, returns a count for the caller's message.
    // Runs once on the lists in memory and again on the stored lists when written, so it
    // must name items by identity or key, never by position.
    // A change that says which items it may touch (`onlyItems`, not empty) edits or removes
    // those items alone and changes nothing else: a quit while the library loads writes
    // it without reading the other items (ReadLibraryStore::modifyItemsAmong).
    struct LibraryEdit {
        std::function<int(QList<FeedSubscription>&, QList<ReadingItem>&)> apply;
        QSet<QUuid> onlyItems;
        // Named on its own when it cannot be saved (a book added, an item deleted), rather
        // than counted among the other changes.
        bool namedApart = false;

        LibraryEdit() = default;
        template <typename Change>
            requires(!std::is_same_v<std::remove_cvref_t<Change>, LibraryEdit>
                     && std::is_invocable_r_v<int, Change&, QList<FeedSubscription>&, QList<ReadingItem>&>)
        LibraryEdit(Change change, QSet<QUuid> items = {})
            : apply(std::move(change))
            , onlyItems(std::move(items))
        {
        }
        int operator()(QList<FeedSubscription>& feeds, QList<ReadingItem>& items) const { return apply(feeds, items); }
    };

signals:
    void languageChanged();
    void settingsChanged();
    void feedsChanged();
    void itemsChanged();
    void annotationsChanged();
    void sidebarSelectionChanged();
    void selectedItemIDChanged();
    void searchQueryChanged();
    void streamFilterChanged();
    void isSyncingFeedsChanged();
    void isArchivingURLChanged();
    void isImportingBookChanged();
    void bookImportProgressChanged();
    void lastSyncDateChanged();
    void showHighlightsDrawerChanged();
    void showAIDrawerChanged();
    void showAudioTransportBarChanged();
    void showAddFeedSheetChanged();
    void showSaveURLSheetChanged();
    void showSettingsSheetChanged();
    void aiResponseTextChanged();
    void aiIsLoadingChanged();
    void aiErrorMessageChanged();
    void aiQuestionInputChanged();
    void launchAtLoginChanged();
    void toastMessageChanged();
    void toastIsErrorChanged();
    void isLoadedChanged();
    void hasSettingsChanged();
    void pendingConfirmationChanged();
    // The read-aloud state changed (views that watch only the view model redraw).
    void speechStateChanged();
    // The listed items changed without a list changing (an opened item left the stream
    // when the selection moved on).
    void listedItemsChanged();
    // Every queued change reached the disk (or failed).
    void writesSettled();
    // Highlights were added or their writes ended (isHighlightPending changed).
    void pendingHighlightsChanged();
    // A new highlight could not be written: it is gone from `annotations` again.
    void highlightSaveFailed(const ReadingAnnotation& annotation, const QString& reason);

private:
    struct LoadResult;
    struct WriteResult;

    template <typename T>
    void assign(T& field, const T& value, void (ReadStudioViewModel::*changed)());
    void applyLoad(const LoadResult& result, bool atStartUp);
    void applyStartSettings(const ReadAppSettings& settings);
    void applyListing(const LoadResult& result);
    void selectFirstStreamItem();
    int edit(const LibraryEdit& change);
    // The same, with `applyNow` making on the lists in memory the change `change` makes (a
    // quicker way to the same result, worked out ahead for these very lists); `change` is
    // what is written and applied again over reloads.
    int edit(const LibraryEdit& change, const LibraryEdit& applyNow);
    // Items fetched from a feed, merged only while the feed (when named) is subscribed.
    struct FetchedItems {
        std::optional<QUuid> feedID;
        QList<ReadingItem> items;
    };
    // Applies `feedEdit` and merges `batches` into the library (the items it does not know
    // yet are appended, in order) as one edit, then calls `done` with how many were added
    // (plus what `feedEdit` counted). `feedEdit` changes the feeds only. A large merge, or
    // one over many feeds, is worked out on a worker and applied on a later turn of the
    // event loop: the main thread then takes the new feed list whole and appends the new
    // items, never walking the feeds. `editWork` is what `feedEdit` walks besides the feeds
    // (the rows of an imported file).
    void mergeFetched(const LibraryEdit& feedEdit, const QList<FetchedItems>& batches, std::function<void(int)> done,
                      qsizetype editWork = 0, int attempt = 0);
    void publishLists(QList<FeedSubscription> feeds, QList<ReadingItem> items);
    void scheduleWrite();
    void startWrite(bool withMemory = false);
    void finishWrite(const WriteResult& result);
    // Logs `failure` as the store gave it and tells the reader its reason in words.
    void reportSaveFailure(const ReadLibraryFailure& failure);
    // The job of a write of the edits queued (moved to those in flight), or an empty
    // function when none is due.
    std::function<WriteResult()> takeWriteJob(bool withMemory);
    // What a failed write at the quit leaves unsaved, one line each.
    QStringList unsavedLibraryLines(const WriteResult& result) const;
    // The line saying which preferences the library's settings file lacks (memory against
    // what it was last read or written with), naming them as the Settings window does, and
    // why (`failure`, in words, naming the library folder where it refused the file unless
    // `nameFolder` is false); empty when it holds them all. The log gets their stored names
    // and the store's own reason.
    QString unsavedLibrarySettingsLine(const ReadLibraryFailure& failure, bool nameFolder) const;
    // The work the quit drops, one line each in the interface language (each also logged in
    // English): the articles still being archived and the subscriptions not yet complete
    // (their first fetch, or its merge, still under way), by their address; the OPML files
    // whose feeds were not added yet, by their file's name; and the books of the imports
    // `cutShort` (those still running that the reader had not cancelled, stopped by now)
    // that were not moved into place, by their title once the import read it, else by their
    // file's name. None leaves anything behind: an article, a subscription or an OPML
    // file's feeds are stored only once they arrive, and a book cut short is dropped (its
    // marked folder is swept at the next start). A book of such an import already moved into
    // place is whole and not named: the next start lists it.
    QStringList droppedWorkLines(const QList<const EBookImportControl*>& cutShort) const;
    // Quitting: every wait for the library's lock ends within StudioDurations::quitLockWait,
    // and by the quit's deadline (PlimQuitDeadline) when that is earlier.
    void endLockWaitsForQuit();
    void keepSelectionValid();
    void adjustBusy(int& counter, int delta, void (ReadStudioViewModel::*changed)());
    void updateBookImportProgress();
    // Adds the items of imported books the library does not hold yet (first in the list),
    // and releases the books' import marks once a write has stored them (see PendingBook).
    void addBooks(const QList<ReadingItem>& books, bool listedAgain);
    void runRefreshLoopTick(quint64 generation);
    void runAITask(ReadAIPromptMode mode, const QString& question);
    void cancelAIRequest();
    void saveMarkdownViaPanel(const QString& content, const QString& defaultFilename);
    bool writeTextFile(const QString& path, const QString& text, QString* error);
    void setAnnotations(const QList<ReadingAnnotation>& annotations);
    // Applies a highlight change in memory at once and writes it on the I/O thread. A failure
    // the window could not tell (the quit came first) is named by the quit among the changes
    // to the highlights, unless the change is part of another the quit names itself
    // (`partOfItemDeletion`: an item's highlights removed with the item, whose deletion not
    // made is named, its highlights staying with it).
    void changeAnnotations(const std::function<void(QList<ReadingAnnotation>&)>& inMemory,
                           std::function<ReadingAnnotationStore::Result(ReadingAnnotationStore&)> stored,
                           std::function<void()> onSaved = {},
                           std::function<void(const QString& reason)> onFailed = {}, bool partOfItemDeletion = false);
    void writeSettingsInBackground();
    void settleBackgroundWrite();
    void resolveSettleWaiters();
    void setAIErrorMessage(const std::optional<QString>& message);
    void setAIIsLoading(bool value);
    void flushScrollProgress();
    std::optional<qsizetype> indexOfItem(const QUuid& id) const;
    // Whether `address` is longer than longestAddress (ReadURLCommand::isOverlongAddress):
    // then the toast says so, for a page to save or a feed to subscribe to.
    bool refuseOverlongAddress(const QString& address, StudioConfirmationRequest::Kind kind);

    QList<ReadingItem> computeFilteredItems(const std::optional<QUuid>& kept) const;
    // The opened item the stream keeps listed, while that still holds.
    std::optional<QUuid> keptStreamItem() const;
    void dropStreamKeep();
    void clearSelectionOfEmptyStream();
    // Writes the newest idle tile on the I/O thread (a burst of changes writes once).
    void writeLiveTile();

    std::unique_ptr<ReadLibraryStore> m_libraryStore;
    std::unique_ptr<ReadingAnnotationStore> m_annotationStore;
    StudioServices m_services;
    PlimAppLogger* m_logger;
    // The library's I/O runs here, one job at a time, in order.
    QThreadPool m_ioPool;

    PlimLanguage m_language;
    ReadAppSettings m_settings;
    QList<FeedSubscription> m_feeds;
    QList<ReadingItem> m_items;
    QList<ReadingAnnotation> m_annotations;
    ReadSidebarSelection m_sidebarSelection = ReadSidebarSelection::smart(SmartViewKind::inboxUnread);
    std::optional<QUuid> m_selectedItemID;
    QString m_searchQuery;
    StreamFilterMode m_streamFilter = StreamFilterMode::all;
    int m_refreshRuns = 0;
    int m_subscribeRuns = 0;
    int m_archiveRuns = 0;
    int m_importRuns = 0;
    // The addresses of the articles being archived, by the number of their run.
    QMap<quint64, QString> m_archivesUnderWay;
    quint64 m_lastArchiveRun = 0;
    // The addresses of the subscriptions not yet in the library (fetching, or merging), and
    // the names of the OPML files whose feeds are not yet, by the number of their run.
    QMap<quint64, QString> m_subscriptionsUnderWay;
    QMap<quint64, QString> m_opmlImportsUnderWay;
    quint64 m_lastFeedRun = 0;
    QList<std::shared_ptr<EBookImportControl>> m_bookImports;
    // The files each import under way was given.
    QHash<const EBookImportControl*, QStringList> m_bookImportFiles;
    QTimer m_bookImportTimer;
    QElapsedTimer m_bookImportClock;
    double m_bookImportProgress = 0.0;
    bool m_showsBookImportProgress = false;
    QDateTime m_lastSyncDate;
    bool m_showHighlightsDrawer = false;
    bool m_showAIDrawer = false;
    bool m_showAudioTransportBar = false;
    bool m_showAddFeedSheet = false;
    bool m_showSaveURLSheet = false;
    bool m_showSettingsSheet = false;
    QString m_aiResponseText;
    bool m_aiIsLoading = false;
    std::optional<QString> m_aiErrorMessage;
    QString m_aiQuestionInput;
    bool m_launchAtLogin = false;
    std::optional<QString> m_toastMessage;
    bool m_toastIsError = false;
    // The last toast kept for its whole time (ToastKeeping::forItsWholeTime), with the time
    // it has left.
    struct KeptToast {
        QString message;
        bool isError = false;
        QDeadlineTimer until;
    };
    std::optional<KeptToast> m_keptToast;
    bool m_isLoaded = false;
    bool m_hasSettings = false;
    // Whether the reader's first item was chosen at start-up (over the listing or the library).
    bool m_startSelectionMade = false;
    // Raised when quitting: start-up loads not begun yet are skipped, and loads of the items
    // under way stop between two items.
    std::shared_ptr<std::atomic<bool>> m_startCancelled = std::make_shared<std::atomic<bool>>(false);
    std::optional<StudioConfirmationRequest> m_pendingConfirmation;

    // Writing: edits applied in memory and not yet written, those being written, and the
    // stamp of the stored files as last seen (to tell someone else's change from ours).
    QList<LibraryEdit> m_pendingEdits;
    QList<LibraryEdit> m_inFlightEdits;
    // The folders of imported books whose items those edits add: once the write has stored
    // an item its book's import mark is released; a new import whose item the write refuses
    // leaves no folder behind, while a book listed again (a whole book whose item the
    // library had lost) stays with its mark for a later start.
    struct PendingBook {
        QUuid id;
        QString folder;
        bool listedAgain = false;
        QString title;
    };
    QList<PendingBook> m_pendingBooks;
    QList<PendingBook> m_inFlightBooks;
    // Items deleted by those edits: a book is marked as being removed and loses its record
    // before the list without it is written, its files go once that list is
    // (ReadLibraryStore::beginBookRemoval).
    QList<ReadingItem> m_pendingRemovals;
    QList<ReadingItem> m_inFlightRemovals;
    // Whether the write in flight stored its edits; read at the quit, when its result is
    // no longer delivered.
    std::shared_ptr<std::atomic<bool>> m_inFlightStored;
    // How the stores wait for the library's lock: shortened at the quit.
    std::shared_ptr<ReadLibraryLockWaits> m_lockWaits = std::make_shared<ReadLibraryLockWaits>();
    // Whether the newest settings written did not reach the disk (written again at the quit).
    std::shared_ptr<std::atomic<bool>> m_settingsUnsaved = std::make_shared<std::atomic<bool>>(false);
    // The settings as the library's settings file was last read or written with (on the I/O
    // thread, read once it is idle).
    std::shared_ptr<ReadAppSettings> m_storedSettings = std::make_shared<ReadAppSettings>();
    // Highlight changes that failed and whose failure was not told in the window (the quit
    // came first).
    std::shared_ptr<std::atomic<int>> m_untoldHighlightFailures = std::make_shared<std::atomic<int>>(0);
    // Why the last of them failed (written on the I/O thread, read once it is idle).
    std::shared_ptr<ReadingAnnotationStoreError> m_untoldHighlightFailure = std::make_shared<ReadingAnnotationStoreError>();
    bool m_finished = false;
    QByteArray m_diskStamp;
    bool m_writeScheduled = false;
    bool m_writeInFlight = false;
    QList<std::function<void()>> m_settleWaiters;
    // Settings and highlight writes queued on the I/O thread and not yet finished.
    int m_backgroundWrites = 0;
    // Highlight writes under way, and whether one of them failed (memory then reloads).
    int m_annotationWrites = 0;
    bool m_annotationWriteFailed = false;
    QSet<QUuid> m_pendingHighlightIDs;
    // Serial of the newest settings snapshot: an older queued write is skipped.
    std::shared_ptr<std::atomic<quint64>> m_settingsSerial = std::make_shared<std::atomic<quint64>>(0);
    QElapsedTimer m_lastFailureToast;
    quint64 m_loadGeneration = 0;

    QTimer m_toastTimer;
    QTimer m_refreshTimer;
    quint64 m_refreshGeneration = 0;
    QTimer m_scrollTimer;
    // Scroll positions waiting for the debounce: item -> progress in memory.
    QHash<QUuid, double> m_pendingScroll;
    quint64 m_aiRequestSerial = 0;
    // Stops the AI request running now; raised when its answer is no longer wanted.
    std::optional<PlimCancellationToken> m_aiCancellation;
    std::shared_ptr<void> m_commandObservation;
    std::shared_ptr<void> m_dataChangedObservation;
    bool m_terminated = false;

    // Counts every change of the feeds, items or annotations (what the stream depends on).
    quint64 m_listsRevision = 0;
    // The item opened from the stream and the stream it was opened in.
    struct StreamKeep {
        QUuid itemID;
        ReadSidebarSelection selection = ReadSidebarSelection::smart(SmartViewKind::inboxUnread);
        StreamFilterMode filter = StreamFilterMode::all;
        QString query;
    };
    std::optional<StreamKeep> m_streamKeep;
    // The idle tile waiting to be written, and whether a write of it is under way.
    std::optional<PlimLiveActivityTile> m_pendingTile;
    bool m_tileWriteScheduled = false;
    struct FilteredItemsCache {
        bool valid = false;
        quint64 revision = 0;
        ReadSidebarSelection selection = ReadSidebarSelection::smart(SmartViewKind::inboxUnread);
        StreamFilterMode filter = StreamFilterMode::all;
        QString query;
        std::optional<QUuid> kept;
        QList<ReadingItem> items;
    };
    mutable FilteredItemsCache m_filteredCache;
};

template <typename T>
void ReadStudioViewModel::assign(T& field, const T& value, void (ReadStudioViewModel::*changed)())
{
    if (field == value)
        return;
    field = value;
    (this->*changed)();
}
