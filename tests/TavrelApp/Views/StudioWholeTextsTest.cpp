// Texts that must show whole in the studio window at the narrowest (1,040 px) and the
// default (1,280 px) width, in English and Turkish: the sidebar's smart views once their
// count badges appear, the title of what is read aloud beside the voice picker, the AI
// drawer's request buttons, and the file dialog's columns. Each is compared with what its
// text needs in its own font, so the checks hold whatever fonts the machine has.
#include "MainReadStudioView.h"
#include "PlimGlassComponents.h"
#include "ReadSidebarRow.h"
#include "ReadSidebarView.h"
#include "ReadStudioWindowController.h"
#include "ReaderAudioTransportBar.h"
#include "ReaderControls.h"
#include "StudioFileDialogs.h"
#include "StudioSampleLibrary.h"
#include "UITestHelpers.h"

#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>

namespace {

struct Window {
    Window(PlimLanguage language, int width, bool withContents = true)
        : session(withContents, language), controller(session.viewModel())
    {
        controller.showWindow();
        controller.window()->resize(width, 820);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(controller.window()));
        EXPECT_TRUE(UITestHelpers::waitFor([&] { return controller.window()->width() == width; }));
    }
    template <typename T>
    T* find(const QString& name) { return controller.window()->findChild<T*>(name); }
    ReadStudioViewModel& vm() { return session.viewModel(); }
    // The sample's feed article in the reader.
    void readFeedArticle()
    {
        vm().setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
        vm().selectItem(session.contents().feedArticleID);
    }

    StudioSampleSession session;
    ReadStudioWindowController controller;
};

// Runs `check` in English and Turkish at the narrowest and the default width.
void inEachLanguageAndWidth(const std::function<void(PlimLanguage, int)>& check)
{
    for (const PlimLanguage language : { PlimLanguage::en, PlimLanguage::tr }) {
        for (const int width : { 1040, 1280 }) {
            SCOPED_TRACE(language.rawValue().toStdString() + " at " + std::to_string(width) + " px");
            check(language, width);
        }
    }
}

// The smart views whose rows are narrower than their title and badge need.
QStringList cutSmartRows(ReadSidebarView& sidebar)
{
    QStringList cut;
    for (const SmartViewKind kind : allCases<SmartViewKind>()) {
        const ReadSidebarRow* row = sidebar.smartRow(kind);
        if (row->sizeHint().width() > row->width())
            cut << QStringLiteral("\"%1\" (badge %2): %3 px, needs %4")
                       .arg(row->title(), row->badgeText())
                       .arg(row->width())
                       .arg(row->sizeHint().width());
    }
    return cut;
}

} // namespace

// The window opens before the library has loaded (no counts yet); the badges that appear
// then take no room from the titles: the column widens for them.
TEST(StudioWholeTexts, SmartViewTitlesStayWholeWhenTheirBadgesAppear)
{
    inEachLanguageAndWidth([](PlimLanguage language, int width) {
        Window window(language, width, false);
        auto* sidebar = window.controller.window()->findChild<ReadSidebarView*>();
        ASSERT_TRUE(sidebar);
        EXPECT_EQ(sidebar->smartRow(SmartViewKind::ebooksAndComics)->badgeText(), QString());

        // The library arrives (books and comics included), then a first highlight.
        const StudioSampleLibrary::Contents contents = StudioSampleLibrary::write(window.session.folder());
        window.vm().reloadLibraryFromDisk();
        ASSERT_TRUE(UITestHelpers::waitFor([&] { return !window.vm().items().isEmpty(); }));
        window.vm().selectItem(contents.feedArticleID);
        window.vm().addHighlight(QStringLiteral("Feeds still matter"), QString(), HighlightColor::amber);
        ASSERT_TRUE(UITestHelpers::waitFor([&] { return !window.vm().annotations().isEmpty(); }));
        EXPECT_NE(sidebar->smartRow(SmartViewKind::ebooksAndComics)->badgeText(), QString());
        EXPECT_NE(sidebar->smartRow(SmartViewKind::highlightsNotebook)->badgeText(), QString());

        UITestHelpers::waitFor([&] { return cutSmartRows(*sidebar).isEmpty(); });
        EXPECT_EQ(cutSmartRows(*sidebar).join(u'\n').toStdString(), "");
    });
}

