// The reader's page shows a lead picture once: when the body's first picture is the same
// picture (the same address, or one that differs only in the size parts publishers add),
// the page shows the body's copy, at the larger of the two sizes, and no lead above it.
#include "ReaderCanvasDocument.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct PageCase {
    const char* name;
    const char* lead;
    const char* bodyPicture;
    std::optional<const char*> coverFile;
    QStringList shown; // "cover:ADDRESS" and "body:ADDRESS", in page order
};

// The pictures of the page built for an item with `lead` and a body of a paragraph, the
// picture `bodyPicture` with a caption, and another paragraph.
QStringList shownPictures(const PageCase& c)
{
    ReadingItem item;
    item.id = QUuid::createUuid();
    item.kind = ReadingSourceKind::rssFeed;
    item.title = QStringLiteral("The keeper");
    item.sourceName = QStringLiteral("Keepers");
    item.publishedAt = item.savedAt = QDateTime::currentDateTimeUtc();
    item.leadImageURL = QString::fromUtf8(c.lead);
    if (c.coverFile) {
        item.localCoverPath = QString::fromUtf8(*c.coverFile);
    }
    item.blocks = {
        ReadingContentBlock::paragraph(QUuid::createUuid(), QStringLiteral("The lamp was lit every evening.")),
        ReadingContentBlock::image(QUuid::createUuid(), QString::fromUtf8(c.bodyPicture), QStringLiteral("The keeper")),
        ReadingContentBlock::paragraph(QUuid::createUuid(), QStringLiteral("The boats came home.")),
    };
    const ReaderCanvasBuild build
        = ReaderCanvasDocument::build(ReaderCanvasInput::from(item, ReaderTypographySettings {}, PlimLanguage::en, 720, 1));
    QStringList shown;
    for (const ReaderCanvasRecord& record : build.records) {
        if (!record.imageAddress.isEmpty()) {
            shown << (record.role == ReaderCanvasRecord::Role::cover ? QStringLiteral("cover:") : QStringLiteral("body:"))
                    + record.imageAddress;
        }
    }
    return shown;
}

} // namespace

TEST(ReaderCanvasLeadPicture, TheSamePictureIsShownOnce)
{
    const PageCase cases[] = {
        { "same address", "https://a.example/keeper.jpg", "https://a.example/keeper.jpg", std::nullopt,
          { "body:https://a.example/keeper.jpg" } },
        { "a 72 px thumbnail of the body's picture", "https://bp.example/-x/AAA/s72-c/keeper.jpg",
          "https://bp.example/-x/AAA/s320/keeper.jpg", std::nullopt, { "body:https://bp.example/-x/AAA/s320/keeper.jpg" } },
        { "a larger lead of the body's small copy", "https://bp.example/-x/AAA/s1600/keeper.jpg",
          "https://bp.example/-x/AAA/s320/keeper.jpg", std::nullopt, { "body:https://bp.example/-x/AAA/s1600/keeper.jpg" } },
        { "a square crop of the body's original", "https://wp.example/up/keeper-150x150.jpg", "https://wp.example/up/keeper.jpg",
          std::nullopt, { "body:https://wp.example/up/keeper.jpg" } },
        { "the original of the body's resized copy", "https://wp.example/keeper.jpg", "https://wp.example/keeper.jpg?resize=300%2C200",
          std::nullopt, { "body:https://wp.example/keeper.jpg" } },
        { "another picture", "https://a.example/harbour.jpg", "https://a.example/keeper.jpg", std::nullopt,
          { "cover:https://a.example/harbour.jpg", "body:https://a.example/keeper.jpg" } },
        { "a book's cover file", "https://a.example/keeper.jpg", "https://a.example/keeper.jpg", "/books/keeper/cover.jpg",
          { "cover:/books/keeper/cover.jpg", "body:https://a.example/keeper.jpg" } },
    };
    for (const PageCase& c : cases) {
        EXPECT_EQ(shownPictures(c).join(u'\n').toStdString(), c.shown.join(u'\n').toStdString()) << c.name;
    }
}
