// The reader toolbar's two popovers over the real view model: the typography panel writes
// each setting (on the slider grid, clamped) and shows the stored values; the contents
// lists a book's nested entries, marks the chapter being read and moves the book.
#include "StudioSampleLibrary.h"

#include "DrawnText.h"
#include "EPUBTOCPopover.h"
#include "LumiformTheme.h"
#include "PlimGlassComponents.h"
#include "PlimTextFit.h"
#include "ReaderControls.h"
#include "ReaderPaneUIState.h"
#include "ReaderPaneView.h"
#include "ReaderToolbar.h"
#include "ReaderTypographyPopover.h"
#include "UITestHelpers.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QSlider>
#include <QTest>

#include <cstdlib>

namespace {

QColor accent()
{
    return PlimProductPalettes::accentColor(PlimProductPalette::deepAmber);
}

QLabel* valueLabel(QWidget* root, const QString& name)
{
    return root->findChild<QLabel*>(name + QStringLiteral("Value"));
}

} // namespace

TEST(ReaderTypographyPopover, ShowsTheStoredSettings)
{
    StudioSampleSession session;
    ReadStudioViewModel& vm = session.viewModel();
    vm.updateSettings([](ReadAppSettings& s) { s.typography = ReaderTypographySettings(); });
    ReaderTypographyPopover popover(vm);
    popover.show();
    EXPECT_EQ(valueLabel(&popover, QStringLiteral("typographyFontSize"))->text(), QStringLiteral("18 pt"));
    EXPECT_EQ(valueLabel(&popover, QStringLiteral("typographyLineHeight"))->text(), QString::fromUtf8("1.60×"));
    EXPECT_EQ(valueLabel(&popover, QStringLiteral("typographyColumnWidth"))->text(), QStringLiteral("720 px"));
    EXPECT_TRUE(popover.findChild<ReaderThemeTile*>(QStringLiteral("typographyTheme_deepSeaGlass"))->isSelected());
    EXPECT_EQ(popover.findChild<PlimSegmentedControl*>(QStringLiteral("typographyFontFamily"))->selectedIndex(), 0);

    // Half sizes round away from zero; a change made elsewhere shows at once.
    vm.updateSettings([](ReadAppSettings& s) {
        s.typography.fontSize = 14.5;
        s.typography.theme = ReaderTheme::obsidianMidnight;
    });
    EXPECT_EQ(valueLabel(&popover, QStringLiteral("typographyFontSize"))->text(), QStringLiteral("15 pt"));
    EXPECT_TRUE(popover.findChild<ReaderThemeTile*>(QStringLiteral("typographyTheme_obsidianMidnight"))->isSelected());
    EXPECT_FALSE(popover.findChild<ReaderThemeTile*>(QStringLiteral("typographyTheme_deepSeaGlass"))->isSelected());
    EXPECT_EQ(ReaderTypographyPopover::fontSizeText(25.5), QStringLiteral("26 pt"));
    EXPECT_EQ(ReaderTypographyPopover::lineHeightText(2.0), QString::fromUtf8("2.00×"));
    EXPECT_EQ(ReaderTypographyPopover::columnWidthText(560), QStringLiteral("560 px"));
}

