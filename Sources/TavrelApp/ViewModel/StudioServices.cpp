/*
 * Connects the studio view model's ports to the reading core through small adapters, which
 * makeStudioServices creates and bundles with two shared stores. Feed, article, book and AI
 * requests run on a worker pool and come back through a `done` callback on the thread of the
 * caller's context; the speech, clipboard, browser, login item and suite calls go straight through
 * on the calling thread. Worker jobs capture their inputs by value, so they don't depend on the
 * caller's references or on the adapter staying alive. The book importer keeps its directory and
 * the speech adapter its service; the other adapters hold no state.
 */
#include "StudioServices.h"

#include "ArticleExtractorEngine.h"
#include "EBookEngine.h"
#include "FeedSyncService.h"
#include "PlimAIModelCatalogStore.h"
#include "PlimCreditsAccountStore.h"
#include "PlimDelivery.h"
#include "PlimLaunchAtLogin.h"
#include "PlimSuiteCommandBus.h"
#include "PlimSuiteTelemetryBus.h"
#include "PlimURLOpener.h"
#include "PlimWorkerPools.h"
#include "ReadAIService.h"
#include "SpeechReaderService.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Runs `work` on the kit's pool for blocking work (never the global pool, which Qt's own
// threaded work shares) and hands its result to `done` on `context`'s thread, unless
// `context` is gone by then (quitting while a request runs).
template <typename Work, typename Done>
void runThenDeliver(QObject* context, Work work, Done done)
{
    PlimDelivery::then(QtConcurrent::run(PlimWorkerPools::blockingIO(), std::move(work)), context, std::move(done));
}

// Each job makes its own FeedSyncService on the worker thread, so two requests running at once
// share no service object through this class.
class CoreFeedSync final : public StudioFeedSyncPort {
public:
    void syncAll(const QList<FeedSubscription>& feeds, int maxConcurrent, QObject* context,
                 std::function<void(QList<FeedSyncResult>)> done) override
    {
        // `feeds` is a reference that may be gone before the pool starts the job, so the lambda
        // takes a copy; QList shares its data, which keeps the copy cheap. The job itself holds
        // one pool thread, whatever `maxConcurrent` allows inside the sync.
        runThenDeliver(context, [feeds, maxConcurrent] { return FeedSyncService().syncAll(feeds, maxConcurrent); },
                       std::move(done));
    }
    void syncFeed(const FeedSubscription& feed, QObject* context, std::function<void(FeedSyncResult)> done) override
    {
        runThenDeliver(context, [feed] { return FeedSyncService().syncFeed(feed); }, std::move(done));
    }
    void fetchAndSubscribe(const QUrl& url, const QString& folder, QObject* context,
                           std::function<void(SubscribeResult)> done) override
    {
        // The return type is spelled out because the two returns differ: one gives
        // std::unexpected, the other the plain value, and both must convert to SubscribeResult.
        // The error leaves here as its description, so callers get text to show and not the
        // service's error type.
        runThenDeliver(context, [url, folder]() -> SubscribeResult {
            auto result = FeedSyncService().fetchAndSubscribe(url, folder);
            if (!result)
                return std::unexpected(result.error().errorDescription());
            return *result;
        }, std::move(done));
    }
};

class CoreArticles final : public StudioArticlePort {
public:
    void fetchAndArchive(const QUrl& url, qint64 wordsPerMinute, QObject* context,
                         std::function<void(Result)> done) override
    {
        // Same shape as fetchAndSubscribe: the engine lives only for this job, and a failure is
        // reduced to its description before it crosses back to the caller's thread.
        runThenDeliver(context, [url, wordsPerMinute]() -> Result {
            auto result = ArticleExtractorEngine().fetchAndArchive(url, wordsPerMinute);
            if (!result)
                return std::unexpected(result.error().errorDescription());
            return *result;
        }, std::move(done));
    }
};

