// tavrel save: pages fetched from a loopback server and stored, in text and JSON, and the
// library's lock and failed writes on the way.
#include "TavrelCLITestSupport.h"

using namespace TavrelCLITestSupport;

namespace {

TEST_F(TavrelCLISave, NewPageInText)
{
    const CliResult result = runner.run({ "save", pageURL() });
    ASSERT_EQ(result.exitCode, 0) << result.err().toStdString();
    EXPECT_TRUE(result.err().isEmpty());

    const QList<ReadingItem> items = storedItems(runner);
    ASSERT_EQ(items.size(), 1);
    const ReadingItem& page = items.first();
    EXPECT_EQ(page.kind, ReadingSourceKind::webArticle);
    EXPECT_EQ(page.title, QStringLiteral("Keeping Bees in the City"));
    EXPECT_EQ(page.url, pageURL());
    EXPECT_GT(page.wordCount, 40);
    EXPECT_EQ(result.out(), QStringLiteral("Saved \"Keeping Bees in the City\" (%1 words) to Tavrel.\n").arg(page.wordCount));
    EXPECT_TRUE(QFileInfo::exists(runner.libraryFile(QStringLiteral(".bootstrapped"))));
    EXPECT_FALSE(QFileInfo::exists(runner.libraryFile(QStringLiteral("feeds.json"))));
    EXPECT_FALSE(QFileInfo::exists(runner.libraryFile(QStringLiteral("settings.json")))) << "settings are never touched";
}

// A page that writes its characters as HTML's named references: the tool prints and stores
// them as the characters they name, decoded once.
TEST_F(TavrelCLISave, NamedCharactersAreShownAsTheirCharacters)
{
    server.route("/cafe", LoopbackResponse::html(
                              "<html><head><title>Caf&eacute; in M&uuml;nchen &ndash; &frac12; &amp;eacute;</title></head>"
                              "<body><article><h1>Caf&eacute; in M&uuml;nchen</h1><p>The caf&eacute; costs &euro;5 at 20&deg; "
                              "&times;2, Zeit&shy;ungs&shy;artikel and &amp;eacute; are written as they should be read "
                              "by everyone who opens this page.</p></article></body></html>"));
    const QString title = QStringLiteral("Caf\u00E9 in M\u00FCnchen \u2013 \u00BD &eacute;");
    const CliResult result = runner.run({ "save", pageURL(QStringLiteral("/cafe")) });
    ASSERT_EQ(result.exitCode, 0) << result.err().toStdString();
    const QList<ReadingItem> items = storedItems(runner);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.first().title, title);
    EXPECT_EQ(result.out(), QStringLiteral("Saved \"%1\" (%2 words) to Tavrel.\n").arg(title).arg(items.first().wordCount));
    EXPECT_TRUE(items.first().excerpt.startsWith(QStringLiteral("The caf\u00E9 costs \u20AC5 at 20\u00B0 \u00D72, "
                                                                "Zeit\u00ADungs\u00ADartikel and &eacute; are")))
        << items.first().excerpt.toStdString();
    const CliResult list = runner.run({ "list" });
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_TRUE(list.out().startsWith(QStringLiteral("[ ] ") + title)) << list.out().toStdString();
}

TEST_F(TavrelCLISave, JsonRecordKeyByKey)
{
    const CliResult result = runner.run({ "save", pageURL(), "--json" });
    ASSERT_EQ(result.exitCode, 0) << result.out().toStdString();
    EXPECT_TRUE(result.err().isEmpty());
    ASSERT_TRUE(result.isSingleJsonLine());
    EXPECT_TRUE(result.out().contains(QStringLiteral("\"url\":\"http:\\/\\/127.0.0.1:")));

    const QJsonObject record = result.json();
    EXPECT_EQ(keysOf(record), (QStringList { "estimatedMinutes", "id", "ok", "summary", "title", "url", "wordCount" }));
    const ReadingItem page = storedItems(runner).value(0);
    EXPECT_EQ(record.value("ok"), QJsonValue(true));
    EXPECT_EQ(record.value("id").toString(), PlimTextUtils::uuidString(page.id));
    EXPECT_EQ(record.value("title").toString(), page.title);
    EXPECT_EQ(record.value("url").toString(), pageURL());
    EXPECT_EQ(record.value("wordCount").toInteger(), page.wordCount);
    EXPECT_EQ(record.value("estimatedMinutes").toInteger(), page.estimatedMinutes);
    EXPECT_GE(page.estimatedMinutes, 1);
    EXPECT_EQ(record.value("summary").toString(),
              QStringLiteral("Saved \"Keeping Bees in the City\" (%1 words) to Tavrel.").arg(page.wordCount));
}

