// A new highlight is pending until its write ends; a failed write is reported with the
// highlight itself (so a view can show it as not saved) and never toasted as saved.
#include "FakeStudioServices.h"
#include "ReadStudioViewModel.h"
#include "SuiteTestHelpers.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

bool waitFor(const std::function<bool()>& condition)
{
    return SuiteTestHelpers::waitUntil(condition);
}

struct Session {
    QTemporaryDir dir;
    FakeStudio fakes;
    std::unique_ptr<ReadStudioViewModel> vm;
    ReadingItem item;

    Session()
    {
        ReadLibraryStore disk(dir.path());
        item.id = QUuid::createUuid();
        item.kind = ReadingSourceKind::webArticle;
        item.title = QStringLiteral("Page");
        item.publishedAt = item.savedAt = QDateTime::currentDateTimeUtc();
        item.blocks = { ReadingContentBlock::paragraph(QUuid::createUuid(), QStringLiteral("Body")) };
        disk.saveItems({ item });
        disk.saveFeeds({});
        ReadAppSettings settings;
        settings.refreshIntervalMinutes = 0;
        disk.saveSettings(settings);
        disk.markBootstrapped();
        vm = std::make_unique<ReadStudioViewModel>(std::make_unique<ReadLibraryStore>(dir.path()),
                                                   std::make_unique<ReadingAnnotationStore>(dir.path()), fakes.services());
        vm->start();
        waitFor([&] { return vm->isLoaded(); });
        vm->selectItem(item.id);
    }
};

} // namespace

TEST(ReadStudioViewModelHighlightSave, PendingUntilWrittenThenSaved)
{
    Session session;
    QList<ReadingAnnotation> failed;
    QObject::connect(session.vm.get(), &ReadStudioViewModel::highlightSaveFailed,
                     [&](const ReadingAnnotation& a, const QString&) { failed << a; });
    session.vm->addHighlight(QStringLiteral("Body"), {}, HighlightColor::emerald);
    ASSERT_EQ(session.vm->annotations().size(), 1);
    const QUuid id = session.vm->annotations().first().id;
    EXPECT_TRUE(session.vm->isHighlightPending(id));
    ASSERT_TRUE(waitFor([&] { return !session.vm->isHighlightPending(id); }));
    EXPECT_EQ(failed.count(), 0);
    EXPECT_EQ(session.vm->toastMessageText(), QStringLiteral("Highlight saved"));
    EXPECT_FALSE(session.vm->toastIsError());
}

TEST(ReadStudioViewModelHighlightSave, FailedWriteIsReportedNeverToastedAsSaved)
{
    Session session;
    // A dangling link where the highlights file belongs: the store refuses to write over it.
    const QString file = session.dir.filePath(QStringLiteral("annotations.json"));
    QFile::remove(file);
    ASSERT_TRUE(QFile::link(session.dir.filePath(QStringLiteral("nowhere/annotations.json")), file));
    QList<ReadingAnnotation> failed;
    QObject::connect(session.vm.get(), &ReadStudioViewModel::highlightSaveFailed,
                     [&](const ReadingAnnotation& a, const QString&) { failed << a; });
    session.vm->addHighlight(QStringLiteral("  Body  "), QStringLiteral("note"), HighlightColor::coral);
    const QUuid id = session.vm->annotations().first().id;
    ASSERT_TRUE(waitFor([&] { return failed.count() == 1; }));
    const ReadingAnnotation annotation = failed.first();
    EXPECT_EQ(annotation.id, id);
    EXPECT_EQ(annotation.quote, QStringLiteral("Body"));
    EXPECT_FALSE(session.vm->isHighlightPending(id));
    EXPECT_TRUE(session.vm->toastIsError());
    EXPECT_NE(session.vm->toastMessageText(), QStringLiteral("Highlight saved"));
    ASSERT_TRUE(waitFor([&] { return session.vm->annotations().isEmpty(); }));
}

TEST(ReadStudioViewModelHighlightSave, NotebookCopyAndClipboardText)
{
    Session session;
    EXPECT_FALSE(session.vm->clipboardText());
    session.fakes.clipboard->value = QStringLiteral("  pasted  ");
    EXPECT_EQ(session.vm->clipboardText(), QStringLiteral("  pasted  "));
    session.vm->addHighlight(QStringLiteral("Body"), QStringLiteral("kept"), HighlightColor::amber);
    session.vm->copyNotebookMarkdown(session.vm->annotations());
    ASSERT_TRUE(session.fakes.clipboard->value);
    EXPECT_TRUE(session.fakes.clipboard->value->contains(QStringLiteral("Body")));
    EXPECT_EQ(session.vm->toastMessageText(), QStringLiteral("Copied full notebook Markdown"));
    session.vm->copyNotebookMarkdown({});
    EXPECT_FALSE(session.fakes.clipboard->value->contains(QStringLiteral("Body")));
    waitFor([&] { return !session.vm->hasPendingWrites(); });
}
