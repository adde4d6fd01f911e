// The studio window as it opens, not its views alone: the text fields keep their glass look
// and readable text inside the columns, and at the narrowest window (1,040 px) and the
// default one (1,280 px), in English and Turkish, no label or button text is cut, the
// read-aloud bar and the reader's toolbar stay usable on one row, and the header starts
// at the window's edge (the desktop's title bar holds the window buttons). Widths are
// compared with what each text needs in its own font, so the test holds whatever fonts
// the machine has.
#include "HighlightsNotebookView.h"
#include "MainReadStudioView.h"
#include "PlimGlassComponents.h"
#include "PlimUnifiedTitlebar.h"
#include "ReadItemStreamView.h"
#include "ReadStudioWindowController.h"
#include "ReaderAudioTransportBar.h"
#include "ReaderControls.h"
#include "ReaderHighlightsDrawer.h"
#include "ReaderPaneView.h"
#include "ReaderToolbar.h"
#include "ReadSidebarFeedList.h"
#include "ReadSidebarRow.h"
#include "ReadSidebarView.h"
#include "StudioFileDialogs.h"
#include "StudioSampleLibrary.h"
#include "SuiteTestHelpers.h"
#include "UITestHelpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <QTextStream>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct Studio {
    explicit Studio(PlimLanguage language, int width, StudioSampleLibrary::Options options = {})
        : session(true, language, options), controller(session.viewModel())
    {
        controller.showWindow();
        window()->resize(width, 820);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window()));
        settle();
    }
    ReadStudioWindow* window() { return controller.window(); }
    MainReadStudioView* view() { return window()->findChild<MainReadStudioView*>(); }
    ReadStudioViewModel& viewModel() { return session.viewModel(); }
    template <typename T>
    T* find(const QString& name) { return window()->findChild<T*>(name); }
    // Waits until every layout pass the last change started has run: nothing posted is
    // left and the window's widgets keep their places from one round of events to the next.
    void settle()
    {
        QString before;
        EXPECT_TRUE(SuiteTestHelpers::waitUntil([&] {
            QCoreApplication::sendPostedEvents();
            // A closed drawer goes by deleteLater, which only an event loop or an explicit
            // send delivers; left alone, a search by name could find the old drawer.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
            const QString now = layoutOf(window());
            const bool still = now == before;
            before = now;
            return still;
        }));
    }
    static QString layoutOf(QWidget* window)
    {
        QString text;
        QTextStream out(&text);
        const auto describe = [&out](const QWidget* widget) {
            const QRect r = widget->geometry();
            out << r.x() << ',' << r.y() << ',' << r.width() << ',' << r.height() << (widget->isVisible() ? '+' : '-') << ';';
        };
        describe(window);
        for (const QWidget* widget : window->findChildren<QWidget*>())
            describe(widget);
        out << window->minimumWidth();
        return text;
    }

    StudioSampleSession session;
    ReadStudioWindowController controller;
};

bool shownIn(const QWidget* widget, const QWidget* window)
{
    return widget->isVisibleTo(window) && widget->width() > 0 && widget->height() > 0;
}