TEST_F(TavrelCLISave, SavingAgainReplacesInPlaceAndKeepsIdentityAndStar)
{
    ReadingItem before = makeItem(QStringLiteral("Newer"), QStringLiteral("Feed"), false, 10, QStringLiteral("https://n.example/1"));
    ReadingItem stale = makeItem(QStringLiteral("Old copy"), QStringLiteral("127.0.0.1"), true, 3, pageURL());
    stale.kind = ReadingSourceKind::webArticle;
    stale.isStarred = true;
    stale.tags = QStringList { "bees" };
    ReadingItem after = makeItem(QStringLiteral("Older"), QStringLiteral("Feed"), false, 10, QStringLiteral("https://n.example/2"));
    seedItems(runner, { before, stale, after });

    const CliResult result = runner.run({ "save", pageURL(), "--json" });
    ASSERT_EQ(result.exitCode, 0) << result.out().toStdString();
    const QList<ReadingItem> items = storedItems(runner);
    ASSERT_EQ(items.size(), 3) << "replaced, not added";
    EXPECT_EQ(items.at(0).id, before.id);
    EXPECT_EQ(items.at(2).id, after.id);
    const ReadingItem& page = items.at(1);
    EXPECT_EQ(page.title, QStringLiteral("Keeping Bees in the City"));
    EXPECT_EQ(page.id, stale.id) << "highlights stay attached to the same item";
    EXPECT_TRUE(page.isStarred);
    EXPECT_EQ(page.tags, QStringList { "bees" });
    EXPECT_FALSE(page.isRead) << "a fresh copy is unread";
    EXPECT_EQ(result.json().value("id").toString(), PlimTextUtils::uuidString(stale.id));

    // A second save of the same page changes nothing in shape.
    ASSERT_EQ(runner.run({ "save", pageURL() }).exitCode, 0);
    EXPECT_EQ(storedItems(runner).size(), 3);
    EXPECT_EQ(storedItems(runner).at(1).id, stale.id);
}

TEST_F(TavrelCLISave, FeedArticleWithTheSameAddressIsNotTurnedIntoAWebPage)
{
    ReadingItem feedItem = makeItem(QStringLiteral("From a feed"), QStringLiteral("Feed"), true, 10, pageURL(), QStringLiteral("feed-guid"));
    feedItem.feedID = QUuid::createUuid();
    seedItems(runner, { feedItem });
    ASSERT_EQ(runner.run({ "save", pageURL() }).exitCode, 0);
    const QList<ReadingItem> items = storedItems(runner);
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items.at(0).kind, ReadingSourceKind::webArticle);
    EXPECT_EQ(items.at(1), feedItem);
}

TEST_F(TavrelCLISave, TitleOptionAndArgumentOrder)
{
    // The option never replaces the page's own title; it may stand before the URL, and the
    // suite's command bus passes the address after "--".
    for (const QStringList& arguments : QList<QStringList> {
             { "save", pageURL(), "--title", "Mine" },
             { "save", "--title", "Mine", pageURL() },
             { "save", "--json", "--title", "Mine", "--", pageURL() },
             { "save", pageURL(), "--title" },
         }) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const CliResult result = runner.run(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.err().toStdString() << result.out().toStdString();
        EXPECT_EQ(storedItems(runner).value(0).title, QStringLiteral("Keeping Bees in the City"));
    }
    EXPECT_EQ(storedItems(runner).size(), 1);
}

