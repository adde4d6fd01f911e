#pragma once

// Fakes of the studio view model's ports. Asynchronous calls are held until the test
// completes them (complete*(index, ...)), so any interleaving can be played out.

#include "StudioPorts.h"

#include <QPointer>
#include <QThread>

#include <mutex>

#include <functional>

template <typename Result>
struct FakePending {
    QPointer<QObject> context;
    std::function<void(Result)> done;
    void complete(const Result& result)
    {
        if (context)
            done(result);
    }
};

class FakeFeedSync final : public StudioFeedSyncPort {
public:
    struct SyncAllCall { QList<FeedSubscription> feeds; FakePending<QList<FeedSyncResult>> pending; };
    struct SubscribeCall { QUrl url; QString folder; FakePending<SubscribeResult> pending; };
    struct SyncOneCall { FeedSubscription feed; FakePending<FeedSyncResult> pending; };
    QList<SyncAllCall> syncAllCalls;
    QList<SubscribeCall> subscribeCalls;
    QList<SyncOneCall> syncOneCalls;

    void syncAll(const QList<FeedSubscription>& feeds, int, QObject* context,
                 std::function<void(QList<FeedSyncResult>)> done) override
    {
        syncAllCalls.append({ feeds, { context, std::move(done) } });
    }
    void syncFeed(const FeedSubscription& feed, QObject* context, std::function<void(FeedSyncResult)> done) override
    {
        syncOneCalls.append({ feed, { context, std::move(done) } });
    }
    void fetchAndSubscribe(const QUrl& url, const QString& folder, QObject* context,
                           std::function<void(SubscribeResult)> done) override
    {
        subscribeCalls.append({ url, folder, { context, std::move(done) } });
    }
};

class FakeArticles final : public StudioArticlePort {
public:
    struct Call { QUrl url; FakePending<Result> pending; };
    QList<Call> calls;
    void fetchAndArchive(const QUrl& url, qint64, QObject* context, std::function<void(Result)> done) override
    {
        calls.append({ url, { context, std::move(done) } });
    }
};

class FakeBooks final : public StudioBookImportPort {
public:
    struct Call {
        QStringList paths;
        std::shared_ptr<EBookImportControl> control;
        QPointer<QObject> context;
        std::function<void(QList<ReadingItem>, QStringList)> done;
    };
    QList<Call> calls;
    void importBooks(const QStringList& filePaths, std::shared_ptr<EBookImportControl> control, QObject* context,
                     std::function<void(QList<ReadingItem>, QStringList)> done) override
    {
        calls.append({ filePaths, std::move(control), context, std::move(done) });
    }
};

class FakeAI final : public StudioAIPort {
public:
    struct Call { Request request; FakePending<Result> pending; };
    QList<Call> calls;
    void run(const Request& request, QObject* context, std::function<void(Result)> done) override
    {
        calls.append({ request, { context, std::move(done) } });
    }
};

class FakeSpeech final : public StudioSpeechPort {
public:
    bool speaking = false;
    bool paused = false;
    bool noAudioOutput = false;
    std::optional<QUuid> itemID;
    QString lastText;
    double rate = 1.0;
    std::optional<QString> voice;
    int stops = 0;
    int restarts = 0;
    int plays = 0;
    int toggles = 0;
    // What the read-aloud bar shows; a test sets them and calls changed().
    double progressValue = 0;
    QString title;
    QString snippet;
    QList<SpeechVoiceOption> voices;
    std::function<void(bool, double, const QString&)> tileCallback;
    std::function<void()> changeCallback;

    // Tells the view model (and so the views) that the state changed, as the service does.
    void changed()
    {
        if (changeCallback)
            changeCallback();
    }

