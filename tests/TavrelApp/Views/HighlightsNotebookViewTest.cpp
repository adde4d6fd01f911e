// The highlights notebook over the sample library: filter pills, search over quote, note
// and title, Open, Delete, Copy MD of the listed highlights and Export .md of all.
#include "HighlightsNotebookView.h"

#include "ReadStudioViewModel.h"
#include "StudioSampleLibrary.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {

// Every annotation gets the same chapter title, which lets a search for "Findable" prove that
// chapters are not searched. The fresh id lets a result be traced back to its place in the input.
ReadingAnnotation make(const QString& quote, const QString& note, const QString& title, HighlightColor color)
{
    ReadingAnnotation a;
    a.id = QUuid::createUuid();
    a.quote = quote;
    a.note = note;
    a.itemTitle = title;
    a.chapterTitle = QStringLiteral("Findable Chapter");
    a.color = color;
    return a;
}

// Pending events run first so the cards reflect the latest change. isHidden() looks at the card's
// own state, so cards that a filter hides are left out while those merely scrolled out of sight
// still count.
int cards(const HighlightsNotebookView& view)
{
    QCoreApplication::processEvents();
    int count = 0;
    for (QWidget* widget : view.findChildren<QWidget*>())
        if (widget->objectName().startsWith(QStringLiteral("notebookCard-")) && !widget->isHidden())
            ++count;
    return count;
}

} // namespace

TEST(HighlightsNotebookView, MatchingAnnotations)
{
    const QList<ReadingAnnotation> all = {
        make(QStringLiteral("Quiet web"), QStringLiteral("use in TALK"), QStringLiteral("Feeds"), HighlightColor::amber),
        make(QStringLiteral("Other"), QString(), QStringLiteral("Typefaces"), HighlightColor::coral),
        make(QStringLiteral("Third"), QStringLiteral("x"), QStringLiteral("Marginalia"), HighlightColor::amber),
    };
    // Expected results are positions in the list above, and no colour means all colours. A search
    // of blanks counts as no search, and colour and text must both match: "other" under amber
    // finds nothing because that quote is coral.
    struct Case { std::optional<HighlightColor> color; QString search; QList<int> expected; };
    const QList<Case> cases = {
        { std::nullopt, QString(), { 0, 1, 2 } },
        { std::nullopt, QStringLiteral("   "), { 0, 1, 2 } },
        { HighlightColor::amber, QStringLiteral("  "), { 0, 2 } },
        { std::nullopt, QStringLiteral("TALK"), { 0 } },
        { std::nullopt, QStringLiteral("talk"), { 0 } },
        { std::nullopt, QStringLiteral("typeF"), { 1 } },
        { std::nullopt, QStringLiteral("quiet"), { 0 } },
        { std::nullopt, QStringLiteral("Findable"), {} },
        { HighlightColor::amber, QStringLiteral("other"), {} },
        { HighlightColor::emerald, QString(), {} },
    };
    for (const Case& c : cases) {
        QList<int> got;
        // Translating each match back to its position keeps the order of the results, so the
        // comparison also catches reordered or repeated entries.
        for (const ReadingAnnotation& a : HighlightsNotebookView::matchingAnnotations(all, c.color, c.search))
            for (int i = 0; i < all.size(); ++i)
                if (all[i].id == a.id)
                    got << i;
        // The search text is printed on failure, since the loop alone would not tell which case
        // broke.
        EXPECT_EQ(got, c.expected) << qPrintable(c.search);
    }
}