// Doesn't use runThenDeliver, which is tied to the pool for blocking work and hands over a single
// value; an import needs the long-work pool and a callback with two lists.
class CoreBooks final : public StudioBookImportPort {
public:
    explicit CoreBooks(QString directory) : m_directory(std::move(directory)) { }
    void importBooks(const QStringList& filePaths, std::shared_ptr<EBookImportControl> control, QObject* context,
                     std::function<void(QList<ReadingItem>, QStringList)> done) override
    {
        // Copied into a local so that the job captures the string and not `this`: the importer may
        // be destroyed while a book is still being read.
        const QString directory = m_directory;
        // Imports run on the kit's pool for long work: a long book never holds a thread that
        // the window's own work needs, and quitting waits for the (cancelled) import.
        auto imported = QtConcurrent::run(PlimWorkerPools::longWork(), [filePaths, directory, control] {
            const EBookEngine engine(directory);
            std::pair<QList<ReadingItem>, QStringList> result;
            // Each file gets an equal part of the progress bar. With 4 files the share is 0.25,
            // and the third (i = 2) covers 0.5 to 0.75. The lower bound of 1 avoids dividing by
            // zero for an empty list, which then yields two empty lists.
            const double share = 1.0 / double(std::max<qsizetype>(1, filePaths.size()));
            // Cancelling is checked between files here and is also visible to the engine through
            // `control` during a file. Books imported before that stay in the result; files not
            // yet started appear neither as items nor as errors.
            for (qsizetype i = 0; i < filePaths.size() && !control->isCancelled(); ++i) {
                const QString& path = filePaths[i];
                control->setProgressRange(double(i) * share, share);
                // The raw pointer stays valid for the whole import because the lambda holds its
                // own shared_ptr to the control. A file that fails adds a message and the loop
                // goes on, so one bad book doesn't stop the rest.
                auto item = engine.importBook(path, control.get());
                if (item)
                    result.first << *item;
                else if (item.error().kind() == EBookEngineError::Kind::unreadableFileName)
                    result.second << item.error().errorDescription(); // names the file itself
                else
                    result.second << QFileInfo(path).fileName() + QStringLiteral(": ") + item.error().errorDescription();
            }
            return result;
        });
        // The future carries one value, so both lists travel as a pair and are split again here,
        // on the context's thread, for the two-argument callback.
        PlimDelivery::then(std::move(imported), context,
                           [done](const std::pair<QList<ReadingItem>, QStringList>& result) {
                               done(result.first, result.second);
                           });
    }

private:
    QString m_directory;
};

class CoreAI final : public StudioAIPort {
public:
    // The whole request is copied into the job, including its cancellation handle, which goes to
    // the service in each mode.
    void run(const Request& request, QObject* context, std::function<void(Result)> done) override
    {
        runThenDeliver(context, [request]() -> Result {
            const ReadAIService service;
            std::expected<QString, PlimAIClientError> answer;
            // Only the question mode reads `request.question`; the two summaries work from title
            // and content alone. A new mode needs its own case here, as no default branch picks a
            // service call for it.
            switch (request.mode) {
            case ReadAIPromptMode::fiveBullets:
                answer = service.summarizeFiveBullets(request.title, request.content, request.language, request.config,
                                                      request.cancellation);
                break;
            case ReadAIPromptMode::tldr:
                answer = service.generateTLDR(request.title, request.content, request.language, request.config,
                                              request.cancellation);
                break;
            case ReadAIPromptMode::question:
                answer = service.askQuestion(request.question, request.title, request.content, request.language,
                                             request.config, request.cancellation);
                break;
            }
            // The error is put into words in the language of the request, so the message matches
            // the language asked for the answer.
            if (!answer)
                return std::unexpected(answer.error().localizedDescription(request.language));
            return *answer;
        }, std::move(done));
    }
};

// Forwards to one SpeechReaderService, which it owns for its whole life. No worker pool is
// involved: these calls run on the thread that makes them.
class CoreSpeech final : public StudioSpeechPort {
public:
    // Ownership of the engine moves on to the service; a null engine is passed along as it is.
    explicit CoreSpeech(std::unique_ptr<SpeechEngine> engine)
        : m_service(std::make_unique<SpeechReaderService>(std::move(engine))) { }
    bool isSpeaking() const override { return m_service->isSpeaking(); }
    bool isPaused() const override { return m_service->isPaused(); }
    std::optional<QUuid> currentItemID() const override { return m_service->currentItemID(); }
    void play(const QUuid& itemID, const QString& title, const QString& text, double rate,
              const std::optional<QString>& voiceIdentifier, PlimLanguage fallbackLanguage) override
    {
        m_service->play(itemID, title, text, rate, voiceIdentifier, fallbackLanguage);
    }
    void togglePlayPause() override { m_service->togglePlayPause(); }
    void stop() override { m_service->stop(); }
    void setRateMultiplier(double rate, bool restartIfPlaying) override
    {
        m_service->setRateMultiplier(rate, restartIfPlaying);
    }
    void setRateMultiplierValue(double rate) override { m_service->setRateMultiplierValue(rate); }
    void setSelectedVoiceIdentifier(const std::optional<QString>& identifier) override
    {
        m_service->setSelectedVoiceIdentifier(identifier);
    }
    void setOnLiveTileUpdate(std::function<void(bool, double, const QString&)> callback) override
    {
        m_service->setOnLiveTileUpdate(std::move(callback));
    }
    // Funnels eight signals into one callback without arguments, so the listener has to read the
    // new state through the getters. Calling this again adds eight more connections and leaves the
    // earlier callback connected.
    void setOnChange(std::function<void()> callback) override
    {
        // The list compiles only while these signals share one signature, since all its entries
        // must have the same type. The service is both sender and context, so the connections end
        // with it.
        for (auto signal : { &SpeechReaderService::isSpeakingChanged, &SpeechReaderService::isPausedChanged,
                             &SpeechReaderService::progressChanged, &SpeechReaderService::currentTitleChanged,
                             &SpeechReaderService::activeSnippetChanged, &SpeechReaderService::rateMultiplierChanged,
                             &SpeechReaderService::availableVoicesChanged,
                             &SpeechReaderService::audioOutputUnavailableChanged })
            QObject::connect(m_service.get(), signal, m_service.get(), callback);
    }
    QList<SpeechVoiceOption> availableVoices() const override { return m_service->availableVoices(); }
    // Lends out the service itself for connecting to its signals. The pointer is not owned by the
    // caller and is valid only as long as this port.
    QObject* observable() override { return m_service.get(); }
    double progress() const override { return m_service->progress(); }
    QString currentTitle() const override { return m_service->currentTitle(); }
    QString activeSnippet() const override { return m_service->activeSnippet(); }
    bool audioOutputUnavailable() const override { return m_service->audioOutputUnavailable(); }

private:
    std::unique_ptr<SpeechReaderService> m_service;
};

