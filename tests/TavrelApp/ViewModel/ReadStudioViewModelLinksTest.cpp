// Links of items leave the application only when they are web addresses: opening a link,
// the test the stream's menu uses to show its browser entry, and the voices the speech
// port lists for the settings.
#include "FakeStudioServices.h"
#include "ReadStudioViewModel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

namespace {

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

TEST(ReadStudioViewModelLinks, OnlyWebAddressesWithAHostCount)
{
    const struct {
        const char* address;
        bool openable;
    } cases[] = {
        { "https://example.org/a", true },  { "http://example.org", true },     { "HTTPS://Example.org/x", true },
        { "", false },                      { "file:///etc/passwd", false },    { "tavrel://save?url=https://a.b", false },
        { "javascript:alert(1)", false },  { "https:///path-only", false },    { "ftp://example.org/f", false },
        { "data:text/html,hi", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadStudioViewModel::isOpenableWebAddress(QString::fromLatin1(c.address)), c.openable) << c.address;
}

TEST(ReadStudioViewModelLinks, OnlyWebLinksOpenInTheBrowser)
{
    QTemporaryDir dir;
    {
        ReadLibraryStore disk(dir.path());
        ReadingItem web;
        web.id = QUuid::createUuid();
        web.title = QStringLiteral("Web");
        web.url = QStringLiteral("https://example.org/post");
        ReadingItem local = web;
        local.id = QUuid::createUuid();
        local.url = QStringLiteral("file:///home/someone/notes.txt");
        disk.saveItems({ web, local });
        disk.saveFeeds({});
        disk.markBootstrapped();
        ReadAppSettings settings;
        settings.refreshIntervalMinutes = 0;
        disk.saveSettings(settings);
    }
    FakeStudio owned;
    ReadStudioViewModel vm(std::make_unique<ReadLibraryStore>(dir.path()),
                           std::make_unique<ReadingAnnotationStore>(dir.path()), owned.services());
    vm.start();
    ASSERT_TRUE(waitFor([&] { return vm.isLoaded(); }));
    ASSERT_EQ(vm.items().size(), 2);
    const QUuid webID = vm.items().at(0).url->startsWith("https") ? vm.items().at(0).id : vm.items().at(1).id;
    const QUuid localID = webID == vm.items().at(0).id ? vm.items().at(1).id : vm.items().at(0).id;

    // Only a web link opens outside.
    vm.openItemInBrowser(localID);
    vm.openItemInBrowser(QUuid::createUuid());
    EXPECT_TRUE(owned.opener->opened.isEmpty());
    vm.openItemInBrowser(webID);
    EXPECT_EQ(owned.opener->opened, QList<QUrl> { QUrl(QStringLiteral("https://example.org/post")) });

    // The speech port's voices reach whoever reads them through the view model.
    owned.speech->voices = { { "en-us", "Ada", "en", 1 } };
    ASSERT_EQ(vm.speech().availableVoices().size(), 1);
    EXPECT_EQ(vm.speech().availableVoices().first().id, QStringLiteral("en-us"));
}