TEST_F(TavrelCLISave, TitleOptionNamesAPageWithoutATitle)
{
    server.route("/untitled", LoopbackResponse::html("<html><head><title>  </title></head><body><p>Honey is harvested "
                                                     "in late summer, when the frames are capped.</p></body></html>"));
    const CliResult named = runner.run({ "save", pageURL(QStringLiteral("/untitled")), "--title", "Harvest notes", "--json" });
    ASSERT_EQ(named.exitCode, 0) << named.out().toStdString();
    EXPECT_EQ(named.json().value("title").toString(), QStringLiteral("Harvest notes"));
    EXPECT_EQ(storedItems(runner).value(0).title, QStringLiteral("Harvest notes"));

    // Without the option (or with a blank one) the host stands in, as before.
    ASSERT_EQ(runner.run({ "save", pageURL(QStringLiteral("/untitled")), "--title", " " }).exitCode, 0);
    EXPECT_EQ(storedItems(runner).value(0).title, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(storedItems(runner).size(), 1);
}

TEST_F(TavrelCLISave, BodiesThatAreNotTextAreRefused)
{
    QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    for (int i = 0; i < 2000; ++i) {
        png.append(char(i * 37 % 256));
    }
    const QByteArray compressed = LoopbackHttpServer::gzip(fixture(QStringLiteral("article.html")));
    server.route("/image", LoopbackResponse::html(png, "image/png"));
    server.route("/image-as-html", LoopbackResponse::html(png));
    server.route("/undecoded", LoopbackResponse::html(compressed));
    server.route("/pdf", LoopbackResponse::html("%PDF-1.7 hello", "application/pdf"));

    const QString binary = QStringLiteral("This page holds binary data, not text; it cannot be saved as an article.");
    struct Case {
        QString path;
        QString message;
    };
    const QList<Case> cases {
        { QStringLiteral("/image"),
          QStringLiteral("This address does not lead to a text page (image/png); it cannot be saved as an article.") },
        { QStringLiteral("/pdf"),
          QStringLiteral("This address does not lead to a text page (application/pdf); it cannot be saved as an article.") },
        { QStringLiteral("/image-as-html"), binary },
        { QStringLiteral("/undecoded"), binary },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.path.toStdString());
        const CliResult text = runner.run({ "save", pageURL(testCase.path) });
        EXPECT_EQ(text.exitCode, 1);
        EXPECT_EQ(text.err(), QStringLiteral("Error: ") + testCase.message + QLatin1Char('\n'));
        expectJsonError(runner.run({ "save", pageURL(testCase.path), "--json" }), testCase.message, 1);
    }
    EXPECT_FALSE(QFileInfo::exists(runner.libraryFile(QStringLiteral("library-items.json"))));
}

TEST_F(TavrelCLISave, RuntimeFailuresExitWithOne)
{
    struct Case {
        QString url;
        QString message;
    };
    const QList<Case> cases {
        { pageURL(QStringLiteral("/missing")), QStringLiteral("Server returned HTTP 404.") },
        { pageURL(QStringLiteral("/blank")), QStringLiteral("Could not extract readable text from this page.") },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.url.toStdString());
        const CliResult text = runner.run({ "save", testCase.url });
        EXPECT_EQ(text.exitCode, 1);
        EXPECT_TRUE(text.out().isEmpty());
        EXPECT_EQ(text.err(), QStringLiteral("Error: ") + testCase.message + QLatin1Char('\n'));
        expectJsonError(runner.run({ "save", testCase.url, "--json" }), testCase.message, 1);
    }
    // Nobody listening: a transport error, still status 1 with one line of text.
    const RefusingPort nobody;
    const CliResult refused = runner.run({ "save", nobody.url(QStringLiteral("/x")).toString() });
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err().startsWith(QStringLiteral("Error: "))) << refused.err().toStdString();
    EXPECT_EQ(refused.err().count(QLatin1Char('\n')), 1);
    EXPECT_FALSE(QFileInfo::exists(runner.libraryFile(QStringLiteral("library-items.json")))) << "nothing written on failure";
}

TEST_F(TavrelCLISave, UnwritableLibraryIsReportedNotClaimed)
{
    // A symlink to nothing where the item file should be: it cannot be read, so it is
    // never replaced, and the message says why.
    QDir().mkpath(runner.libraryDirectory());
    const QString itemsPath = runner.libraryFile(QStringLiteral("library-items.json"));
    ASSERT_TRUE(QFile::link(runner.libraryFile(QStringLiteral("gone/items.json")), itemsPath));
    const QString message = QStringLiteral("Failed to persist saved article to Tavrel library (%1 cannot be read: No "
                                           "such file or directory).").arg(itemsPath);
    const CliResult text = runner.run({ "save", pageURL() });
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_EQ(text.err(), QStringLiteral("Error: ") + message + QLatin1Char('\n'));
    EXPECT_TRUE(text.out().isEmpty());
    expectJsonError(runner.run({ "save", pageURL(), "--json" }), message, 1);

    // A file where the library folder should be.
    QFile::remove(itemsPath);
    QDir(runner.libraryDirectory()).removeRecursively();
    QFile occupied(runner.libraryDirectory());
    ASSERT_TRUE(occupied.open(QIODevice::WriteOnly));
    occupied.close();
    const CliResult blocked = runner.run({ "save", pageURL() });
    EXPECT_EQ(blocked.exitCode, 1);
    EXPECT_EQ(blocked.err(), QStringLiteral("Error: Failed to persist saved article to Tavrel library (%1: Not a "
                                            "directory).\n").arg(runner.libraryDirectory()));
}

