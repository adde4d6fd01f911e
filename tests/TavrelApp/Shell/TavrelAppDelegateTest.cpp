// The application delegate over the real view model: launching, routing of links and
// files, outside commands waiting in their sheet, start-up in the tray, termination.
#include "MenuBarReadController.h"
#include "ReadStudioWindowController.h"
#include "StudioSampleLibrary.h"
#include "TavrelAppDelegate.h"
#include "UITestHelpers.h"

#include <QFile>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {

struct Launched {
    explicit Launched(bool withContents = true) : session(withContents), delegate(session.viewModel())
    {
        // Without a tray a closed window ends the application: counted, not done.
        delegate.onQuit = [this] { ++quits; };
    }
    void launch() { delegate.applicationDidFinishLaunching(); }
    ReadStudioViewModel& viewModel() { return session.viewModel(); }
    ReadStudioWindow* window() { return delegate.studioWindowController()->window(); }
    bool windowShown() { return window() && window()->isVisible(); }

    StudioSampleSession session;
    TavrelAppDelegate delegate;
    int quits = 0;
};

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

TEST(TavrelAppDelegate, LaunchingCreatesTheControllersOpensTheWindowAndQuitsOnCloseOnlyWithoutATray)
{
    Launched app;
    EXPECT_EQ(app.delegate.studioWindowController(), nullptr);
    app.delegate.openStudioWindow(); // before launching: nothing to open
    app.launch();
    ASSERT_NE(app.delegate.studioWindowController(), nullptr);
    ASSERT_NE(app.delegate.menuBarController(), nullptr);
    EXPECT_TRUE(app.windowShown());
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
    // The offscreen platform has no tray: a closed window could only come back through a
    // new launch, so closing it ends the application.
    ASSERT_FALSE(app.delegate.menuBarController()->hasTrayIcon());
    app.window()->close();
    EXPECT_TRUE(UITestHelpers::waitFor([&] { return app.quits == 1; }));
    EXPECT_FALSE(app.windowShown());
    // The view model's request to open the studio reaches the window.
    app.viewModel().resumeLastRead();
    EXPECT_TRUE(app.windowShown());
    // A second launch (a reopen) brings it back too.
    app.window()->close();
    EXPECT_TRUE(app.delegate.applicationShouldHandleReopen(false));
    EXPECT_TRUE(app.windowShown());
}

TEST(TavrelAppDelegate, StartInTrayOnlyOpensNoWindowUnlessThereIsNoTray)
{
    Launched app;
    app.viewModel().updateSettings([](ReadAppSettings& settings) { settings.startInMenuBarOnly = true; });
    app.launch();
    // The offscreen platform has no tray: without one the window is the only way in, so it opens.
    ASSERT_FALSE(app.delegate.menuBarController()->hasTrayIcon());
    EXPECT_TRUE(app.windowShown());
}

TEST(TavrelAppDelegate, LinkCommandsWaitInTheirPrefilledSheetAndFetchNothing)
{
    const struct {
        const char* url;
        bool saveSheet;
        bool feedSheet;
    } cases[] = {
        { "tavrel://save?url=https%3A%2F%2Fexample.org%2Fpage", true, false },
        { "tavrel://subscribe?url=https%3A%2F%2Fexample.org%2Ffeed.xml", false, true },
        { "tavrel://frobnicate?url=https%3A%2F%2Fexample.org%2F", false, false }, // unknown: ignored
    };
    for (const auto& c : cases) {
        Launched app;
        app.launch();
        app.window()->close();
        app.delegate.openURLs({ QUrl(QString::fromLatin1(c.url)) });
        EXPECT_EQ(app.viewModel().showSaveURLSheet(), c.saveSheet) << c.url;
        EXPECT_EQ(app.viewModel().showAddFeedSheet(), c.feedSheet) << c.url;
        EXPECT_EQ(app.viewModel().pendingConfirmation().has_value(), c.saveSheet || c.feedSheet) << c.url;
        EXPECT_EQ(app.windowShown(), c.saveSheet || c.feedSheet) << c.url;
        EXPECT_TRUE(app.session.fakes().articles->calls.isEmpty());
        EXPECT_TRUE(app.session.fakes().feedSync->subscribeCalls.isEmpty());
        EXPECT_FALSE(app.viewModel().toastMessage()) << c.url;
        // Confirming fetches.
        app.viewModel().confirmPendingRequest();
        EXPECT_EQ(app.session.fakes().articles->calls.size(), c.saveSheet ? 1 : 0);
        EXPECT_EQ(app.session.fakes().feedSync->subscribeCalls.size(), c.feedSheet ? 1 : 0);
    }
}