// The title of what is read aloud shows whole: the voice picker narrows or steps aside
// first (it is also in the settings).
TEST(StudioWholeTexts, TheReadAloudTitleComesBeforeTheVoicePicker)
{
    inEachLanguageAndWidth([](PlimLanguage language, int width) {
        Window window(language, width);
        window.readFeedArticle();
        window.vm().setShowAudioTransportBar(true);
        auto* bar = window.find<ReaderAudioTransportBar>(QStringLiteral("ReaderAudioTransportBar"));
        auto* title = window.find<ReaderElidedLabel>(QStringLiteral("audioTitle"));
        ASSERT_TRUE(bar && title);
        ASSERT_TRUE(UITestHelpers::waitFor([&] { return bar->isVisible() && title->width() > 0; }));
        EXPECT_EQ(title->text(), window.vm().selectedItem()->title);
        UITestHelpers::waitFor([&] { return title->sizeHint().width() <= title->width(); });
        EXPECT_LE(title->sizeHint().width(), title->width())
            << "\"" << title->text().toStdString() << "\" in a bar of " << bar->width() << " px, voice picker "
            << (bar->showsVoicePicker() ? "shown" : "hidden");
    });
}

// Both request buttons of the AI drawer show their whole labels, side by side when the
// drawer has room for both, else one above the other.
TEST(StudioWholeTexts, TheAIDrawersRequestButtonsShowTheirWholeLabels)
{
    inEachLanguageAndWidth([](PlimLanguage language, int width) {
        Window window(language, width);
        window.readFeedArticle();
        window.vm().setShowAIDrawer(true);
        auto* five = window.find<PlimStyledButton>(QStringLiteral("aiFiveTakeawaysButton"));
        auto* tldr = window.find<PlimStyledButton>(QStringLiteral("aiTLDRButton"));
        ASSERT_TRUE(UITestHelpers::waitFor([&] { return five && tldr && five->isVisible() && five->width() > 0; }));
        UITestHelpers::waitFor([&] {
            return five->sizeHint().width() <= five->width() && tldr->sizeHint().width() <= tldr->width();
        });
        EXPECT_LE(five->sizeHint().width(), five->width()) << five->text().toStdString();
        EXPECT_LE(tldr->sizeHint().width(), tldr->width()) << tldr->text().toStdString();
        // Inside the drawer, not beyond its edge.
        QWidget* drawer = window.find<QWidget>(QStringLiteral("ReaderAIDrawer"));
        ASSERT_TRUE(drawer);
        for (QWidget* button : { static_cast<QWidget*>(five), static_cast<QWidget*>(tldr) }) {
            EXPECT_TRUE(drawer->rect().contains(QRect(button->mapTo(drawer, QPoint(0, 0)), button->size())));
        }
    });
}

// Qt's own file dialog, over a folder of real files: the size and date columns are as wide
// as their headings and the texts in them, the name column takes the rest, and the columns
// fill the list (no empty band beside a cut date).
TEST(StudioWholeTexts, FileDialogColumnsShowWholeDatesAndFillTheList)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const QString& name : { QStringLiteral("Harbour Lights.epub"), QStringLiteral("Issue 1.cbz"),
                                 QStringLiteral("subscriptions.opml") }) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
    Window window(PlimLanguage::en, 1280);
    QFileDialog dialog(window.controller.window(), QStringLiteral("Import EPUB / CBZ Book"), folder.path());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setViewMode(QFileDialog::Detail);
    StudioFileDialogs::fitToWindow(dialog, window.controller.window());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_TRUE(details);
    QHeaderView* header = details->header();
    const auto listed = [&] {
        const QModelIndex root = details->rootIndex();
        return details->model()->rowCount(root) == 3;
    };
    ASSERT_TRUE(UITestHelpers::waitFor(listed));

    // What each column's heading and cells need.
    const auto cut = [&] {
        QStringList problems;
        const QFontMetrics cells(details->font());
        const QFontMetrics headings(header->font());
        const QModelIndex root = details->rootIndex();
        int total = 0;
        for (int column = 0; column < header->count(); ++column) {
            if (header->isSectionHidden(column))
                continue;
            total += header->sectionSize(column);
            // Names and type descriptions may be long; the size and the date have a width
            // the locale fixes, and those show whole.
            if (column == 0 || column == 2)
                continue;
            const QString heading = details->model()->headerData(column, Qt::Horizontal).toString();
            int needed = headings.horizontalAdvance(heading);
            for (int row = 0; row < details->model()->rowCount(root); ++row)
                needed = std::max(needed, cells.horizontalAdvance(details->model()->index(row, column, root).data().toString()));
            if (needed > header->sectionSize(column))
                problems << QStringLiteral("%1: %2 px, needs %3").arg(heading).arg(header->sectionSize(column)).arg(needed);
        }
        // The columns fill the list, and none reaches past its edge (scrolled out of sight):
        // on this screen the dialog is 720 px wide, as under a window on a 1,040 px screen.
        if (std::abs(total - details->viewport()->width()) > 1)
            problems << QStringLiteral("columns %1 px in a list of %2 px").arg(total).arg(details->viewport()->width());
        return problems;
    };
    UITestHelpers::waitFor([&] { return cut().isEmpty(); });
    EXPECT_EQ(cut().join(u'\n').toStdString(), "");
    EXPECT_GE(header->sectionSize(0), details->viewport()->width() * 2 / 5);
}