TEST(HighlightsNotebookView, FiltersSearchOpenDeleteCopyAndExport)
{
    for (const PlimLanguage language : { PlimLanguage(PlimLanguage::en), PlimLanguage(PlimLanguage::tr) }) {
        StudioSampleSession session(true, language);
        ReadStudioViewModel& vm = session.viewModel();
        // Starts on the notebook so that the Open button, pressed at the end, has a selection to
        // change.
        vm.setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::highlightsNotebook));
        HighlightsNotebookView view(vm, Qt::yellow);
        view.resize(900, 600);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        const bool en = language == PlimLanguage::en;
        EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("notebookTitle"))->text(),
                  en ? QStringLiteral("Highlights & Notes Notebook") : QStringLiteral("Vurgular & Not Defteri"));
        EXPECT_EQ(cards(view), 2);
        // Widgets are found by object name, which is the same in both languages; only the visible
        // text differs.
        auto* emerald = view.findChild<QAbstractButton*>(QStringLiteral("filterPill-emerald"));
        EXPECT_EQ(emerald->text(), en ? QStringLiteral("Emerald") : QStringLiteral("Zümrüt"));
        QTest::mouseClick(emerald, Qt::LeftButton);
        EXPECT_EQ(cards(view), 1);
        // Copy MD copies what is listed.
        QTest::mouseClick(view.findChild<QAbstractButton*>(QStringLiteral("notebookCopyButton")), Qt::LeftButton);
        // The value is empty until something is copied, so it is checked before being
        // dereferenced. The quote looked for next belongs to the highlight that the emerald filter
        // hides.
        ASSERT_TRUE(session.fakes().clipboard->value);
        EXPECT_FALSE(session.fakes().clipboard->value->contains(QStringLiteral("When the list is read")));
        EXPECT_EQ(vm.toastMessageText(), en ? QStringLiteral("Copied full notebook Markdown") : QStringLiteral("Tüm defter Markdown kopyalandı"));
        // Export writes all, under the notebook's name.
        session.fakes().dialogs->saveAnswer = session.folder() + QStringLiteral("/notebook.md");
        QTest::mouseClick(view.findChild<QAbstractButton*>(QStringLiteral("notebookExportButton")), Qt::LeftButton);
        EXPECT_EQ(session.fakes().dialogs->saveRequests.last().defaultFileName, QStringLiteral("tavrel-highlights-notebook.md"));

        // Colour and search work together, so the emerald filter has to be lifted first or it
        // would go on hiding a card during the searches.
        QTest::mouseClick(view.findChild<QAbstractButton*>(QStringLiteral("filterPill-all")), Qt::LeftButton);
        auto* search = view.findChild<QLineEdit*>(QStringLiteral("notebookSearchField"));
        QTest::keyClicks(search, QStringLiteral("USE IN"));
        EXPECT_EQ(cards(view), 1); // the note "Use in the talk."
        // setText() replaces the whole search, whereas typing would add to the words already
        // there. Both highlights match through their article's title.
        search->setText(QStringLiteral("why feeds"));
        EXPECT_EQ(cards(view), 2); // the title
        search->setText(QStringLiteral("nothing like this"));
        EXPECT_EQ(cards(view), 0);
        // isVisible() is true only if the parents are shown as well, so the empty message must
        // really be on display.
        EXPECT_TRUE(view.findChild<QWidget*>(QStringLiteral("notebookEmpty"))->isVisible());
        search->clear();

        const ReadingAnnotation first = vm.annotations().first();
        // Cards carry the annotation's id without braces in their name. The card is looked up
        // again after the deletion, as the list may have been rebuilt and the old pointer is not
        // to be relied on.
        QWidget* card = view.findChild<QWidget*>(QStringLiteral("notebookCard-") + first.id.toString(QUuid::WithoutBraces));
        ASSERT_TRUE(card);
        QTest::mouseClick(card->findChild<QAbstractButton*>(QStringLiteral("cardDeleteButton")), Qt::LeftButton);
        EXPECT_EQ(vm.annotations().size(), 1);
        QCoreApplication::processEvents();
        EXPECT_EQ(cards(view), 1);
        const ReadingAnnotation second = vm.annotations().first();
        card = view.findChild<QWidget*>(QStringLiteral("notebookCard-") + second.id.toString(QUuid::WithoutBraces));
        QTest::mouseClick(card->findChild<QAbstractButton*>(QStringLiteral("cardOpenButton")), Qt::LeftButton);
        // Open leaves the notebook for the full list and selects the article that the highlight
        // was made on.
        EXPECT_EQ(vm.sidebarSelection(), ReadSidebarSelection::smart(SmartViewKind::allItems));
        EXPECT_EQ(vm.selectedItemIDValue(), second.itemID);
    }
}

// Deleting a feed with its articles keeps the highlights made on them: their cards stay,
// say the article was removed, and offer no Open that would lead nowhere.
TEST(HighlightsNotebookView, HighlightsOfRemovedArticlesStayMarkedWithoutOpen)
{
    StudioSampleSession session;
    ReadStudioViewModel& vm = session.viewModel();
    const QUuid articleID = session.contents().feedArticleID;
    // Finds the feed behind the sample article by its feedID and keeps a copy, since the view
    // model's own list changes once the feed is deleted.
    std::optional<FeedSubscription> feed;
    for (const ReadingItem& item : vm.items())
        if (item.id == articleID)
            for (const FeedSubscription& candidate : vm.feeds())
                if (item.feedID == candidate.id)
                    feed = candidate;
    ASSERT_TRUE(feed.has_value());
    QList<QUuid> highlights;
    for (const ReadingAnnotation& annotation : vm.annotations())
        if (annotation.itemID == articleID)
            highlights << annotation.id;
    // Without this check an empty list would let the loop after the deletion pass without testing
    // a single card.
    ASSERT_FALSE(highlights.isEmpty());

    vm.setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::highlightsNotebook));
    HighlightsNotebookView view(vm, Qt::yellow);
    view.resize(900, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Searches afresh on each call, so a card rebuilt after the deletion is found and a missing
    // one gives null.
    const auto card = [&](const QUuid& id) {
        return view.findChild<QWidget*>(QStringLiteral("notebookCard-") + id.toString(QUuid::WithoutBraces));
    };
    ASSERT_NE(card(highlights.first()), nullptr);
    // The state before the deletion is checked too, so the later checks prove a change and not a
    // button that was disabled from the start.
    EXPECT_TRUE(card(highlights.first())->findChild<QAbstractButton*>("cardOpenButton")->isEnabled());
    EXPECT_FALSE(card(highlights.first())->findChild<QLabel*>("cardRemovedItem")->isVisible());

    // No events are processed between this call and the checks, so the cards must be up to date by
    // the time deleteFeed() returns.
    vm.deleteFeed(*feed, true);
    for (const QUuid& id : highlights) {
        EXPECT_TRUE(std::ranges::any_of(vm.annotations(), [&](const ReadingAnnotation& a) { return a.id == id; }));
        QWidget* kept = card(id);
        ASSERT_NE(kept, nullptr);
        auto* open = kept->findChild<QAbstractButton*>("cardOpenButton");
        EXPECT_FALSE(open->isEnabled());
        EXPECT_FALSE(open->toolTip().isEmpty());
        EXPECT_TRUE(kept->findChild<QLabel*>("cardRemovedItem")->isVisible());
        EXPECT_EQ(kept->findChild<QLabel*>("cardRemovedItem")->text(), QStringLiteral("· removed from library"));
    }
    // After pending work has finished, a separate store reads the same folder, so the count comes
    // from disk and not from the view model's memory. The highlights still carry the removed
    // article's id.
    ASSERT_TRUE(session.settle());
    ReadingAnnotationStore stored(session.folder());
    EXPECT_EQ(std::ranges::count_if(stored.loadAll(), [&](const ReadingAnnotation& a) { return a.itemID == articleID; }),
              highlights.size());
}