// Every text of the window that is cut: a label narrower (or, word-wrapped, lower) than
// its text needs at its size, a button narrower than its label needs. Texts that elide
// on purpose (item titles, snippets) are drawn by their own widgets and not looked at.
QStringList clippedTexts(QWidget* window)
{
    QStringList clipped;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (!shownIn(label, window) || label->text().isEmpty() || label->textFormat() == Qt::RichText)
            continue;
        const QRect area = label->contentsRect();
        if (label->wordWrap()) {
            const int needed = label->heightForWidth(label->width());
            if (needed > label->height() + 1)
                clipped << QStringLiteral("%1 \"%2\": %3 px high, needs %4")
                               .arg(label->objectName(), label->text())
                               .arg(label->height())
                               .arg(needed);
            continue;
        }
        int needed = 0;
        for (const QString& line : label->text().split(u'\n'))
            needed = std::max(needed, label->fontMetrics().horizontalAdvance(line));
        if (needed > area.width() + 1)
            clipped << QStringLiteral("%1 \"%2\": %3 px wide, needs %4")
                           .arg(label->objectName(), label->text())
                           .arg(area.width())
                           .arg(needed);
    }
    // The smart views of the sidebar are painted rows: a title and its badge.
    for (ReadSidebarRow* row : window->findChildren<ReadSidebarRow*>()) {
        if (!shownIn(row, window))
            continue;
        if (row->sizeHint().width() > row->width() + 1)
            clipped << QStringLiteral("%1 \"%2\" (badge %3): %4 px wide, needs %5")
                           .arg(row->objectName(), row->title(), row->badgeText())
                           .arg(row->width())
                           .arg(row->sizeHint().width());
    }
    for (PlimStyledButton* button : window->findChildren<PlimStyledButton*>()) {
        if (!shownIn(button, window) || button->text().isEmpty())
            continue;
        if (button->sizeHint().width() > button->width() + 1)
            clipped << QStringLiteral("%1 \"%2\": %3 px wide, needs %4")
                           .arg(button->objectName(), button->text())
                           .arg(button->width())
                           .arg(button->sizeHint().width());
    }
    return clipped;
}

std::string cutTexts(QWidget* window)
{
    return clippedTexts(window).join(u'\n').toStdString();
}

double luminance(const QColor& color)
{
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct FieldLook {
    QColor ground;        // the colour most of the field shows
    int readablePixels;   // pixels that stand out from it as text does (contrast 3:1 or more)
};

// What the field looks like in the window, as drawn with everything behind it.
FieldLook lookOf(QWidget* field)
{
    QWidget* window = field->window();
    const QImage image = window->grab(QRect(field->mapTo(window, QPoint(0, 0)), field->size())).toImage();
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000u];
    QRgb ground = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            ground = it.key();
        }
    int readable = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (contrast(QColor(it.key()), QColor(ground)) >= 3.0)
            readable += it.value();
    return { QColor(ground), readable };
}

// The rows the widget's visible buttons stand in (told apart by their vertical centres),
// and whether every one lies inside it.
struct Rows {
    int count = 0;
    bool inside = true;
};
Rows rowsOf(QWidget* bar)
{
    QList<int> centres;
    Rows rows;
    for (QWidget* control : bar->findChildren<QWidget*>()) {
        if (!control->isVisibleTo(bar) || !qobject_cast<QAbstractButton*>(control))
            continue;
        const QRect place(control->mapTo(bar, QPoint(0, 0)), control->size());
        rows.inside = rows.inside && bar->rect().contains(place);
        const int centre = place.center().y();
        if (std::none_of(centres.cbegin(), centres.cend(), [centre](int c) { return std::abs(c - centre) <= 8; }))
            centres << centre;
    }
    rows.count = int(centres.size());
    return rows;
}

} // namespace