class GuiClipboard final : public StudioClipboardPort {
public:
    std::optional<QString> text() const override
    {
        // QGuiApplication::clipboard() needs a GUI application. Under a plain QCoreApplication, or
        // with no application object, the cast gives null and the clipboard counts as having no
        // text.
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            return std::nullopt;
        const QString value = QGuiApplication::clipboard()->text();
        // An empty string means there is no text to paste, for example when the clipboard holds
        // only an image, so callers have a single case to test.
        return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    }
    void setText(const QString& text) override
    {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            QGuiApplication::clipboard()->setText(text);
    }
};

class SystemURLOpener final : public StudioURLOpenerPort {
public:
    void open(const QUrl& url) override { PlimURLOpener::open(url); }
};

class DesktopLoginItem final : public StudioLoginItemPort {
public:
    bool isEnabled() const override { return PlimLaunchAtLogin::isEnabled(); }
    bool setEnabled(bool enabled) override { return PlimLaunchAtLogin::setEnabled(enabled); }
};

// Both observe methods return a handle that the caller must keep: dropping its last copy stops the
// handler from being called.
class SuiteBus final : public StudioSuiteBusPort {
public:
    std::shared_ptr<void> observeCommands(std::function<void(const PlimSuiteCommandEnvelope&)> handler) override
    {
        return release(PlimSuiteCommandBus::shared().startListening(PlimSuiteApp::tavrel, std::move(handler)));
    }
    std::shared_ptr<void> observeDataChanged(std::function<void()> handler) override
    {
        return release(PlimSuiteCommandBus::shared().observeDataChanged(PlimSuiteApp::tavrel, std::move(handler)));
    }

private:
    // A handle that ends the observation when the last copy goes.
    static std::shared_ptr<void> release(const PlimDistributedObserver& observer)
    {
        // The observer is copied to the heap and hidden behind shared_ptr<void>, so users of the
        // port need not know its type. The deleter has to cast back, and must remove the observer
        // from the bus before deleting it, because the removal still reads it.
        return std::shared_ptr<void>(new PlimDistributedObserver(observer), [](void* pointer) {
            auto* held = static_cast<PlimDistributedObserver*>(pointer);
            PlimSuiteCommandBus::removeObserver(*held);
            delete held;
        });
    }
};

class SuiteLiveTile final : public StudioLiveTilePort {
public:
    void publish(const PlimLiveActivityTile& tile) override
    {
        PlimSuiteTelemetryBus::shared().publishLiveTile(tile, false);
    }
    void clear() override { PlimSuiteTelemetryBus::shared().clearLiveTile(PlimSuiteApp::tavrel); }
};

} // namespace

StudioServices makeStudioServices(const QString& booksDirectory)
{
    StudioServices services;
    services.feedSync = std::make_unique<CoreFeedSync>();
    services.articles = std::make_unique<CoreArticles>();
    // Books and speech go through the public factories below, so a bundle and a port made on its
    // own are built the same way.
    services.books = makeStudioBookImportPort(booksDirectory);
    services.ai = std::make_unique<CoreAI>();
    services.speech = makeStudioSpeechPort();
    services.clipboard = std::make_unique<GuiClipboard>();
    services.urlOpener = std::make_unique<SystemURLOpener>();
    services.loginItem = std::make_unique<DesktopLoginItem>();
    services.suiteBus = std::make_unique<SuiteBus>();
    services.liveTile = std::make_unique<SuiteLiveTile>();
    // Plain addresses of the shared stores: the bundle doesn't own these two, unlike the ports
    // above.
    services.credits = &PlimCreditsAccountStore::shared();
    services.catalog = &PlimAIModelCatalogStore::shared();
    return services;
}

std::unique_ptr<StudioBookImportPort> makeStudioBookImportPort(const QString& booksDirectory)
{
    return std::make_unique<CoreBooks>(booksDirectory);
}

std::unique_ptr<StudioSpeechPort> makeStudioSpeechPort(std::unique_ptr<SpeechEngine> engine)
{
    return std::make_unique<CoreSpeech>(std::move(engine));
}
