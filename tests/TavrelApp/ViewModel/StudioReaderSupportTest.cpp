// What the reader's views read through the view model: the read-aloud service's progress,
// title, snippet and voices through the speech port, and plain text put on the clipboard.

#include "FakeSpeechEngine.h"
#include "FakeStudioServices.h"
#include "ReadStudioViewModel.h"
#include "StudioServices.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

namespace {

// Runs the Qt event loop in slices of at most 20 ms until the condition holds, so queued calls and
// timers can do their work while a test waits. The condition is tested before the deadline, so one
// that is already true returns true without processing events.
bool waitFor(const std::function<bool()>& condition, int ms = 20000)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace

TEST(StudioSpeechPort, ForwardsWhatTheReadAloudBarShows)
{
    auto engine = std::make_unique<FakeSpeechEngine>();
    // Keep the raw pointer before the move: ownership of the engine passes on with it, and the
    // test still has to drive the fake. It may be used only while the engine's new owner lives.
    FakeSpeechEngine* fake = engine.get();
    fake->voices = { { QStringLiteral("tr-1"), QStringLiteral("Yelda"), QStringLiteral("tr"), 2 },
                     { QStringLiteral("en-1"), QStringLiteral("Ada"), QStringLiteral("en-us"), 1 } };
    std::unique_ptr<StudioSpeechPort> port = makeStudioSpeechPort(std::move(engine));
    int changes = 0;
    port->setOnChange([&] { ++changes; });
    port->setOnLiveTileUpdate([](bool, double, const QString&) { });

    const QList<SpeechVoiceOption> voices = port->availableVoices();
    ASSERT_EQ(voices.size(), 2);
    EXPECT_EQ(voices[0].id, QStringLiteral("tr-1")); // Turkish first
    EXPECT_EQ(port->progress(), 0);
    EXPECT_TRUE(port->currentTitle().isEmpty());

    const QString text = QStringLiteral("One two three four five six seven eight nine ten.");
    port->play(QUuid::createUuid(), QStringLiteral("A title"), text, 1.0, std::nullopt, PlimLanguage::en);
    fake->sendStart();
    // The spoken range starts at character 19 of 49 and covers the four letters of "five", so
    // progress must leave zero and the snippet must hold that word.
    fake->sendRange(text.indexOf(QStringLiteral("five")), 4);
    ASSERT_TRUE(waitFor([&] { return port->progress() > 0; }));
    EXPECT_EQ(port->currentTitle(), QStringLiteral("A title"));
    EXPECT_TRUE(port->activeSnippet().contains(QStringLiteral("five")));
    EXPECT_GT(changes, 0);

    port->stop();
    // Progress and snippet are read only once the port has stopped speaking, as stop() is not
    // relied on to finish before it returns.
    ASSERT_TRUE(waitFor([&] { return !port->isSpeaking(); }));
    EXPECT_EQ(port->progress(), 0);
    EXPECT_TRUE(port->activeSnippet().isEmpty());
    EXPECT_EQ(port->currentTitle(), QStringLiteral("A title")); // kept after a stop
}

TEST(StudioSpeechPort, FakesAnswerNothingByDefault)
{
    // A port that does not know these answers shows an idle bar.
    class Minimal final : public StudioSpeechPort {
    public:
        bool isSpeaking() const override { return false; }
        bool isPaused() const override { return false; }
        std::optional<QUuid> currentItemID() const override { return std::nullopt; }
        void play(const QUuid&, const QString&, const QString&, double, const std::optional<QString>&, PlimLanguage) override { }
        void togglePlayPause() override { }
        void stop() override { }
        void setRateMultiplier(double, bool) override { }
        void setRateMultiplierValue(double) override { }
        void setSelectedVoiceIdentifier(const std::optional<QString>&) override { }
        void setOnLiveTileUpdate(std::function<void(bool, double, const QString&)>) override { }
        void setOnChange(std::function<void()>) override { }
    } minimal;
    // Minimal overrides none of these four, so the calls reach what StudioSpeechPort itself
    // provides. It has to override whatever is pure virtual there, or it could not be
    // instantiated.
    EXPECT_EQ(minimal.progress(), 0);
    EXPECT_TRUE(minimal.currentTitle().isEmpty());
    EXPECT_TRUE(minimal.activeSnippet().isEmpty());
    EXPECT_TRUE(minimal.availableVoices().isEmpty());
}

TEST(ReadStudioViewModelClipboard, CopyTextPutsExactlyTheText)
{
    QTemporaryDir dir;
    // The settings go to disk before the view model is built, so its own store, opened on the same
    // folder, finds them when start() loads.
    ReadLibraryStore seed(dir.path());
    ReadAppSettings settings;
    settings.refreshIntervalMinutes = 0;
    settings.starterFeedsEnabled = false;
    seed.saveSettings(settings);
    seed.markBootstrapped();
    // Declared before the view model and therefore destroyed after it, so the services outlive
    // their user.
    FakeStudio fakes;
    ReadStudioViewModel vm(std::make_unique<ReadLibraryStore>(dir.path()), std::make_unique<ReadingAnnotationStore>(dir.path()),
                           fakes.services());
    vm.start();
    ASSERT_TRUE(waitFor([&] { return vm.isLoaded(); }));
    // Outer spaces, tags and a line break would each reveal trimming, markup stripping or joining
    // of lines on the way to the clipboard.
    const QString text = QStringLiteral("  <b>line one</b>\nline two  ");
    vm.copyText(text);
    EXPECT_EQ(fakes.clipboard->value, text);
    EXPECT_FALSE(vm.toastMessage()); // the caller says what it copied
}