TEST(ReaderTypographyPopover, EveryControlWritesItsOneSetting)
{
    StudioSampleSession session;
    ReadStudioViewModel& vm = session.viewModel();
    ReaderTypographyPopover popover(vm);
    popover.resize(popover.sizeHint());
    popover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popover));

    QTest::mouseClick(popover.findChild<ReaderThemeTile*>(QStringLiteral("typographyTheme_warmPaper")), Qt::LeftButton);
    EXPECT_EQ(vm.settings().typography.theme, ReaderTheme::warmPaper);

    auto* family = popover.findChild<PlimSegmentedControl*>(QStringLiteral("typographyFontFamily"));
    QTest::mouseClick(family, Qt::LeftButton, {}, family->segmentRect(2).center().toPoint());
    EXPECT_EQ(vm.settings().typography.fontFamily, ReaderFontFamily::mono);

    // Each slider value is one setting on the slider's grid; the ends are the ranges' ends.
    struct Case {
        QString name;
        std::function<double(const ReadAppSettings&)> read;
        double lower;
        double upper;
        double step;
        QString lowerText;
        QString upperText;
    };
    const QList<Case> cases {
        { QStringLiteral("typographyFontSize"), [](const ReadAppSettings& s) { return s.typography.fontSize; }, 14, 26, 0.5,
          QStringLiteral("14 pt"), QStringLiteral("26 pt") },
        { QStringLiteral("typographyLineHeight"), [](const ReadAppSettings& s) { return s.typography.lineHeightMultiple; },
          1.25, 2.0, 0.05, QString::fromUtf8("1.25×"), QString::fromUtf8("2.00×") },
        { QStringLiteral("typographyColumnWidth"), [](const ReadAppSettings& s) { return s.typography.columnMaxWidth; },
          560, 920, 20, QStringLiteral("560 px"), QStringLiteral("920 px") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        auto* slider = popover.findChild<QSlider*>(c.name);
        ASSERT_NE(slider, nullptr);
        slider->setFocus();
        // Beyond the start: stays at the lower end.
        slider->setValue(slider->minimum());
        QTest::keyClick(slider, Qt::Key_Left);
        EXPECT_DOUBLE_EQ(c.read(vm.settings()), c.lower);
        EXPECT_EQ(valueLabel(&popover, c.name)->text(), c.lowerText);
        QTest::keyClick(slider, Qt::Key_Right);
        EXPECT_NEAR(c.read(vm.settings()), c.lower + c.step, 1e-9);
        slider->setValue(slider->maximum());
        QTest::keyClick(slider, Qt::Key_Right);
        EXPECT_DOUBLE_EQ(c.read(vm.settings()), c.upper);
        EXPECT_EQ(valueLabel(&popover, c.name)->text(), c.upperText);
    }
    // Other settings are untouched by the typography controls.
    EXPECT_EQ(vm.settings().typography.theme, ReaderTheme::warmPaper);
    EXPECT_EQ(vm.settings().typography.fontFamily, ReaderFontFamily::mono);
    EXPECT_DOUBLE_EQ(vm.settings().speechRate, 1.0);
}

TEST(ReaderTypographyPopover, TurkishNames)
{
    StudioSampleSession session(true, PlimLanguage::tr);
    ReaderTypographyPopover popover(session.viewModel());
    EXPECT_EQ(popover.findChild<ReaderThemeTile*>(QStringLiteral("typographyTheme_warmPaper"))->text(), QString::fromUtf8("Sıcak Kağıt"));
    EXPECT_EQ(popover.findChild<ReaderThemeTile*>(QStringLiteral("typographyTheme_deepSeaGlass"))->text(), QStringLiteral("Deep Sea Glass"));
    const QList<QLabel*> labels = popover.findChildren<QLabel*>();
    const bool hasTitle = std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
        return l->text() == QString::fromUtf8("Okuma Tipografisi ve Tema");
    });
    EXPECT_TRUE(hasTitle);
}