// Each field of the columns, empty (its placeholder) and typed in, shows its text on the
// dark glass, in every reader theme.
TEST(StudioWindowFit, FieldsInTheColumnsKeepTheirGlassAndReadableText)
{
    Studio studio(PlimLanguage::en, 1280);
    ReadStudioViewModel& vm = studio.viewModel();
    vm.selectItem(studio.session.contents().feedArticleID);
    studio.settle();

    for (const ReaderTheme theme : allCases<ReaderTheme>()) {
        vm.updateSettings([theme](ReadAppSettings& settings) { settings.typography.theme = theme; });
        for (const char* name : { "aiQuestionField", "draftQuoteField", "notebookSearchField" }) {
            SCOPED_TRACE(std::string(name) + " / " + toString(theme).toStdString());
            const QString field = QString::fromLatin1(name);
            vm.setShowAIDrawer(field == QStringLiteral("aiQuestionField"));
            vm.setShowHighlightsDrawer(field == QStringLiteral("draftQuoteField"));
            if (field == QStringLiteral("notebookSearchField"))
                vm.setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::highlightsNotebook));
            studio.settle();
            QWidget* input = studio.find<QWidget>(field);
            ASSERT_TRUE(input);
            ASSERT_TRUE(shownIn(input, studio.window()));
            for (const QString& typed : { QString(), QStringLiteral("Wide margins, small type") }) {
                if (auto* line = qobject_cast<QLineEdit*>(input))
                    line->setText(typed);
                else if (auto* text = qobject_cast<QPlainTextEdit*>(input))
                    text->setPlainText(typed);
                studio.settle();
                const FieldLook look = lookOf(input);
                EXPECT_LT(luminance(look.ground), 0.2) << "a light box: " << look.ground.name().toStdString();
                EXPECT_GE(look.readablePixels, 20) << (typed.isEmpty() ? "placeholder" : "typed text") << " unreadable";
            }
            if (auto* line = qobject_cast<QLineEdit*>(input))
                line->clear();
            else if (auto* text = qobject_cast<QPlainTextEdit*>(input))
                text->clear();
            vm.setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
            vm.selectItem(studio.session.contents().feedArticleID);
            studio.settle();
        }
    }
}

// At both widths and in both languages, in the reader with the read-aloud bar (and, at the
// default width, with one and both drawers), and in the notebook (full, searched without
// a match, and empty): nothing is cut.
TEST(StudioWindowFit, NothingIsCutAtTheNarrowestAndTheDefaultWidth)
{
    for (const PlimLanguage language : { PlimLanguage::en, PlimLanguage::tr }) {
        for (const int width : { 1040, 1280 }) {
            SCOPED_TRACE(language.rawValue().toStdString() + " " + std::to_string(width));
            Studio studio(language, width);
            ReadStudioViewModel& vm = studio.viewModel();
            EXPECT_EQ(studio.window()->width(), width);

            vm.setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
            vm.selectItem(studio.session.contents().feedArticleID);
            vm.setShowAudioTransportBar(true);
            studio.settle();
            EXPECT_EQ(cutTexts(studio.window()), "") << "reader with the read-aloud bar";
            // A drawer beside the reading column needs more than the narrowest window has
            // left for the reader (the columns' minimums); at the default width nothing
            // in the reader or its drawers is cut.
            if (width >= 1280) {
                vm.setShowHighlightsDrawer(true);
                studio.settle();
                EXPECT_EQ(cutTexts(studio.window()), "") << "reader with the highlights drawer";
                vm.setShowAIDrawer(true);
                studio.settle();
                EXPECT_EQ(cutTexts(studio.window()), "") << "reader with both drawers";
            }
            vm.setShowAIDrawer(false);
            vm.setShowHighlightsDrawer(false);

            vm.setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::highlightsNotebook));
            studio.settle();
            EXPECT_EQ(cutTexts(studio.window()), "") << "notebook";
            auto* search = studio.find<QLineEdit>(QStringLiteral("notebookSearchField"));
            ASSERT_TRUE(search);
            search->setText(QStringLiteral("no highlight says this"));
            studio.settle();
            EXPECT_EQ(cutTexts(studio.window()), "") << "notebook, nothing matching";
            search->clear();
        }
        // A library without highlights: the notebook's empty state.
        SCOPED_TRACE(language.rawValue().toStdString() + " without highlights");
        StudioSampleLibrary::Options bare;
        bare.withHighlights = false;
        Studio studio(language, 1040, bare);
        studio.viewModel().setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::highlightsNotebook));
        studio.settle();
        EXPECT_EQ(cutTexts(studio.window()), "") << "empty notebook";
    }
}

