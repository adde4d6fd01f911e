#pragma once

// The services the studio view model works through, one small interface each. The real
// ones are wired by makeStudioServices() (StudioServices.h); tests hand in fakes that
// complete when the test says. Every asynchronous call reports back through `done` on the
// main thread, and only while `context` still exists.

#include "EBookEngine.h"
#include "FeedSubscription.h"
#include "FeedSyncService.h"
#include "PlimAIConfig.h"
#include "PlimHTTPClient.h"
#include "PlimLanguage.h"
#include "PlimLiveActivityTile.h"
#include "PlimSuiteCommandEnvelope.h"
#include "ReadAIService.h"
#include "SpeechReaderService.h"
#include "ReadingItem.h"
#include "SpeechReaderService.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class PlimAIModelCatalogStore;
class PlimCreditsAccountStore;

// Fetching feeds (network and parsing off the main thread).
class StudioFeedSyncPort {
public:
    using SubscribeResult = std::expected<std::pair<FeedSubscription, QList<ReadingItem>>, QString>;
    virtual ~StudioFeedSyncPort() = default;
    virtual void syncAll(const QList<FeedSubscription>& feeds, int maxConcurrent, QObject* context,
                         std::function<void(QList<FeedSyncResult>)> done) = 0;
    virtual void syncFeed(const FeedSubscription& feed, QObject* context, std::function<void(FeedSyncResult)> done) = 0;
    virtual void fetchAndSubscribe(const QUrl& url, const QString& folder, QObject* context,
                                   std::function<void(SubscribeResult)> done) = 0;
};

// Saving a web page as a clean article.
class StudioArticlePort {
public:
    using Result = std::expected<ReadingItem, QString>;
    virtual ~StudioArticlePort() = default;
    virtual void fetchAndArchive(const QUrl& url, qint64 wordsPerMinute, QObject* context,
                                 std::function<void(Result)> done) = 0;
};

// Importing EPUB books and CBZ comics: each file in order; a failure does not stop the
// others. `failures` hold "<file name>: <reason>". `control` follows the whole run (each
// file its share of the progress) and cancels it: the running file stops and leaves
// nothing behind, no later file starts.
class StudioBookImportPort {
public:
    virtual ~StudioBookImportPort() = default;
    virtual void importBooks(const QStringList& filePaths, std::shared_ptr<EBookImportControl> control,
                             QObject* context,
                             std::function<void(QList<ReadingItem> items, QStringList failures)> done) = 0;
};

// One AI request about a text. The error text is already in `language`. Raising
// `cancellation` stops the request wherever it is (its `done` may still be called, with the
// cancellation as its error); requests never run on the global thread pool.
class StudioAIPort {
public:
    struct Request {
        ReadAIPromptMode mode = ReadAIPromptMode::fiveBullets;
        QString question;
        QString title;
        QString content;
        PlimLanguage language;
        PlimAIConfig config;
        PlimCancellationToken cancellation;
    };
    using Result = std::expected<QString, QString>;
    virtual ~StudioAIPort() = default;
    virtual void run(const Request& request, QObject* context, std::function<void(Result)> done) = 0;
};

// Read-aloud. Lives on the main thread; `setOnChange` is told about every change of its
// state, `setOnLiveTileUpdate` about the tiles it publishes and every stop.
class StudioSpeechPort {
public:
    virtual ~StudioSpeechPort() = default;
    virtual bool isSpeaking() const = 0;
    virtual bool isPaused() const = 0;
    virtual std::optional<QUuid> currentItemID() const = 0;
    virtual void play(const QUuid& itemID, const QString& title, const QString& text, double rate,
                      const std::optional<QString>& voiceIdentifier, PlimLanguage fallbackLanguage) = 0;
    virtual void togglePlayPause() = 0;
    virtual void stop() = 0;
    virtual void setRateMultiplier(double rate, bool restartIfPlaying) = 0;
    virtual void setRateMultiplierValue(double rate) = 0;
    virtual void setSelectedVoiceIdentifier(const std::optional<QString>& identifier) = 0;
    virtual void setOnLiveTileUpdate(std::function<void(bool active, double progress, const QString& title)> callback) = 0;
    virtual void setOnChange(std::function<void()> callback) = 0;
    // The installed voices the settings offer (none when the engine lists none).
    virtual QList<SpeechVoiceOption> availableVoices() const { return {}; }
    // The service object the views observe directly (none for fakes without one).
    virtual QObject* observable() { return nullptr; }
    // What the read-aloud bar shows: how far the reading got (0...1), what is being read
    // (kept after a stop), the words being spoken now and the installed voices.
    virtual double progress() const { return 0; }
    virtual QString currentTitle() const { return {}; }
    virtual QString activeSnippet() const { return {}; }
    // The last play could not be heard (there is no sound output): nothing is being read.
    virtual bool audioOutputUnavailable() const { return false; }
};

