// The studio's toast when one toast is kept for its whole time (an OPML import's skipped
// rows): the toasts that follow within that time carry its text before their own, in its
// error style where it was an error; after its time they read alone. Over the fake services
// and a fresh library, as the window's toast banner shows them.
#include "FakeStudioServices.h"
#include "LumiformTheme.h"
#include "MainReadStudioView.h"
#include "PlimGlassComponents.h"
#include "ReadLibraryStore.h"
#include "ReadStudioViewModel.h"
#include "ReadingAnnotationStore.h"
#include "UITestHelpers.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

namespace {

using namespace std::chrono_literals;

// A toast's time here: long enough that the steps checked within it come well inside it on
// a loaded machine.
constexpr auto toastTime = 2000ms;

// The studio window over an empty library with the fakes, in `language`.
struct ToastStudio {
    explicit ToastStudio(PlimLanguage language = PlimLanguage::en)
    {
        ReadLibraryStore disk(dir.path());
        disk.saveItems({});
        disk.saveFeeds({});
        ReadAppSettings settings;
        settings.refreshIntervalMinutes = 0;
        settings.starterFeedsEnabled = false;
        disk.saveSettings(settings);
        disk.markBootstrapped();
        StudioServices services = fakes.services();
        services.durations.toast = toastTime;
        vm = std::make_unique<ReadStudioViewModel>(std::make_unique<ReadLibraryStore>(dir.path()),
                                                   std::make_unique<ReadingAnnotationStore>(dir.path()), std::move(services));
        vm->start();
        EXPECT_TRUE(UITestHelpers::waitFor([&] { return vm->isLoaded(); }));
        vm->setLanguage(language);
        window = std::make_unique<MainReadStudioView>(*vm, PlimProductPalettes::accentColor(PlimProductPalette::deepAmber));
        window->resize(1280, 800);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        banner = window->findChild<PlimToastBanner*>(QStringLiteral("studioToast"));
        EXPECT_TRUE(banner);
    }
    ~ToastStudio()
    {
        bool flushed = false;
        vm->flushPendingWrites([&] { flushed = true; });
        UITestHelpers::waitFor([&] { return flushed; });
        window.reset();
    }
    // What the banner shows, with "(error)" after an error's text.
    std::string shown() const
    {
        return (banner->message() + (banner->isError() ? QStringLiteral(" (error)") : QString())).toStdString();
    }

    QTemporaryDir dir;
    FakeStudio fakes;
    std::unique_ptr<ReadStudioViewModel> vm;
    std::unique_ptr<MainReadStudioView> window;
    PlimToastBanner* banner = nullptr;
};

std::string shown(const QString& message, bool isError)
{
    return (message + (isError ? QStringLiteral(" (error)") : QString())).toStdString();
}

} // namespace