// The sidebar's buttons keep their whole texts when the language changes while the
// window is open (Turkish needs more room than English).
TEST(StudioWindowFit, ALanguageChangeWhileOpenCutsNothing)
{
    Studio studio(PlimLanguage::en, 1040);
    for (const PlimLanguage language : { PlimLanguage::tr, PlimLanguage::en, PlimLanguage::tr }) {
        studio.viewModel().setLanguage(language);
        studio.settle();
        EXPECT_EQ(cutTexts(studio.window()), "") << language.rawValue().toStdString();
    }
}

// The sidebar keeps its width while the library's names and counts change: a subscription
// with a long name and a first highlight's badge move neither the item stream nor the
// reader, and the long name is cut short inside its row. At both widths, in both languages.
TEST(StudioWindowFit, TheSidebarKeepsItsWidthForLongNamesAndBadges)
{
    const QString longTitle = QStringLiteral("The Extraordinarily Long-Winded Weekly Bulletin of Harbour Lighthouses, "
                                             "Tide Tables and Assorted Maritime Curiosities");
    for (const PlimLanguage language : { PlimLanguage::en, PlimLanguage::tr }) {
        for (const int width : { 1040, 1280 }) {
            SCOPED_TRACE(language.rawValue().toStdString() + " " + std::to_string(width));
            StudioSampleLibrary::Options noHighlights;
            noHighlights.withHighlights = false;
            Studio studio(language, width, noHighlights);
            ReadStudioViewModel& vm = studio.viewModel();
            vm.setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
            vm.selectItem(studio.session.contents().feedArticleID);
            studio.settle();
            auto* sidebar = studio.find<ReadSidebarView>(QStringLiteral("ReadSidebarView"));
            ASSERT_TRUE(sidebar);
            QWidget* stream = studio.view()->stream();
            QWidget* reader = studio.view()->readerPane();
            // "x+width" of the stream and of the reader in the window.
            const auto columns = [&] {
                std::string places;
                for (QWidget* column : { stream, reader })
                    places += std::to_string(column->mapTo(studio.window(), QPoint(0, 0)).x()) + "+"
                        + std::to_string(column->width()) + " ";
                return places;
            };
            const std::string before = columns();
            const int sidebarWidth = sidebar->width();
            EXPECT_EQ(cutTexts(studio.window()), "") << "as it opens";

            // A subscription with a long name and an article already read (no badge of its own).
            vm.addFeed(QStringLiteral("https://long.example/feed.xml"), QStringLiteral("General"));
            FakeFeedSync& sync = *studio.session.fakes().feedSync;
            ASSERT_EQ(sync.subscribeCalls.size(), 1);
            FeedSubscription feed;
            feed.id = QUuid::createUuid();
            feed.title = longTitle;
            feed.feedURL = QStringLiteral("https://long.example/feed.xml");
            feed.folder = QStringLiteral("General");
            ReadingItem article;
            article.id = QUuid::createUuid();
            article.kind = ReadingSourceKind::rssFeed;
            article.feedID = feed.id;
            article.title = QStringLiteral("Lamps Lit at Dusk");
            article.url = QStringLiteral("https://long.example/lamps");
            article.isRead = true;
            article.publishedAt = article.savedAt = QDateTime::currentDateTimeUtc();
            article.blocks = { ReadingContentBlock::paragraph(QUuid::createUuid(), QStringLiteral("Body")) };
            sync.subscribeCalls[0].pending.complete(std::pair { feed, QList<ReadingItem> { article } });
            ASSERT_TRUE(sidebar->feedRow(feed.id));
            vm.setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
            vm.selectItem(studio.session.contents().feedArticleID);
            studio.settle();
            EXPECT_EQ(columns(), before) << "a long name moved the columns";
            EXPECT_EQ(sidebar->width(), sidebarWidth);

            // Its row is as wide as the list, one line high like the others, and its title is
            // cut where the row ends: drawn up to the row's right inset, never past it.
            const auto row = sidebar->feedRow(feed.id);
            ASSERT_TRUE(row);
            ReadSidebarFeedList* list = sidebar->feedList();
            EXPECT_EQ(row->rect.width(), list->width());
            EXPECT_LE(list->width(), sidebar->width());
            EXPECT_EQ(row->rect.height(), ReadSidebarRow::rowHeight(ReadSidebarRow::Kind::feed));
            EXPECT_GT(list->fontMetrics().horizontalAdvance(longTitle), 2 * row->rect.width()) << "not long enough to be cut";
            list->update();
            const QImage picture = studio.window()
                                       ->grab(QRect(list->mapTo(studio.window(), row->rect.topLeft()), row->rect.size()))
                                       .toImage();
            const FieldLook look = lookOf(list); // the list's own ground
            int rightmost = -1;
            for (int x = 0; x < picture.width(); ++x)
                for (int y = 0; y < picture.height(); ++y)
                    if (contrast(QColor(picture.pixel(x, y)), look.ground) >= 3.0)
                        rightmost = std::max(rightmost, x);
            EXPECT_GT(rightmost, picture.width() * 3 / 4) << "the title does not reach the row's end";
            EXPECT_LT(rightmost, picture.width() - 8 + 1) << "the title runs past the row's inset";

            // The first highlight: the notebook's badge appears.
            ASSERT_TRUE(vm.annotations().isEmpty());
            ReadSidebarRow* notebook = sidebar->smartRow(SmartViewKind::highlightsNotebook);
            ASSERT_TRUE(notebook);
            EXPECT_EQ(notebook->badgeText(), QString());
            vm.addHighlight(QStringLiteral("The harbour lights came on one by one."), QString(), HighlightColor::amber);
            studio.settle();
            EXPECT_EQ(notebook->badgeText(), QStringLiteral("1"));
            EXPECT_EQ(columns(), before) << "a first badge moved the columns";
            EXPECT_EQ(sidebar->width(), sidebarWidth);
            EXPECT_EQ(cutTexts(studio.window()), "") << "with the badge";
        }
    }
}