class StudioClipboardPort {
public:
    virtual ~StudioClipboardPort() = default;
    virtual std::optional<QString> text() const = 0;
    virtual void setText(const QString& text) = 0;
};

// Modal file panels. Each returns what the user chose; empty when cancelled.
class StudioFileDialogPort {
public:
    struct OpenRequest {
        QString prompt;
        QStringList nameFilters; // "EPUB (*.epub)"
        bool multiple = false;
    };
    struct SaveRequest {
        QString defaultFileName;
        QStringList nameFilters;
    };
    virtual ~StudioFileDialogPort() = default;
    virtual QStringList chooseFilesToOpen(const OpenRequest& request) = 0;
    virtual QString chooseFileToSave(const SaveRequest& request) = 0;
};

// Opens outside addresses in the user's browser.
class StudioURLOpenerPort {
public:
    virtual ~StudioURLOpenerPort() = default;
    virtual void open(const QUrl& url) = 0;
};

class StudioLoginItemPort {
public:
    virtual ~StudioLoginItemPort() = default;
    virtual bool isEnabled() const = 0;
    // True when the change was made.
    virtual bool setEnabled(bool enabled) = 0;
};

// The suite's command bus: commands addressed to this application and the command-line
// tool's data-changed notice. Dropping the returned handle stops the observation.
class StudioSuiteBusPort {
public:
    virtual ~StudioSuiteBusPort() = default;
    virtual std::shared_ptr<void> observeCommands(std::function<void(const PlimSuiteCommandEnvelope&)> handler) = 0;
    virtual std::shared_ptr<void> observeDataChanged(std::function<void()> handler) = 0;
};

class StudioLiveTilePort {
public:
    virtual ~StudioLiveTilePort() = default;
    virtual void publish(const PlimLiveActivityTile& tile) = 0;
    virtual void clear() = 0;
};

// The view model's clock: every wait it makes. Tests shorten them.
struct StudioDurations {
    std::chrono::milliseconds toast { 3200 };
    // One minute of the refresh interval.
    std::chrono::milliseconds refreshMinute { 60'000 };
    // Quiet time before a burst of scroll reports is written.
    std::chrono::milliseconds scrollDebounce { 500 };
    // Time during which changes are gathered into one write.
    std::chrono::milliseconds saveCoalesce { 50 };
    // Shortest time between two toasts about failed saves.
    std::chrono::milliseconds saveFailureToastInterval { 30'000 };
    // Longest wait of one write for the library's lock held by another program, and how
    // long it waits before the window says so.
    std::chrono::milliseconds libraryLockWait { 60'000 };
    std::chrono::milliseconds libraryLockNotice { 2'000 };
    // Longest wait for the library's lock at the quit, for every write then together.
    std::chrono::milliseconds quitLockWait { 3'000 };
};

// The steps of a library write, for tests that stop a write between them as a killed
// program would stop it.
enum class StudioWriteStep {
    listWriting, // the items deleted have lost their books' records; the list is written next
    listWritten, // the list is written; the files of the books deleted are removed next
};

// Everything the view model is built over. Unset ports do nothing (a missing dialog port
// answers "cancelled", a missing clipboard is empty).
struct StudioServices {
    std::unique_ptr<StudioFeedSyncPort> feedSync;
    std::unique_ptr<StudioArticlePort> articles;
    std::unique_ptr<StudioBookImportPort> books;
    std::unique_ptr<StudioAIPort> ai;
    std::unique_ptr<StudioSpeechPort> speech;
    std::unique_ptr<StudioClipboardPort> clipboard;
    std::unique_ptr<StudioFileDialogPort> fileDialogs;
    std::unique_ptr<StudioURLOpenerPort> urlOpener;
    std::unique_ptr<StudioLoginItemPort> loginItem;
    std::unique_ptr<StudioSuiteBusPort> suiteBus;
    std::unique_ptr<StudioLiveTilePort> liveTile;
    // The shared credits account (header pill, wallet, AI settings) and the AI model catalog
    // (AI settings) the views show: the process-wide stores in the application, stores over
    // a test gateway or none (the views then leave those parts out) in tests. Not owned:
    // each must outlive the view model.
    PlimCreditsAccountStore* credits = nullptr;
    PlimAIModelCatalogStore* catalog = nullptr;
    StudioDurations durations;
    // Called on the I/O thread at each step of a library write (tests only).
    std::function<void(StudioWriteStep)> onWriteStep;
};