TEST(EPUBTOCPopover, ListsNestedEntriesAndMarksTheCurrentChapter)
{
    StudioSampleSession session;
    ReadingItem book;
    book.id = QUuid::createUuid();
    book.kind = ReadingSourceKind::epubBook;
    for (int i = 0; i < 12; ++i)
        book.chapters.append(EBookChapter());
    const QList<std::pair<qint64, qint64>> entries { { 0, 0 }, { 4, 1 }, { 4, 2 }, { 5, 3 }, { 6, 4 }, { 40, -2 } };
    for (const auto& [chapter, level] : entries)
        book.tableOfContents.append(EBookTOCEntry(QUuid::createUuid(), QStringLiteral("Entry %1").arg(chapter), QString(),
                                                  chapter, level));
    book.currentChapterIndex = 4;
    QList<qint64> chosen;
    EPUBTOCPopover popover(session.viewModel(), book, [&](qint64 chapter) { chosen << chapter; });
    popover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popover));

    EXPECT_EQ(popover.findChild<QLabel*>(QStringLiteral("tocChapterCount"))->text(), QStringLiteral("12 chapters"));
    // One chapter is "1 chapter".
    ReadingItem single = book;
    single.chapters.resize(1);
    single.currentChapterIndex = 0;
    popover.setItem(single);
    EXPECT_EQ(popover.findChild<QLabel*>(QStringLiteral("tocChapterCount"))->text(), QStringLiteral("1 chapter"));
    popover.setItem(book);
    EPUBTOCModel* model = popover.model();
    ASSERT_EQ(model->rowCount(), entries.size());
    const QList<bool> current { false, true, true, false, false, false };
    for (int row = 0; row < model->rowCount(); ++row)
        EXPECT_EQ(model->index(row).data(EPUBTOCModel::CurrentRole).toBool(), current[row]) << row;
    // Indents by level: 0, 12, 24, 36, then kept at 36; a negative level is not indented.
    const QList<int> indents { 0, 12, 24, 36, 36, 0 };
    for (int row = 0; row < model->rowCount(); ++row)
        EXPECT_EQ(EPUBTOCDelegate::indentForLevel(model->index(row).data(EPUBTOCModel::LevelRole).toLongLong()), indents[row]);

    // A click reports the entry's chapter, not its row.
    QListView* list = popover.list();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(model->index(2)).center());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(model->index(5)).center());
    EXPECT_EQ(chosen, (QList<qint64> { 4, 40 }));
    // Return on the focused row chooses it too.
    list->setFocus();
    list->setCurrentIndex(model->index(3));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(chosen, (QList<qint64> { 4, 40, 5 }));

    // Long titles keep to two lines.
    const QStringList lines = EPUBTOCDelegate::titleLines(QStringLiteral("word ").repeated(60), QFont(), 200);
    EXPECT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026)));
}

// Each title starts on its own reading side within the text column: a Hebrew or Arabic
// title at the right, a Latin one at the left, in an English and in a right-to-left window.
TEST(EPUBTOCPopover, TitlesStartOnTheirOwnReadingSide)
{
    StudioSampleSession session;
    ReadingItem book;
    book.id = QUuid::createUuid();
    book.kind = ReadingSourceKind::epubBook;
    const QStringList titles { QStringLiteral("Ch"), QString::fromUtf8("\u05E4\u05E8\u05E7"),
                               QString::fromUtf8("\u0641\u0635\u0644") };
    for (int i = 0; i < titles.size(); ++i) {
        book.chapters.append(EBookChapter());
        book.tableOfContents.append(EBookTOCEntry(QUuid::createUuid(), titles[i], QString(), i, 0));
    }
    book.currentChapterIndex = 99; // no row is current: no bookmark mark in the rows
    for (const Qt::LayoutDirection direction : { Qt::LeftToRight, Qt::RightToLeft }) {
        EPUBTOCPopover popover(session.viewModel(), book, [](qint64) { });
        popover.setLayoutDirection(direction);
        popover.resize(360, 300);
        popover.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&popover));
        QListView* list = popover.list();
        // The popover over the dark glass of the panel that holds it in the window.
        QImage shot(popover.size(), QImage::Format_ARGB32);
        shot.fill(QColor(24, 20, 18));
        popover.render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
        for (int row = 0; row < titles.size(); ++row) {
            // The row's text ink, leaving out the number column on the window's leading side.
            const QRect rect = list->visualRect(popover.model()->index(row))
                                   .translated(list->viewport()->mapTo(&popover, QPoint(0, 0)));
            const int numberSide = 36; // the row inset and the number column
            const int from = direction == Qt::LeftToRight ? rect.left() + numberSide : rect.left();
            const int to = direction == Qt::LeftToRight ? rect.right() : rect.right() - numberSide;
            int first = -1;
            int last = -1;
            const QColor background = shot.pixelColor(from, rect.top() + 1);
            for (int x = from; x <= to; ++x) {
                for (int y = rect.top(); y <= rect.bottom(); ++y) {
                    const QColor c = shot.pixelColor(x, y);
                    if (std::abs(c.alpha() - background.alpha()) + std::abs(c.lightness() - background.lightness()) > 80) {
                        first = first < 0 ? x : first;
                        last = x;
                        break;
                    }
                }
            }
            ASSERT_GE(first, 0) << "row " << row << " direction " << int(direction) << " drew its title";
            const int leftGap = first - from;
            const int rightGap = to - last;
            if (titles[row].isRightToLeft())
                EXPECT_LT(rightGap, leftGap) << "row " << row << " direction " << int(direction);
            else
                EXPECT_LT(leftGap, rightGap) << "row " << row << " direction " << int(direction);
        }
    }
}