// A search that matches nothing says so; only a notebook without highlights says that
// none were saved.
TEST(StudioWindowFit, TheNotebookTellsNoMatchFromNoHighlights)
{
    for (const PlimLanguage language : { PlimLanguage::en, PlimLanguage::tr }) {
        const bool english = language == PlimLanguage::en;
        Studio studio(language, 1280);
        studio.viewModel().setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::highlightsNotebook));
        studio.settle();
        auto* notebook = studio.find<HighlightsNotebookView>(QStringLiteral("HighlightsNotebookView"));
        ASSERT_TRUE(notebook);
        auto* title = studio.find<QLabel>(QStringLiteral("notebookEmptyTitle"));
        auto* hint = studio.find<QLabel>(QStringLiteral("notebookEmptyHint"));
        ASSERT_TRUE(title && hint);
        EXPECT_FALSE(title->isVisibleTo(studio.window()));
        studio.find<QLineEdit>(QStringLiteral("notebookSearchField"))->setText(QStringLiteral("no highlight says this"));
        studio.settle();
        ASSERT_TRUE(title->isVisibleTo(studio.window()));
        EXPECT_EQ(title->text(), english ? QStringLiteral("No highlights match this filter.")
                                         : QStringLiteral("Bu filtreyle eşleşen vurgu bulunamadı."));
        EXPECT_FALSE(hint->isVisibleTo(studio.window()));
        // A colour with no highlight of its own: the same.
        studio.find<QLineEdit>(QStringLiteral("notebookSearchField"))->clear();
        for (QAbstractButton* pill : notebook->findChildren<QAbstractButton*>())
            if (pill->objectName() == QStringLiteral("filterPill-coral"))
                pill->click();
        studio.settle();
        if (title->isVisibleTo(studio.window())) {
            EXPECT_EQ(title->text(), english ? QStringLiteral("No highlights match this filter.")
                                             : QStringLiteral("Bu filtreyle eşleşen vurgu bulunamadı."));
        }

        StudioSampleLibrary::Options bare;
        bare.withHighlights = false;
        Studio empty(language, 1280, bare);
        empty.viewModel().setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::highlightsNotebook));
        empty.settle();
        auto* emptyTitle = empty.find<QLabel>(QStringLiteral("notebookEmptyTitle"));
        ASSERT_TRUE(emptyTitle && emptyTitle->isVisibleTo(empty.window()));
        EXPECT_EQ(emptyTitle->text(), english ? QStringLiteral("No highlights saved yet") : QStringLiteral("Henüz vurgu kaydedilmedi"));
        EXPECT_TRUE(empty.find<QLabel>(QStringLiteral("notebookEmptyHint"))->isVisibleTo(empty.window()));
    }
}