// An import that skipped rows, then the sync it starts failing at once: the toast reads the
// import's text, then the sync's error, and looks like an error.
TEST(StudioToastKeeping, AnImportsSkippedRowsLeadTheErrorOfTheSyncItStarts)
{
    struct Case {
        PlimLanguage language;
        const char* skipped;
        const char* unreachable;
    };
    for (const Case& c : { Case { PlimLanguage::en, "skipped", "Could not reach feeds." },
                           Case { PlimLanguage::tr, "atlandı", "Beslemelere erişilemedi." } }) {
        SCOPED_TRACE(c.language.rawValue().toStdString());
        ToastStudio studio(c.language);
        const QString path = studio.dir.filePath(QStringLiteral("feeds.opml"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?><opml version=\"2.0\"><body>"
                   "<outline text=\"Harbour\" xmlUrl=\"https://harbour.example/feed.xml\"/>"
                   "<outline text=\"Files\" xmlUrl=\"ftp://files.example/feed.xml\"/></body></opml>");
        file.close();
        studio.vm->importOPML(path);
        FakeFeedSync& sync = *studio.fakes.feedSync;
        ASSERT_TRUE(UITestHelpers::waitFor([&] { return sync.syncAllCalls.size() == 1; }));
        const QString imported = studio.banner->message();
        ASSERT_TRUE(imported.contains(QString::fromUtf8(c.skipped))) << studio.shown();
        ASSERT_FALSE(studio.banner->isError());

        FeedSyncResult failed;
        failed.feedID = sync.syncAllCalls[0].feeds.value(0).id;
        failed.feedTitle = QStringLiteral("Harbour");
        failed.errorMessage = QStringLiteral("The server answered 503.");
        sync.syncAllCalls[0].pending.complete({ failed });
        ASSERT_TRUE(UITestHelpers::waitFor([&] { return studio.banner->message() != imported; })) << studio.shown();
        EXPECT_TRUE(studio.banner->message().startsWith(imported + QStringLiteral(". ") + QString::fromUtf8(c.unreachable)))
            << studio.shown();
        EXPECT_TRUE(studio.banner->message().endsWith(QStringLiteral("The server answered 503."))) << studio.shown();
        EXPECT_TRUE(studio.banner->isError()) << studio.shown();
    }
}

// Within the kept toast's time every toast carries its text first (once: not a toast of the
// same text), in its error style where it was an error; another kept toast takes its
// place; once its time is over, a toast reads alone, although the banner never went away.
TEST(StudioToastKeeping, AKeptToastsTextLeadsForItsWholeTimeOnly)
{
    ToastStudio studio;
    ReadStudioViewModel& vm = *studio.vm;
    const auto kept = ReadStudioViewModel::ToastKeeping::forItsWholeTime;
    const QString imported = QStringLiteral("Imported 2 feeds from OPML (1 skipped: not a web address)");
    const QString books = QStringLiteral("2 of 3 books could not be imported: one is no EPUB.");
    struct Step {
        QString text;
        bool isError;
        QString shown;
        bool shownAsError;
    };

    // Each step's time is counted from before the kept toast was shown, so a step found
    // inside the toast's time is inside the view model's count too.
    QElapsedTimer sinceKept;
    const auto within = [&](const char* what) {
        ASSERT_LT(sinceKept.elapsed(), std::chrono::milliseconds(toastTime).count())
            << what << ": the machine took the toast's whole time for these steps";
    };
    sinceKept.start();
    vm.showToast(imported, false, kept);
    EXPECT_EQ(studio.shown(), shown(imported, false));
    for (const Step& step : {
             Step { QStringLiteral("Synced 2 feeds · 3 new articles"), false,
                    imported + QStringLiteral(". Synced 2 feeds · 3 new articles"), false },
             Step { imported, false, imported, false },
             Step { QStringLiteral("The server answered 503."), true, imported + QStringLiteral(". The server answered 503."),
                    true },
             Step { QStringLiteral("Copied!"), false, imported + QStringLiteral(". Copied!"), false },
         }) {
        vm.showToast(step.text, step.isError);
        within("an import's toast");
        EXPECT_EQ(studio.shown(), shown(step.shown, step.shownAsError)) << step.text.toStdString();
    }

    // An error kept: the toasts after it look like errors too; the import's text is gone.
    sinceKept.start();
    vm.showToast(books, true, kept);
    EXPECT_EQ(studio.shown(), shown(books, true));
    vm.showToast(QStringLiteral("Copied!"), false);
    within("a kept error");
    EXPECT_EQ(studio.shown(), shown(books + QStringLiteral(" Copied!"), true));

    // Toasts keep coming, so the banner stays, past the kept toast's time.
    QElapsedTimer sinceBooks;
    sinceBooks.start();
    bool cleared = false;
    QObject::connect(&vm, &ReadStudioViewModel::toastMessageChanged, studio.banner,
                     [&] { cleared = cleared || vm.toastMessageText().isEmpty(); });
    for (int tick = 0; sinceBooks.elapsed() <= std::chrono::milliseconds(toastTime).count() + 100; ++tick) {
        vm.showToast(QStringLiteral("Tick %1").arg(tick), false);
        QTest::qWait(20);
    }
    vm.showToast(QStringLiteral("Marked 3 read"), false);
    EXPECT_EQ(studio.shown(), shown(QStringLiteral("Marked 3 read"), false));
    EXPECT_FALSE(cleared) << "the banner went away between two toasts";
}