TEST(EPUBTOCPopover, ToolbarOpensItAndAChoiceMovesTheBook)
{
    for (const PlimLanguage language : { PlimLanguage::en, PlimLanguage::tr }) {
        StudioSampleSession session(true, language);
        ReadStudioViewModel& vm = session.viewModel();
        ReaderPaneView pane(vm, accent());
        pane.resize(900, 760);
        pane.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
        vm.selectItem(session.contents().bookID);
        vm.setEPUBChapter(session.contents().bookID, 0);

        auto* contents = pane.findChild<ReaderToolButton*>(QStringLiteral("toolbarContents"));
        QTest::mouseClick(contents, Qt::LeftButton);
        EXPECT_TRUE(pane.uiState().showTOCPopover());
        EXPECT_TRUE(contents->isActive());
        auto* popover = pane.findChild<EPUBTOCPopover*>();
        ASSERT_NE(popover, nullptr);
        ASSERT_TRUE(popover->isVisible());
        EXPECT_EQ(popover->findChild<QLabel*>(QStringLiteral("tocChapterCount"))->text(),
                  language == PlimLanguage::en ? QStringLiteral("4 chapters") : QString::fromUtf8("4 bölüm"));
        // Several entries per chapter (a navigation document's links all come at level 0;
        // the indents of deeper levels are checked above).
        EPUBTOCModel* model = popover->model();
        ASSERT_GE(model->rowCount(), 4);
        // The last entry pointing at the last chapter.
        int row = model->rowCount() - 1;
        const qint64 chapter = model->index(row).data(EPUBTOCModel::ChapterIndexRole).toLongLong();
        ASSERT_GT(chapter, 0);
        QListView* list = popover->list();
        list->scrollTo(model->index(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(model->index(row)).center());
        EXPECT_EQ(vm.selectedItem()->currentChapterIndex, chapter);
        EXPECT_FALSE(pane.uiState().showTOCPopover());
        EXPECT_FALSE(popover->isVisible());
        EXPECT_FALSE(contents->isActive());

        // Reopened: marks the new chapter. Escape closes it and clears the flag.
        pane.uiState().setShowTOCPopover(true);
        auto* reopened = pane.findChild<EPUBTOCPopover*>();
        EXPECT_TRUE(reopened->model()->index(row).data(EPUBTOCModel::CurrentRole).toBool());
        QTest::keyClick(reopened->list(), Qt::Key_Escape);
        EXPECT_FALSE(pane.uiState().showTOCPopover());

        // The typography popover: opened by its button, closed by a click outside it.
        auto* typography = pane.findChild<ReaderToolButton*>(QStringLiteral("toolbarTypography"));
        QTest::mouseClick(typography, Qt::LeftButton);
        ASSERT_TRUE(pane.uiState().showTypographyPopover());
        auto* panel = pane.findChild<ReaderTypographyPopover*>();
        ASSERT_NE(panel, nullptr);
        EXPECT_TRUE(panel->isVisible());
        QTest::mouseClick(&pane, Qt::LeftButton, {}, QPoint(pane.width() - 20, pane.height() - 20));
        EXPECT_FALSE(pane.uiState().showTypographyPopover());
        EXPECT_FALSE(panel->isVisible());
    }
}

namespace {

// A book whose contents list the chapter titled `title` (the current one) after one plainly
// titled.
EPUBTOCModel* contentsOf(const QString& title, QObject* parent)
{
    ReadingItem book;
    book.id = QUuid::createUuid();
    book.kind = ReadingSourceKind::epubBook;
    for (int i = 0; i < 2; ++i) {
        book.chapters.append(EBookChapter());
        book.tableOfContents.append(EBookTOCEntry(QUuid::createUuid(), i == 0 ? QStringLiteral("Prologue") : title,
                                                  QString(), i, 0));
    }
    book.currentChapterIndex = 1;
    auto* model = new EPUBTOCModel(parent);
    model->setItem(book);
    return model;
}

QStyleOptionViewItem rowOption(const EPUBTOCDelegate& delegate, const QModelIndex& index, int top)
{
    QStyleOptionViewItem option;
    option.state = QStyle::State_Enabled;
    option.direction = Qt::LeftToRight;
    option.rect = QRect(0, 0, 292, 1);
    option.rect.setHeight(delegate.sizeHint(option, index).height());
    option.rect.moveTop(top);
    return option;
}

} // namespace

// A chapter's title of letters carrying hundreds or thousands of marks is drawn (and
// measured) with each letter's marks bounded: the letters show, their marks no more than
// the bound.
TEST(EPUBTOCPopover, AChaptersTitleShowsEachLetterWithAtMostTheBoundOfMarks)
{
    const int bound = plimMarksPerCharacter;
    const QString emoji = QString::fromUcs4(U"\U0001F56E");
    const QList<UITestHelpers::MarkedText> cases = UITestHelpers::markedTexts(bound, 300, emoji, 1000, QStringLiteral(" One"));
    QObject owner;
    EPUBTOCDelegate delegate;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QModelIndex index = contentsOf(c.text, &owner)->index(1);
        const QStyleOptionViewItem option = rowOption(delegate, index, 0);
        UITestHelpers::DrawnTextDevice device(option.rect.size());
        {
            QPainter painter(&device);
            delegate.paint(&painter, option, index);
        }
        EXPECT_TRUE(device.all().contains(c.shown)) << device.texts().size() << " texts";
        EXPECT_LE(UITestHelpers::mostMarksOnACharacter(device.all()), bound);
        EXPECT_EQ(EPUBTOCDelegate::titleLines(c.text, QFont(), 240).join(QString()), c.shown);
    }
}