// At the narrowest window the read-aloud bar keeps a readable title and a progress bar, and
// the reader's toolbar stays on one row (both also beside a drawer), in both languages.
TEST(StudioWindowFit, ReadAloudBarAndToolbarStayUsableAtTheNarrowestWidth)
{
    for (const PlimLanguage language : { PlimLanguage::en, PlimLanguage::tr }) {
        for (const bool drawer : { false, true }) {
            SCOPED_TRACE(language.rawValue().toStdString() + (drawer ? " with the highlights drawer" : ""));
            Studio studio(language, 1040);
            ReadStudioViewModel& vm = studio.viewModel();
            vm.setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
            vm.selectItem(studio.session.contents().feedArticleID);
            vm.setShowAudioTransportBar(true);
            vm.setShowHighlightsDrawer(drawer);
            studio.settle();

            auto* toolbar = studio.find<ReaderToolbar>(QStringLiteral("readerToolbar"));
            ASSERT_TRUE(toolbar && shownIn(toolbar, studio.window()));
            // Also beside a drawer: the buttons give way before the row wraps.
            EXPECT_FALSE(toolbar->isTwoRows()) << "toolbar " << toolbar->width() << " px";

            auto* bar = studio.find<ReaderAudioTransportBar>(QStringLiteral("ReaderAudioTransportBar"));
            ASSERT_TRUE(bar && shownIn(bar, studio.window()));
            auto* title = studio.find<ReaderElidedLabel>(QStringLiteral("audioTitle"));
            auto* progress = studio.find<QWidget>(QStringLiteral("audioProgressBar"));
            ASSERT_TRUE(title && progress);
            // Room for a few words of the title (ten average characters) and a bar that
            // shows how far reading has got.
            const int words = title->fontMetrics().averageCharWidth() * 10;
            EXPECT_GE(title->width(), words) << "title " << title->width() << " px of " << bar->width();
            EXPECT_GE(progress->width(), words) << "progress " << progress->width() << " px";
            // Every control of the bar inside it.
            for (QWidget* control : bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (control->isVisibleTo(bar)) {
                    EXPECT_TRUE(bar->rect().contains(control->geometry())) << control->objectName().toStdString();
                }
            }
            if (!drawer) {
                EXPECT_EQ(cutTexts(studio.window()), "");
            }
        }
    }
}