TEST_F(TavrelCLISave, AFailedWriteNamesTheSystemsReason)
{
    // A file size limit makes the write of the item file itself fail, as a full disk would:
    // the system answers "File too large" whether the tool starts with SIGXFSZ ignored or,
    // as it usually does, with the signal's default action (which would kill it silently).
    std::signal(SIGXFSZ, SIG_DFL); // what the child inherits unless the case ignores it
    for (const char* setup : { "trap '' XFSZ; ", "" }) {
        const CliResult result = runner.runProgram(
            QStringLiteral("/bin/sh"),
            { QStringLiteral("-c"), QStringLiteral("ulimit -f 2; %1exec \"$0\" \"$@\"").arg(QLatin1String(setup)),
              CliRunner::programPath(), QStringLiteral("save"), pageURL() });
        EXPECT_FALSE(result.crashed) << setup;
        EXPECT_EQ(result.exitCode, 1) << setup;
        EXPECT_TRUE(result.out().isEmpty());
        EXPECT_EQ(result.err(), QStringLiteral("Error: Failed to persist saved article to Tavrel library (%1: File too "
                                               "large).\n").arg(runner.libraryFile(QStringLiteral("library-items.json"))))
            << setup;
        EXPECT_FALSE(QFileInfo::exists(runner.libraryFile(QStringLiteral("library-items.json"))));
    }
}

TEST_F(TavrelCLISave, WaitsForTheLibraryLockAndKeepsTheOtherWritersChange)
{
    // Another program (the desktop application) holds the library lock while it rewrites
    // the item file; the tool must wait and merge into what that writer left.
    QDir().mkpath(runner.libraryDirectory());
    QLockFile lock(runner.libraryFile(QStringLiteral(".library.lock")));
    ASSERT_TRUE(lock.tryLock(1000));

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), runner.dataHome());
    environment.insert(QStringLiteral("HOME"), runner.home());
    environment.remove(QStringLiteral("DISPLAY"));
    process.setProcessEnvironment(environment);
    ProgramEnd::Watch watch;
    watch.start(process, CliRunner::programPath(), { "save", pageURL(), "--json" });
    ASSERT_TRUE(process.waitForStarted(10000));
    ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(30))) << "the page is fetched before the lock is needed";
    EXPECT_FALSE(process.waitForFinished(300)) << "the tool must not write while another program holds the lock";

    const ReadingItem fromApp = makeItem(QStringLiteral("Written by the app"), QStringLiteral("App"), false, 7,
                                         QStringLiteral("https://app.example/1"));
    {
        const auto encoded = ReadLibraryStore::encodeItems({ fromApp });
        ASSERT_TRUE(encoded.has_value());
        QFile file(runner.libraryFile(QStringLiteral("library-items.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(*encoded);
    }
    lock.unlock();

    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(watch.status(process), 0) << process.readAllStandardOutput().toStdString();
    const QList<ReadingItem> items = storedItems(runner);
    EXPECT_EQ(titlesOf(items), (QStringList { "Keeping Bees in the City", "Written by the app" }));
}

TEST_F(TavrelCLISave, AFileThatCanNeverBeTheLockIsSetAsideAndThePageSaved)
{
    // 64 MB where the lock file goes: taken for a lock, it would be read whole at every try
    // for the minute the lock is waited for, and the page lost at the end.
    QDir().mkpath(runner.libraryDirectory());
    const QString lockPath = runner.libraryFile(QStringLiteral(".library.lock"));
    {
        QFile lock(lockPath);
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly) && lock.resize(qint64(64) << 20));
    }

    const CliResult result = runner.run({ "save", pageURL() }, 45000);
    EXPECT_FALSE(result.timedOut);
    ASSERT_EQ(result.exitCode, 0) << result.err().toStdString();
    EXPECT_EQ(titlesOf(storedItems(runner)), QStringList { QStringLiteral("Keeping Bees in the City") });
    const QStringList copies = QDir(runner.libraryDirectory())
                                   .entryList({ QStringLiteral(".library.lock.corrupt-*") }, QDir::Files | QDir::Hidden);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(QFileInfo(runner.libraryFile(copies[0])).size(), qint64(64) << 20) << "kept as it was";
    EXPECT_FALSE(QFileInfo::exists(lockPath)) << "released";
}

