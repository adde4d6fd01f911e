#pragma once

// What the studio view model's tests share: the StudioTest fixture (a temporary library,
// the fake services, the view model started over it and its writes settled), items,
// feeds and imported books to put in the library, and a wait for a condition that turns
// the event loop meanwhile.

#include "EBookImportFolder.h"
#include "FakeStudioServices.h"
#include "QtTestPrinters.h"
#include "ReadStudioViewModel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

inline bool waitFor(const std::function<bool()>& condition, int ms = 20000)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

inline ReadingItem makeItem(const QString& title, std::optional<QString> guid = std::nullopt, std::optional<QString> url = std::nullopt)
{
    ReadingItem item;
    item.id = QUuid::createUuid();
    item.kind = ReadingSourceKind::rssFeed;
    item.title = title;
    item.guid = std::move(guid);
    item.url = std::move(url);
    item.publishedAt = QDateTime::currentDateTimeUtc();
    item.savedAt = item.publishedAt;
    item.blocks = { ReadingContentBlock::paragraph(QUuid::createUuid(), title + QStringLiteral(" body text")) };
    return item;
}

inline FeedSubscription makeFeed(const QString& title)
{
    FeedSubscription feed;
    feed.id = QUuid::createUuid();
    feed.title = title;
    feed.feedURL = QStringLiteral("https://example.com/") + title + QStringLiteral(".xml");
    return feed;
}

// A book's folder with a chapter in it, and whether it still holds that chapter.
inline void writeChapter(const QString& bookFolder)
{
    ASSERT_TRUE(QDir().mkpath(bookFolder + QStringLiteral("/OEBPS")));
    QFile chapter(bookFolder + QStringLiteral("/OEBPS/part.xhtml"));
    ASSERT_TRUE(chapter.open(QIODevice::WriteOnly));
    chapter.write("written");
}

inline bool holdsChapter(const QString& bookFolder)
{
    return QFileInfo(bookFolder + QStringLiteral("/OEBPS/part.xhtml")).isFile();
}

// A book titled `title` that an import of this process published into `books`, as the
// window's importer leaves it until its item is stored: its folder with a chapter and its
// record, and its import mark.
inline void publishBook(const QString& books, const QString& title, ReadingItem& book)
{
    EBookImportFolder folder(books);
    ASSERT_TRUE(folder.mark());
    writeChapter(folder.path());
    book = makeItem(title);
    book.id = folder.id();
    book.kind = ReadingSourceKind::epubBook;
    book.bookDirectoryPath = folder.path();
    ASSERT_TRUE(folder.publish(book));
}

// The ids the items file in `directory` lists.
inline QList<QUuid> storedIds(const QString& directory)
{
    QList<QUuid> ids;
    for (const ReadingItem& item : ReadLibraryStore(directory).loadItems())
        ids << item.id;
    return ids;
}

class StudioTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    FakeStudio fakes;
    std::unique_ptr<ReadStudioViewModel> vm;

    ReadLibraryStore& disk()
    {
        if (!m_disk)
            m_disk = std::make_unique<ReadLibraryStore>(dir.path());
        return *m_disk;
    }

    void seed(const QList<FeedSubscription>& feeds, const QList<ReadingItem>& items, bool refresh0 = true)
    {
        disk().saveFeeds(feeds);
        disk().saveItems(items);
        disk().markBootstrapped();
        ReadAppSettings settings;
        if (refresh0)
            settings.refreshIntervalMinutes = 0;
        disk().saveSettings(settings);
    }

    // Over the library in `directory` (the test's own unless given), with the fakes'
    // services as `adjust` changes them.
    void startModel(const std::function<void(StudioServices&)>& adjust = {}, const QString& directory = {})
    {
        const QString library = directory.isEmpty() ? dir.path() : directory;
        StudioServices services = fakes.services();
        if (adjust)
            adjust(services);
        vm = std::make_unique<ReadStudioViewModel>(std::make_unique<ReadLibraryStore>(library),
                                                   std::make_unique<ReadingAnnotationStore>(library), std::move(services));
        vm->start();
        ASSERT_TRUE(waitFor([&] { return vm->isLoaded(); }));
    }

    void settle()
    {
        bool done = false;
        vm->flushPendingWrites([&] { done = true; });
        ASSERT_TRUE(waitFor([&] { return done && !vm->hasPendingWrites(); }));
    }

    std::unique_ptr<ReadLibraryStore> m_disk;
};