// Highlights, then AI, then Highlights again, clicked in the toolbar of the real window:
// after the second click both drawers are drawn side by side (the highlights drawer first)
// and the reading column has given up both widths; after the third only the AI drawer is
// left, at the pane's edge, and the column takes the room back.
TEST(StudioWindowFit, TheDrawersOpenSideBySideFromTheToolbar)
{
    for (const PlimLanguage language : { PlimLanguage::en, PlimLanguage::tr }) {
        for (const int width : { 1280, 1040 }) {
            SCOPED_TRACE(language.rawValue().toStdString() + " " + std::to_string(width));
            Studio studio(language, width);
            ReadStudioViewModel& vm = studio.viewModel();
            vm.setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
            vm.selectItem(studio.session.contents().feedArticleID);
            studio.settle();
            auto* pane = studio.view()->readerPane();
            auto* column = studio.find<QWidget>(QStringLiteral("readerColumn"));
            auto* highlightsButton = studio.find<ReaderToolButton>(QStringLiteral("toolbarHighlights"));
            auto* aiButton = studio.find<ReaderToolButton>(QStringLiteral("toolbarAI"));
            ASSERT_TRUE(pane && column && highlightsButton && aiButton);
            const int columnAlone = column->width();

            QTest::mouseClick(highlightsButton, Qt::LeftButton);
            studio.settle();
            QTest::mouseClick(aiButton, Qt::LeftButton);
            studio.settle();
            auto* highlights = studio.find<ReaderHighlightsDrawer>(QStringLiteral("ReaderHighlightsDrawer"));
            auto* ai = studio.find<QWidget>(QStringLiteral("ReaderAIDrawer"));
            ASSERT_TRUE(highlights && ai);
            ASSERT_TRUE(shownIn(highlights, studio.window()) && shownIn(ai, studio.window()));
            const QRect columnPlace(column->mapTo(pane, QPoint(0, 0)), column->size());
            const QRect highlightsPlace(highlights->mapTo(pane, QPoint(0, 0)), highlights->size());
            const QRect aiPlace(ai->mapTo(pane, QPoint(0, 0)), ai->size());
            EXPECT_LT(columnPlace.right(), highlightsPlace.left());
            EXPECT_LT(highlightsPlace.right(), aiPlace.left());
            EXPECT_EQ(aiPlace.right(), pane->width() - 1);
            EXPECT_EQ(column->width(), pane->width() - highlights->width() - ai->width() - 2);
            EXPECT_GE(column->width(), ReaderPaneView::columnMinimumWidth);
            EXPECT_GE(highlights->width(), ReaderPaneView::highlightsMinimumWidth);
            EXPECT_GE(ai->width(), ReaderPaneView::aiMinimumWidth);
            // Nothing reaches past the window; the window is as wide as its minimum needs.
            EXPECT_LE(pane->mapTo(studio.window(), QPoint(pane->width(), 0)).x(), studio.window()->width());
            EXPECT_GE(studio.window()->width(), studio.window()->minimumWidth());
            // Drawn: each drawer is what the window shows at its place.
            EXPECT_EQ(cutTexts(studio.window()), "") << "both drawers";
            const int columnBesideBoth = column->width();
            // Where the screen has no room for the window to grow, columns fold beside both
            // drawers and may come back when one closes, taking what the drawer gave up.
            const auto columnsShown = [&] {
                return std::pair(studio.find<QWidget>(QStringLiteral("ReadSidebarView"))->isVisible(),
                                 studio.find<QWidget>(QStringLiteral("ReadItemStreamView"))->isVisible());
            };
            const auto shownBesideBoth = columnsShown();

            QTest::mouseClick(highlightsButton, Qt::LeftButton);
            studio.settle();
            EXPECT_FALSE(vm.showHighlightsDrawer());
            EXPECT_TRUE(vm.showAIDrawer());
            EXPECT_FALSE(studio.find<ReaderHighlightsDrawer>(QStringLiteral("ReaderHighlightsDrawer"))
                         && shownIn(studio.find<ReaderHighlightsDrawer>(QStringLiteral("ReaderHighlightsDrawer")), studio.window()));
            ASSERT_TRUE(shownIn(ai, studio.window()));
            EXPECT_EQ(QRect(ai->mapTo(pane, QPoint(0, 0)), ai->size()).right(), pane->width() - 1);
            EXPECT_EQ(column->width(), pane->width() - ai->width() - 1);
            if (columnsShown() == shownBesideBoth)
                EXPECT_GT(column->width(), columnBesideBoth);
            else
                EXPECT_GE(column->width(), ReaderPaneView::columnMinimumWidth);
            EXPECT_LT(column->width(), columnAlone);
        }
    }
}

