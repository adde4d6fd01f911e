// What the studio view model writes to the log of text from outside: tavrel:// links, the
// errors and titles their fetches bring back, a failed sync's feed and error, and the
// program a lock file names as the library's holder. Each name goes in harmless and cut, so
// the log file holds no raw control or direction character and no line of unbounded length.

#include "PlimAppLogger.h"
#include "PlimTextUtils.h"
#include "ReadStudioViewModelTestFixture.h"
#include "ReadURLCommand.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// A character the log must not hold as it is: a control character or direction mark, or an
// invisible format character (zero-width space, byte-order mark) but for the joiners.
bool isUnshowable(char32_t c)
{
    if (c < 0x20 || (c <= 0xFFFF && PlimTextUtils::isControlOrDirectionMark(char16_t(c))) || c == 0x061C || c == 0x200E
        || c == 0x200F)
        return true;
    return c != 0x200C && c != 0x200D && QChar::category(c) == QChar::Other_Format;
}

QString firstUnshowable(const QString& text)
{
    for (const char32_t c : text.toUcs4())
        if (isUnshowable(c))
            return QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
    return {};
}

} // namespace

TEST_F(StudioTest, TheLogNamesHostileLinksAndTheirFetchesHarmlessly)
{
    // An address that reads backwards after the override, carries a raw C1 control
    // sequence introducer, a zero-width space and a byte-order mark, and runs on for
    // 30,000 characters (just under the longest address the program takes).
    const QString address = QStringLiteral("https://feeds.example/holiday") + QChar(0x202E) + QStringLiteral("gnp.exe?q=")
        + QChar(0x009B) + QStringLiteral("2J") + QChar(0x200B) + QChar(0xFEFF) + QString(30000, u'a');
    const QString title = QStringLiteral("Harbour ") + QChar(0x202E) + QStringLiteral("sweN") + QChar(0x009B) + QChar(0x200B)
        + QChar(0xFEFF) + QString(60000, u'b');
    const auto link = [&](const char* verb) {
        return QUrl(QStringLiteral("tavrel://%1?url=").arg(QLatin1String(verb))
                        + QString::fromLatin1(QUrl::toPercentEncoding(address)),
                    QUrl::StrictMode);
    };
    seed({}, {});
    startModel([](StudioServices& services) {
        // A save waiting for the lock is told soon; it waits long enough to be told.
        services.durations.libraryLockNotice = std::chrono::milliseconds(100);
        services.durations.libraryLockWait = std::chrono::milliseconds(120000);
    });
    settle();
    QStringList errorToasts;
    QObject::connect(vm.get(), &ReadStudioViewModel::toastMessageChanged, vm.get(), [&] {
        if (vm->toastMessage() && vm->toastIsError())
            errorToasts << *vm->toastMessage();
    });
    const QString logFile = vm->logger().currentLogFile();
    const qint64 before = QFileInfo(logFile).size();

    // A subscription and an article asked for by links, each failing with an error that
    // names the address.
    const std::optional<ReadURLCommand> subscribe = ReadURLCommand::parse(link("subscribe"));
    ASSERT_TRUE(subscribe);
    vm->handleURLCommand(*subscribe);
    vm->confirmPendingRequest();
    ASSERT_EQ(fakes.feedSync->subscribeCalls.size(), 1);
    fakes.feedSync->subscribeCalls[0].pending.complete(
        std::unexpected(QStringLiteral("Could not reach ") + address + QStringLiteral(": connection refused")));
    const std::optional<ReadURLCommand> save = ReadURLCommand::parse(link("save"));
    ASSERT_TRUE(save);
    vm->handleURLCommand(*save);
    vm->confirmPendingRequest();
    ASSERT_EQ(fakes.articles->calls.size(), 1);
    fakes.articles->calls[0].pending.complete(
        std::unexpected(QStringLiteral("The page at ") + address + QStringLiteral(" answered 404")));
    // A feed and an article whose titles are hostile.
    vm->addFeed(QStringLiteral("https://feeds.example/harbour.xml"), {});
    ASSERT_EQ(fakes.feedSync->subscribeCalls.size(), 2);
    FeedSubscription feed = makeFeed(QStringLiteral("harbour"));
    feed.title = title;
    fakes.feedSync->subscribeCalls[1].pending.complete(std::pair { feed, QList<ReadingItem>() });
    vm->saveWebURL(QStringLiteral("https://news.example/harbour"), false);
    ASSERT_EQ(fakes.articles->calls.size(), 2);
    ReadingItem article = makeItem(title, std::nullopt, QStringLiteral("https://news.example/harbour"));
    article.kind = ReadingSourceKind::webArticle;
    fakes.articles->calls[1].pending.complete(article);
    ASSERT_TRUE(waitFor([&] { return vm->feeds().size() == 1 && vm->items().size() == 1; }));
    settle();

    // A sync of that feed failing with an error that names the address.
    const qsizetype syncsBefore = fakes.feedSync->syncAllCalls.size();
    vm->refreshAllFeeds(true);
    ASSERT_EQ(fakes.feedSync->syncAllCalls.size(), syncsBefore + 1);
    FeedSyncResult failed;
    failed.feedID = vm->feeds().first().id;
    failed.feedTitle = vm->feeds().first().title;
    failed.errorMessage = QStringLiteral("Could not reach ") + address + QStringLiteral(": timed out");
    failed.syncedAt = QDateTime::currentDateTimeUtc();
    fakes.feedSync->syncAllCalls.last().pending.complete({ failed });
    ASSERT_TRUE(waitFor([&] { return !vm->isSyncingFeeds(); }));

    // A lock file of a program on another machine, naming a hostile program and machine, holds
    // the library while a change is saved; the save goes through once the file is gone.
    const QByteArray hostileName = (QStringLiteral("Harbour") + QChar(0x202E) + QStringLiteral("gnp.exe") + QChar(0x009B)
                                    + QChar(0x200B) + QChar(0xFEFF) + QString(1500, u'c'))
                                       .toUtf8();
    const QByteArray hostileHost
        = (QStringLiteral("dock") + QChar(0x202E) + QChar(0x009B) + QChar(0x200B) + QString(1500, u'd')).toUtf8();
    const QString lockPath = dir.filePath(QStringLiteral(".library.lock"));
    {
        QFile lock(lockPath);
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        ASSERT_GT(lock.write("4242\n" + hostileName + '\n' + hostileHost + '\n'), 0);
    }
    vm->toggleStar(vm->items().first().id);
    ASSERT_TRUE(waitFor([&] {
        return std::ranges::any_of(errorToasts, [](const QString& toast) { return toast.startsWith(QStringLiteral("The library cannot be saved yet")); });
    })) << errorToasts.join(u'\n').left(2000).toStdString();
    // The toasts name the addresses, the answers and the holder harmlessly too, and within
    // what the log shows of a message (a longer one would wrap over the whole window).
    ASSERT_GE(errorToasts.size(), 3) << errorToasts.join(u'\n').left(2000).toStdString();
    for (const QString& toast : std::as_const(errorToasts)) {
        EXPECT_EQ(firstUnshowable(toast), QString()) << toast.left(300).toStdString();
        EXPECT_LE(toast.size(), PlimTextUtils::shownMessageLimit + 1) << toast.left(300).toStdString();
    }
    EXPECT_EQ(errorToasts.filter(QStringLiteral("(process 4242 (Harbour<U+202E>gnp.exe<U+009B>ccc")).size(), 1)
        << errorToasts.join(u'\n').left(2000).toStdString();
    ASSERT_TRUE(QFile::remove(lockPath));
    settle();
    EXPECT_TRUE(vm->items().first().isStarred);

    QFile file(logFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ASSERT_TRUE(file.seek(before));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QStringList messages;
    // A name is cut at 200 characters, a whole message from outside at 1000.
    const qsizetype longest = PlimTextUtils::shownNameLimit + PlimTextUtils::shownMessageLimit + 100;
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        // As the file holds it (C1 controls and direction marks would stand in it raw), and
        // as its entry reads (JSON writes C0 controls as escapes).
        const QString raw = QString::fromUtf8(line);
        EXPECT_EQ(firstUnshowable(raw), QString()) << raw.left(300).toStdString();
        EXPECT_LE(line.size(), 4 * longest) << raw.left(300).toStdString();
        const std::optional<PlimLogEntry> entry = PlimLogEntry::decodeLine(line);
        ASSERT_TRUE(entry) << raw.left(300).toStdString();
        EXPECT_EQ(firstUnshowable(entry->message), QString()) << entry->message.left(300).toStdString();
        EXPECT_LE(entry->message.size(), longest) << entry->message.left(300).toStdString();
        messages << entry->message;
    }
    const QString shownAddress = QStringLiteral("https://feeds.example/holiday<U+202E>gnp.exe?q=<U+009B>2J");
    for (const QString& expected :
         { QStringLiteral("Received URL command: subscribeFeed(") + shownAddress,
           QStringLiteral("Received URL command: saveURL(") + shownAddress,
           QStringLiteral("Feed subscribe failed for ") + shownAddress,
           QStringLiteral("Web archive failed for ") + shownAddress,
           QStringLiteral("Subscribed to feed 'Harbour <U+202E>sweN<U+009B>bbb"),
           QStringLiteral("Archived web article offline: 'Harbour <U+202E>sweN<U+009B>bbb"),
           QStringLiteral("Feed sync failed for 'Harbour <U+202E>sweN<U+009B>bbb"),
           QStringLiteral("Saving the library waits for its lock, held by process 4242 (Harbour<U+202E>gnp.exe<U+009B>ccc") }) {
        EXPECT_EQ(messages.filter(expected).size(), 1) << expected.toStdString() << "\n"
                                                       << messages.join(u'\n').left(4000).toStdString();
    }
}