    bool isSpeaking() const override { return speaking; }
    bool isPaused() const override { return paused; }
    bool audioOutputUnavailable() const override { return noAudioOutput; }
    std::optional<QUuid> currentItemID() const override { return itemID; }
    double progress() const override { return progressValue; }
    QString currentTitle() const override { return title; }
    QString activeSnippet() const override { return snippet; }
    QList<SpeechVoiceOption> availableVoices() const override { return voices; }
    void play(const QUuid& id, const QString& t, const QString& text, double r, const std::optional<QString>& v,
              PlimLanguage) override
    {
        ++plays;
        itemID = id;
        title = t;
        lastText = text;
        rate = r;
        voice = v;
        speaking = true;
        paused = false;
        progressValue = 0;
        changed();
    }
    void togglePlayPause() override
    {
        ++toggles;
        paused = !paused;
        changed();
    }
    void stop() override
    {
        ++stops;
        speaking = paused = false;
        itemID.reset();
        progressValue = 0;
        snippet.clear();
        if (tileCallback)
            tileCallback(false, 0, {});
        changed();
    }
    void setRateMultiplier(double r, bool restart) override
    {
        rate = r;
        if (restart && speaking)
            ++restarts;
        changed();
    }
    void setRateMultiplierValue(double r) override { rate = r; }
    void setSelectedVoiceIdentifier(const std::optional<QString>& v) override { voice = v; }
    void setOnLiveTileUpdate(std::function<void(bool, double, const QString&)> callback) override
    {
        tileCallback = std::move(callback);
    }
    void setOnChange(std::function<void()> callback) override { changeCallback = std::move(callback); }
};

class FakeClipboard final : public StudioClipboardPort {
public:
    std::optional<QString> value;
    std::optional<QString> text() const override { return value; }
    void setText(const QString& text) override { value = text; }
};

class FakeFileDialogs final : public StudioFileDialogPort {
public:
    QStringList openAnswer;
    QString saveAnswer;
    QList<SaveRequest> saveRequests;
    QStringList chooseFilesToOpen(const OpenRequest&) override { return openAnswer; }
    QString chooseFileToSave(const SaveRequest& request) override
    {
        saveRequests << request;
        return saveAnswer;
    }
};

class FakeURLOpener final : public StudioURLOpenerPort {
public:
    QList<QUrl> opened;
    void open(const QUrl& url) override { opened << url; }
};

class FakeLoginItem final : public StudioLoginItemPort {
public:
    bool enabled = false;
    bool refuse = false;
    bool isEnabled() const override { return enabled; }
    bool setEnabled(bool value) override
    {
        if (refuse)
            return false;
        enabled = value;
        return true;
    }
};

// Written from the view model's I/O thread: read through the accessors.
class FakeLiveTile final : public StudioLiveTilePort {
public:
    void publish(const PlimLiveActivityTile& tile) override
    {
        const std::lock_guard lock(m_mutex);
        m_published << tile;
        m_threads << QThread::currentThread();
    }
    void clear() override
    {
        const std::lock_guard lock(m_mutex);
        ++m_clears;
        m_threads << QThread::currentThread();
    }
    QList<PlimLiveActivityTile> published() const
    {
        const std::lock_guard lock(m_mutex);
        return m_published;
    }
    int clears() const
    {
        const std::lock_guard lock(m_mutex);
        return m_clears;
    }
    // The threads each publication and removal ran on.
    QList<QThread*> threads() const
    {
        const std::lock_guard lock(m_mutex);
        return m_threads;
    }

private:
    mutable std::mutex m_mutex;
    QList<PlimLiveActivityTile> m_published;
    QList<QThread*> m_threads;
    int m_clears = 0;
};

// The fakes a test keeps pointers to while the view model owns them.
struct FakeStudio {
    FakeFeedSync* feedSync = nullptr;
    FakeArticles* articles = nullptr;
    FakeBooks* books = nullptr;
    FakeAI* ai = nullptr;
    FakeSpeech* speech = nullptr;
    FakeClipboard* clipboard = nullptr;
    FakeFileDialogs* dialogs = nullptr;
    FakeURLOpener* opener = nullptr;
    FakeLoginItem* loginItem = nullptr;
    FakeLiveTile* tile = nullptr;

    StudioServices services()
    {
        StudioServices s;
        s.feedSync.reset(feedSync = new FakeFeedSync);
        s.articles.reset(articles = new FakeArticles);
        s.books.reset(books = new FakeBooks);
        s.ai.reset(ai = new FakeAI);
        s.speech.reset(speech = new FakeSpeech);
        s.clipboard.reset(clipboard = new FakeClipboard);
        s.fileDialogs.reset(dialogs = new FakeFileDialogs);
        s.urlOpener.reset(opener = new FakeURLOpener);
        s.loginItem.reset(loginItem = new FakeLoginItem);
        s.liveTile.reset(tile = new FakeLiveTile);
        s.durations.toast = std::chrono::milliseconds(50);
        s.durations.refreshMinute = std::chrono::milliseconds(20);
        s.durations.scrollDebounce = std::chrono::milliseconds(10);
        s.durations.saveCoalesce = std::chrono::milliseconds(0);
        return s;
    }
};
