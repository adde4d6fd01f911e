// Shared helpers of the end-to-end tests of tavrel-cli: every case runs the built program in
// a private home (its own XDG_DATA_HOME) and looks at its exit status, its two output streams
// and the library files it leaves behind. Network cases talk to a loopback server of the test.
#pragma once

#include "CliRunner.h"
#include "EncodedAddressCases.h"
#include "LeftLocks.h"
#include "LoopbackHttpServer.h"
#include "MissingService.h"
#include "ProcessIo.h"
#include "QtTestPrinters.h"
#include "RefusingPort.h"
#include "SuiteTestHelpers.h"
#include "TestEnvironment.h"
#include "VirtualDisplay.h"
#include "WaylandCompositor.h"

#include "PlimDistributedCenter.h"
#include "PlimJSON.h"
#include "PlimTextUtils.h"
#include "ReadLibraryStore.h"
#include "ReadingItem.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <memory>

namespace TavrelCLITestSupport {

inline QByteArray fixture(const QString& name)
{
    QFile file(QStringLiteral(TAVREL_TEST_DATA_DIR "/TavrelCLI/") + name);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "missing fixture " << name.toStdString();
        return {};
    }
    return file.readAll();
}

inline QStringList keysOf(const QJsonObject& object)
{
    return object.keys(); // QJsonObject keeps its keys sorted
}

inline ReadingItem makeItem(const QString& title, const QString& source, bool isRead, qint64 wordCount,
                            std::optional<QString> url = std::nullopt, std::optional<QString> guid = std::nullopt)
{
    ReadingItem item;
    item.id = QUuid::createUuid();
    item.kind = ReadingSourceKind::rssFeed;
    item.sourceName = source;
    item.title = title;
    item.url = url;
    item.guid = guid ? guid : url;
    item.publishedAt = QDateTime::fromSecsSinceEpoch(1714543200, Qt::UTC);
    item.savedAt = item.publishedAt;
    item.isRead = isRead;
    item.wordCount = wordCount;
    return item;
}

inline void seedItems(const CliRunner& runner, const QList<ReadingItem>& items)
{
    ReadLibraryStore store(runner.libraryDirectory());
    ASSERT_TRUE(store.saveItems(items));
}

inline void seedFeeds(const CliRunner& runner, const QList<FeedSubscription>& feeds)
{
    ReadLibraryStore store(runner.libraryDirectory());
    ASSERT_TRUE(store.saveFeeds(feeds));
}

inline QList<ReadingItem> storedItems(const CliRunner& runner)
{
    ReadLibraryStore store(runner.libraryDirectory());
    return store.loadItems();
}

inline QList<FeedSubscription> storedFeeds(const CliRunner& runner)
{
    ReadLibraryStore store(runner.libraryDirectory());
    return store.loadFeeds();
}

inline FeedSubscription makeFeed(const QString& title, const QUrl& url)
{
    FeedSubscription feed;
    feed.id = QUuid::createUuid();
    feed.title = title;
    feed.feedURL = url.toString();
    return feed;
}

inline QStringList titlesOf(const QList<ReadingItem>& items)
{
    QStringList titles;
    for (const ReadingItem& item : items) {
        titles << item.title;
    }
    return titles;
}

inline void expectUsageError(const CliResult& result, const QString& message)
{
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.out().isEmpty()) << result.out().toStdString();
    EXPECT_EQ(result.err(), QStringLiteral("Error: ") + message + QLatin1Char('\n'));
}

inline void expectJsonError(const CliResult& result, const QString& message, int status)
{
    EXPECT_EQ(result.exitCode, status);
    EXPECT_TRUE(result.err().isEmpty()) << result.err().toStdString();
    ASSERT_TRUE(result.isSingleJsonLine()) << result.out().toStdString();
    const QJsonObject record = result.json();
    EXPECT_EQ(keysOf(record), (QStringList { "error", "ok", "summary" }));
    EXPECT_EQ(record.value("ok"), QJsonValue(false));
    EXPECT_EQ(record.value("error").toString(), message);
    EXPECT_EQ(record.value("summary").toString(), message);
}

// A process stopped (SIGSTOP) while the object lives, as a server that does not answer;
// continued (SIGCONT) when it goes.
class StoppedProcess {
public:
    explicit StoppedProcess(qint64 pid)
        : m_pid(static_cast<pid_t>(pid))
    {
        m_stopped = m_pid > 0 && ::kill(m_pid, SIGSTOP) == 0
            && SuiteTestHelpers::waitUntil([this] { return TestEnvironment::processState(m_pid) == 'T'; });
    }
    ~StoppedProcess()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGCONT);
    }
    StoppedProcess(const StoppedProcess&) = delete;
    StoppedProcess& operator=(const StoppedProcess&) = delete;
    bool stopped() const { return m_stopped; }

private:
    pid_t m_pid;
    bool m_stopped = false;
};

// The page-saving fixture: a loopback server with a page, a missing page and a blank page.
class TavrelCLISave : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.route("/bees", LoopbackResponse::html(fixture(QStringLiteral("article.html"))));
        server.route("/missing", LoopbackResponse::status(404, "gone"));
        server.route("/blank", LoopbackResponse::html("<html><head><title>Nothing</title></head><body></body></html>"));
    }

    QString pageURL(const QString& path = QStringLiteral("/bees")) const { return server.url(path).toString(); }

    LoopbackHttpServer server;
    CliRunner runner;
};

// The save fixture on a virtual X11 display of its own, which the runner's tool uses.
class TavrelCLIX11Clipboard : public TavrelCLISave {
protected:
    void SetUp() override
    {
        TavrelCLISave::SetUp();
        if (!display.start()) {
            SKIP_MISSING_SERVICE() << "needs Xvfb (xvfb)";
        }
        runner.setEnvironment(QStringLiteral("DISPLAY"), display.display());
    }

    VirtualDisplay display;
};

} // namespace TavrelCLITestSupport