TEST(TavrelAppDelegate, SuiteCommandOpensTheWindowWithTheSaveSheet)
{
    Launched app;
    app.launch();
    app.window()->close();
    PlimSuiteCommandEnvelope envelope(QUuid::createUuid(), QDateTime::currentDateTimeUtc(), PlimSuiteApp::sornet,
                                      PlimSuiteApp::tavrel, PlimSuiteCommandKind::tavrelSaveURL);
    envelope.payload = QStringLiteral("https://example.org/from-a-peer");
    app.viewModel().handleSuiteCommand(envelope);
    EXPECT_TRUE(app.windowShown());
    EXPECT_TRUE(app.viewModel().showSaveURLSheet());
    ASSERT_TRUE(app.viewModel().pendingConfirmation());
    EXPECT_EQ(app.viewModel().pendingConfirmation()->url, QStringLiteral("https://example.org/from-a-peer"));
    EXPECT_TRUE(app.session.fakes().articles->calls.isEmpty());
}

TEST(TavrelAppDelegate, OpenedFilesBooksTogetherOPMLAtOnceOthersIgnored)
{
    Launched app(false);
    app.launch();
    const QString dir = app.session.folder();
    const QString book = dir + QStringLiteral("/First.EPUB");
    const QString comic = dir + QStringLiteral("/Second.cbz");
    const QString opml = dir + QStringLiteral("/feeds.opml");
    const QString text = dir + QStringLiteral("/notes.txt");
    ASSERT_TRUE(StudioSampleLibrary::writeSampleEPUB(book));
    ASSERT_TRUE(StudioSampleLibrary::writeSampleCBZ(comic));
    ASSERT_TRUE(writeFile(opml, R"(<?xml version="1.0"?><opml version="2.0"><head><title>t</title></head><body>
        <outline text="Example" title="Example" type="rss" xmlUrl="https://example.org/feed.xml"/></body></opml>)"));
    ASSERT_TRUE(writeFile(text, "hello"));
    app.window()->close();
    app.delegate.openURLs({ QUrl::fromLocalFile(book), QUrl::fromLocalFile(opml), QUrl::fromLocalFile(text),
                            QUrl::fromLocalFile(comic) });
    EXPECT_TRUE(app.windowShown());
    ASSERT_EQ(app.session.fakes().books->calls.size(), 1);
    EXPECT_EQ(app.session.fakes().books->calls[0].paths, (QStringList { book, comic }));
    EXPECT_TRUE(UITestHelpers::waitFor([&] { return app.viewModel().feeds().size() == 1; }));
    EXPECT_EQ(app.viewModel().feeds().first().feedURL, QStringLiteral("https://example.org/feed.xml"));
}

TEST(TavrelAppDelegate, LinksHandedOverBeforeLaunchingAreRoutedOnceLaunched)
{
    Launched app;
    app.delegate.setLaunchURLs({ QUrl(QStringLiteral("tavrel://subscribe?url=https%3A%2F%2Fexample.org%2Ffeed")) });
    app.launch();
    EXPECT_TRUE(app.viewModel().showAddFeedSheet());
    ASSERT_TRUE(app.viewModel().pendingConfirmation());
    EXPECT_EQ(app.viewModel().pendingConfirmation()->url, QStringLiteral("https://example.org/feed"));
}

TEST(TavrelAppDelegate, TerminationClearsTheTileRemovesTheTrayAndKeepsTheFrame)
{
    Launched app;
    app.launch();
    const QRect frame = app.window()->geometry();
    app.delegate.applicationWillTerminate();
    // Removed on the library's I/O thread, after any tile written before.
    EXPECT_TRUE(UITestHelpers::waitFor([&] { return app.session.fakes().tile->clears() >= 1; }));
    EXPECT_TRUE(app.delegate.menuBarController()->isTornDown());
    EXPECT_EQ(ReadStudioWindowController::savedFrame(), std::optional<QRect>(frame));
    app.delegate.applicationWillTerminate(); // twice is harmless
}

// The quit's line about the settings file: the preferences the reader set, named as the
// Settings window names them, the others the reader set counted (the AI key store's own
// bookkeeping never), and why they were not saved in the reader's words: the program that
// holds the file, or the file with the reason it could not be written (its disk full, its
// folder not writable, or the file itself one that cannot be replaced).
TEST(TavrelAppDelegate, TheQuitsLineAboutTheSettingsFileSaysWhyInTheReadersWords)
{
    using Failure = PlimPaths::UserDefaultsFailure;
    const QString path = QStringLiteral("/home/reader/.config/Korvahn/Tavrel.conf");
    const QString language = QStringLiteral("com.korvahn.preferredLanguage");
    const QString frame = QString::fromLatin1(ReadStudioWindowController::frameAutosaveName);
    const QStringList bookkeeping { QStringLiteral("com.korvahn.aiKeyChosenHost.com.korvahn.tavrel.api-key-openAI"),
                                    QStringLiteral("com.korvahn.aiKeysMovedFromHosts.com.korvahn.tavrel") };
    struct Case {
        const char* what;
        QStringList keys;
        QString holder;
        std::optional<Failure> failure;
        PlimLanguage language;
        QString line;
    };
    const QList<Case> cases {
        { "full disk", { language }, {}, Failure::full, PlimLanguage::en,
          QStringLiteral("Tavrel's settings file %1 could not be written because the disk is full, so these were not saved: Interface Language").arg(path) },
        { "full disk, Turkish", { language, frame }, {}, Failure::full, PlimLanguage::tr,
          QStringLiteral("Tavrel'in ayar dosyası %1 disk dolu olduğu için yazılamadı; bu yüzden şunlar kaydedilmedi: Arayüz Dili, pencerenin boyutu ve yeri").arg(path) },
        { "folder not writable", { frame, language }, {}, Failure::notWritable, PlimLanguage::en,
          QStringLiteral("Tavrel's settings file %1 could not be written because the settings folder cannot be written, so these were not "
                         "saved: Interface Language, the window's size and place")
              .arg(path) },
        { "folder not writable, Turkish", { language }, {}, Failure::notWritable, PlimLanguage::tr,
          QStringLiteral("Tavrel'in ayar dosyası %1 ayar klasörüne yazılamadığı için yazılamadı; bu yüzden şunlar kaydedilmedi: Arayüz Dili").arg(path) },
        { "file read-only or locked by the system", { language, frame }, {}, Failure::notReplaceable, PlimLanguage::en,
          QStringLiteral("Tavrel's settings file %1 cannot be replaced because it is read-only or locked by the system, so these were "
                         "not saved: Interface Language, the window's size and place")
              .arg(path) },
        { "file read-only or locked by the system, Turkish", { language }, {}, Failure::notReplaceable, PlimLanguage::tr,
          QStringLiteral("Tavrel'in ayar dosyası %1 salt okunur ya da sistem tarafından kilitli olduğu için değiştirilemiyor; bu yüzden "
                         "şunlar kaydedilmedi: Arayüz Dili")
              .arg(path) },
        { "no reason found", { language }, {}, Failure::unknown, PlimLanguage::en,
          QStringLiteral("Tavrel's settings file %1 could not be written, so these were not saved: Interface Language").arg(path) },
        { "held, with bookkeeping and two other settings", bookkeeping + QStringList { language, QStringLiteral("a"), QStringLiteral("b") },
          QStringLiteral("process 7 (Tavrel) of user root"), std::nullopt, PlimLanguage::en,
          QStringLiteral("Another program holds Tavrel's settings file (process 7 (Tavrel) of user root), so these were not saved: "
                         "Interface Language, 2 other settings") },
        { "held, one other setting", bookkeeping + QStringList { QStringLiteral("a") }, QStringLiteral("process 7"), Failure::full,
          PlimLanguage::en, QStringLiteral("Another program holds Tavrel's settings file (process 7), so these were not saved: 1 other setting") },
        { "bookkeeping alone: nothing the reader set", bookkeeping, {}, Failure::full, PlimLanguage::en, QString() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TavrelAppDelegate::unsavedSettingsFileLine(c.keys, path, c.holder, c.failure, c.language), c.line);
    }
}

// A change another program's later value stood over is said apart, in the reader's words:
// that program's value was kept, the reader's change not saved.
TEST(TavrelAppDelegate, TheQuitsLineAboutSettingsAnotherProgramWroteSinceKeepsTheirValue)
{
    const QString path = QStringLiteral("/home/reader/.config/Korvahn/Tavrel.conf");
    const QString language = QStringLiteral("com.korvahn.preferredLanguage");
    const QString bookkeeping = QStringLiteral("com.korvahn.aiKeyChosenHost.com.korvahn.tavrel.api-key-openAI");
    struct Case {
        const char* what;
        QStringList keys;
        PlimLanguage language;
        QString line;
    };
    const QList<Case> cases {
        { "English", { language, QStringLiteral("a") }, PlimLanguage::en,
          QStringLiteral("Another program wrote these to Tavrel's settings file %1 after they were changed here, so its values were "
                         "kept and these changes were not saved: Interface Language, 1 other setting")
              .arg(path) },
        { "Turkish", { language }, PlimLanguage::tr,
          QStringLiteral("Başka bir program, bunlar burada değiştirildikten sonra Tavrel'in ayar dosyasına (%1) yazdı; bu yüzden onun "
                         "değerleri korundu ve şu değişiklikler kaydedilmedi: Arayüz Dili")
              .arg(path) },
        { "bookkeeping alone", { bookkeeping }, PlimLanguage::en, QString() },
        { "none", {}, PlimLanguage::en, QString() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TavrelAppDelegate::overwrittenSettingsLine(c.keys, path, c.language), c.line);
    }
}