// Counts the opens of one file, by any process (inotify).
class FileOpens {
public:
    explicit FileOpens(const QString& path) : m_descriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // Its closes too, so that two opens in a row never merge into one event.
        m_watching = m_descriptor >= 0
            && ::inotify_add_watch(m_descriptor, QFile::encodeName(path).constData(), IN_OPEN | IN_CLOSE_NOWRITE | IN_CLOSE_WRITE) >= 0;
    }
    ~FileOpens()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    FileOpens(const FileOpens&) = delete;
    FileOpens& operator=(const FileOpens&) = delete;

    // Whether it was opened `count` times since the watch began, within `wait`.
    bool waitFor(int count, std::chrono::milliseconds wait)
    {
        const QDeadlineTimer deadline(wait);
        while (m_watching && m_opens < count && !deadline.hasExpired()) {
            struct pollfd ready { m_descriptor, POLLIN, 0 };
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            alignas(struct inotify_event) char events[4096];
            const ssize_t length = ::read(m_descriptor, events, sizeof events);
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
                m_opens += (event->mask & IN_OPEN) ? 1 : 0;
                at += ssize_t(sizeof(struct inotify_event) + event->len);
            }
        }
        return m_opens >= count;
    }

private:
    int m_descriptor;
    bool m_watching = false;
    int m_opens = 0;
};

TEST_F(TavrelCLISave, AHeldLockFarLargerThanAnyLockIsNeverReadWhole)
{
    // Another program holds (flock) a lock file grown to 22 MB, which therefore stays where it
    // is: the tool waits for it reading no more of it than a lock file holds (QLockFile would
    // read it whole at every try), and once the holder has gone sets it aside and saves.
    QDir().mkpath(runner.libraryDirectory());
    const QString lockPath = runner.libraryFile(QStringLiteral(".library.lock"));
    ASSERT_TRUE(LeftLocks::plantOversized(lockPath, {}));
    auto holder = std::make_unique<LeftLocks::RunningProgram>(QStringLiteral("Tavrel"), QString(), LeftLocks::StartedBy::path, lockPath);
    ASSERT_NE(holder->pid(), 0);
    // Its last line runs on to the end: QLockFile reads each line to its end.
    ASSERT_TRUE(LeftLocks::plantOversized(lockPath, LeftLocks::lines(holder->pid(), "Tavrel").chopped(1)));
    FileOpens opens(lockPath);

    // This process's count takes in the tool's once it has been waited for.
    const auto before = ProcessIo::bytesRead(ProcessIo::Of::thisProcess);
    ASSERT_TRUE(before.has_value()) << "no /proc/self/io";
    const std::unique_ptr<CliRun> run = runner.start({ "save", pageURL() });
    ASSERT_TRUE(run);
    // Each try is made after a look at the lock's path, which opens it: a third look follows
    // the second try, a fourth the third.
    ASSERT_TRUE(opens.waitFor(4, std::chrono::seconds(60))) << "the tool does not try the lock";
    holder.reset();
    const CliResult result = run->wait(60000);
    const qint64 read = *ProcessIo::bytesRead(ProcessIo::Of::thisProcess) - *before;

    ASSERT_EQ(result.exitCode, 0) << result.err().toStdString();
    EXPECT_EQ(titlesOf(storedItems(runner)), QStringList { QStringLiteral("Keeping Bees in the City") });
    const QStringList copies = QDir(runner.libraryDirectory())
                                   .entryList({ QStringLiteral(".library.lock.corrupt-*") }, QDir::Files | QDir::Hidden);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(QFileInfo(runner.libraryFile(copies[0])).size(), LeftLocks::oversizedBytes) << "kept as it was";
    EXPECT_LT(read, qint64(8) << 20) << "bytes read by the tool and this test";
}

} // namespace