// A chapter's title of one letter with 20,000 marks keeps them in its row: the list drawn
// with it differs from the list drawn with the bare letter only inside that row, never over
// the row above it.
TEST(EPUBTOCPopover, AChaptersMarksStayInItsRow)
{
    QObject owner;
    EPUBTOCDelegate delegate;
    const auto picture = [&](const QString& title, QRect& row) {
        const QModelIndex index = contentsOf(title, &owner)->index(1);
        const QStyleOptionViewItem option = rowOption(delegate, index, 400);
        row = option.rect;
        QImage image(QSize(option.rect.width(), 400 + option.rect.height() + 400), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter painter(&image);
        delegate.paint(&painter, option, index);
        painter.end();
        return image;
    };
    QRect bareRow, markedRow;
    const QImage bare = picture(QStringLiteral("a"), bareRow);
    const QImage marked = picture(QStringLiteral("a") + QString(20'000, QChar(0x0301)), markedRow);
    ASSERT_EQ(bareRow, markedRow);
    const QRect differing = UITestHelpers::differingPixels(bare, marked);
    ASSERT_FALSE(differing.isEmpty());
    EXPECT_TRUE(markedRow.contains(differing)) << "row " << markedRow.y() << "-" << markedRow.bottom() << ", marks "
                                               << differing.y() << "-" << differing.bottom();
}