// Beside one drawer the reader's toolbar keeps one row, its buttons giving way (symbols,
// their texts as tooltips): an article in the narrowest window, and an article and a book
// in the default one, in both languages.
TEST(StudioWindowFit, TheToolbarKeepsOneRowBesideADrawer)
{
    struct Case {
        int width;
        bool book;
        bool aiDrawer;
    };
    for (const PlimLanguage language : { PlimLanguage::en, PlimLanguage::tr }) {
        for (const Case& c : { Case { 1040, false, false }, Case { 1040, false, true }, Case { 1280, false, false },
                               Case { 1280, true, false }, Case { 1280, true, true } }) {
            SCOPED_TRACE(language.rawValue().toStdString() + " " + std::to_string(c.width) + (c.book ? " book" : " article")
                         + (c.aiDrawer ? " AI drawer" : " highlights drawer"));
            Studio studio(language, c.width);
            ReadStudioViewModel& vm = studio.viewModel();
            vm.setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
            vm.selectItem(c.book ? studio.session.contents().bookID : studio.session.contents().feedArticleID);
            (c.aiDrawer ? vm.setShowAIDrawer(true) : vm.setShowHighlightsDrawer(true));
            studio.settle();
            auto* toolbar = studio.find<ReaderToolbar>(QStringLiteral("readerToolbar"));
            ASSERT_TRUE(toolbar && shownIn(toolbar, studio.window()));
            EXPECT_FALSE(toolbar->isTwoRows()) << "toolbar " << toolbar->width() << " px, one row needs " << toolbar->oneRowWidth();
            const Rows rows = rowsOf(toolbar);
            EXPECT_EQ(rows.count, 1);
            EXPECT_TRUE(rows.inside);
            // The buttons whose texts gave way tell them as tooltips.
            for (const char* name : { "toolbarContents", "toolbarTypography", "toolbarAI" }) {
                auto* button = studio.find<ReaderToolButton>(QString::fromLatin1(name));
                if (button && button->isVisibleTo(toolbar)) {
                    EXPECT_FALSE(button->toolTip().isEmpty()) << name;
                }
            }
            EXPECT_EQ(cutTexts(studio.window()), "");
        }
    }
}

// The desktop's title bar holds the window buttons: the header starts at the edge.
TEST(StudioWindowFit, TheHeaderKeepsNoRoomForWindowButtons)
{
    Studio studio(PlimLanguage::en, 1280);
    auto* header = studio.find<PlimUnifiedHeaderBar>(QStringLiteral("studioHeader"));
    ASSERT_TRUE(header);
    EXPECT_LE(header->leadingInset(), 18);
    auto* title = studio.find<QLabel>(QStringLiteral("studioTitle"));
    ASSERT_TRUE(title);
    EXPECT_LT(title->mapTo(studio.window(), QPoint(0, 0)).x(), 16 + 24 + 10 + 12);
}

// The file dialogs open at a size that shows whole names: three quarters of the studio
// window, never below 760 × 500 nor beyond nine tenths of the screen, with a name column
// of two fifths of the list's width or more.
TEST(StudioWindowFit, FileDialogsOpenLargeEnoughToReadTheNames)
{
    Studio studio(PlimLanguage::en, 1280);
    const QSize screen = studio.window()->screen()->availableSize();
    const QSize wanted = QSize(760, 500).expandedTo(studio.window()->size() * 3 / 4);
    QFileDialog dialog(studio.window(), QStringLiteral("Import EPUB / CBZ Book"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setViewMode(QFileDialog::Detail);
    const QSize before = dialog.size();
    StudioFileDialogs::fitToWindow(dialog, studio.window());
    EXPECT_EQ(dialog.width(), std::min(wanted.width(), screen.width() * 9 / 10)) << "was " << before.width();
    EXPECT_EQ(dialog.height(), std::min(wanted.height(), screen.height() * 9 / 10)) << "was " << before.height();
    EXPECT_GE(dialog.width(), std::min(760, screen.width() * 9 / 10));
    auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_TRUE(details);
    EXPECT_GE(details->header()->sectionSize(0), (dialog.width() - 220) * 2 / 5);
}
