#include "PlimGlassComponents.h"
#include "DrawnText.h"
#include "PlimSquircle.h"
#include "PlimSymbol.h"
#include "PlimTextFit.h"
#include "UITestHelpers.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Sizes = QList<QSizeF>;

} // namespace

TEST(PlimGlassComponentsTest, FlowLayoutWrapsOnlyBeyondHalfAPoint)
{
    // Width 100, spacing 8, three children of 40: the third starts a second row.
    const Sizes three{{40, 20}, {40, 30}, {40, 10}};
    const QSizeF measured = PlimFlowLayout::measure(three, 100.0, 8, 6);
    EXPECT_EQ(measured, QSizeF(100, 30 + 6 + 10));
    const auto frames = PlimFlowLayout::place(three, QRectF(10, 5, 100, 200), 8, 6);
    EXPECT_EQ(frames[0], QRectF(10, 5, 40, 20));
    EXPECT_EQ(frames[1], QRectF(58, 5, 40, 30));
    EXPECT_EQ(frames[2], QRectF(10, 5 + 30 + 6, 40, 10));

    const struct {
        double overflow;
        bool wraps;
    } edges[] = {{0.3, false}, {0.5, false}, {0.6, true}};
    for (const auto& row : edges) {
        const Sizes pair{{50, 10}, {50 - 8 + row.overflow, 10}};
        EXPECT_EQ(PlimFlowLayout::measure(pair, 100.0, 8, 4).height(), row.wraps ? 24 : 10) << row.overflow;
        const auto placed = PlimFlowLayout::place(pair, QRectF(0, 0, 100, 50), 8, 4);
        EXPECT_EQ(placed[1].top(), row.wraps ? 14 : 0) << row.overflow;
    }

    // A single child wider than the width overflows at the row start.
    const Sizes wide{{180, 12}};
    EXPECT_EQ(PlimFlowLayout::measure(wide, 100.0, 8, 4), QSizeF(100, 12));
    EXPECT_EQ(PlimFlowLayout::place(wide, QRectF(0, 0, 100, 50), 8, 4)[0], QRectF(0, 0, 180, 12));
    // Without a width the row never wraps and reports its own width.
    EXPECT_EQ(PlimFlowLayout::measure(three, std::nullopt, 8, 4), QSizeF(136, 30));
    EXPECT_EQ(PlimFlowLayout::measure({}, 100.0, 8, 4).height(), 0);
}

TEST(PlimGlassComponentsTest, FlowLayoutMirrorsForRightToLeft)
{
    QWidget host;
    host.setLayoutDirection(Qt::RightToLeft);
    auto* flow = new PlimFlowLayout(8, 8, &host);
    auto* first = new QPushButton(QStringLiteral("one"));
    first->setFixedSize(40, 20);
    flow->addWidget(first);
    host.resize(200, 100);
    flow->setGeometry(QRect(0, 0, 200, 100));
    EXPECT_EQ(first->geometry(), QRect(160, 0, 40, 20));
}

TEST(PlimGlassComponentsTest, ButtonStylesKeepTheirColoursAndSizeWhenPressed)
{
    PlimGlassButton resting(QStringLiteral("Refresh"));
    PlimGlassButton active(QStringLiteral("Unread"), true);
    EXPECT_TRUE(active.isActive());
    const QSize before = resting.sizeHint();
    resting.setDown(true);
    EXPECT_DOUBLE_EQ(resting.currentOpacity(), 0.78);
    EXPECT_EQ(resting.sizeHint(), before);
    resting.setDown(false);
    EXPECT_DOUBLE_EQ(resting.currentOpacity(), 1.0);

    PlimPrimaryButton primary(QStringLiteral("Save"));
    EXPECT_NEAR(primary.fillColor().alphaF(), 0.96, 0.003);
    primary.setDown(true);
    EXPECT_NEAR(primary.fillColor().alphaF(), 0.82, 0.003);
    EXPECT_EQ(primary.cornerRadius(), 9);
    EXPECT_EQ(resting.cornerRadius(), 8);
}

TEST(PlimGlassComponentsTest, PrimaryButtonShrinksWhilePressedAndReturns)
{
    PlimPrimaryButton button(QStringLiteral("Save"));
    button.show();
    EXPECT_DOUBLE_EQ(button.currentScale(), 1.0);
    QTest::mousePress(&button, Qt::LeftButton, {}, button.rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return button.currentScale() <= 0.98 + 1e-9; }, 60000));
    QTest::mouseRelease(&button, Qt::LeftButton, {}, button.rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return button.currentScale() >= 1.0 - 1e-9; }, 60000));
}

TEST(PlimGlassComponentsTest, ButtonsAreReachedAndActivatedByKeyboardAndHitOnlyInsideTheirShape)
{
    QWidget window;
    auto* first = new PlimGlassButton(QStringLiteral("One"), false, &window);
    auto* second = new PlimPrimaryButton(QStringLiteral("Two"), &window);
    second->move(0, 60);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    first->setFocus();
    QTest::keyClick(&window, Qt::Key_Tab);
    EXPECT_TRUE(second->hasFocus());
    QSignalSpy clicked(second, &QAbstractButton::clicked);
    QTest::keyClick(second, Qt::Key_Return);
    ASSERT_TRUE(clicked.wait(60000) || clicked.count() == 1);
    EXPECT_EQ(clicked.count(), 1);
    QTest::keyClick(second, Qt::Key_Space);
    EXPECT_EQ(clicked.count(), 2);

    // The shape's rounded corner is not part of the hit area.
    QSignalSpy firstClicked(first, &QAbstractButton::clicked);
    const QRectF shape = first->shapeRect();
    QTest::mouseClick(first, Qt::LeftButton, {}, shape.topLeft().toPoint() + QPoint(1, 1));
    EXPECT_EQ(firstClicked.count(), 0);
    QTest::mouseClick(first, Qt::LeftButton, {}, shape.center().toPoint());
    EXPECT_EQ(firstClicked.count(), 1);
}

TEST(PlimGlassComponentsTest, ToastShowsWarningOrSuccessAndCapsuleWithShadowRoom)
{
    PlimToastBanner error(QStringLiteral("Could not reach the feed"), true);
    EXPECT_EQ(error.symbolName(), QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_EQ(error.symbolColor(), PlimGlassTokens::warning());
    EXPECT_NE(error.symbolColor(), PlimGlassTokens::danger());
    PlimToastBanner ok(QStringLiteral("Saved"), false);
    EXPECT_EQ(ok.symbolName(), QStringLiteral("checkmark.circle.fill"));
    EXPECT_EQ(ok.symbolColor(), PlimGlassTokens::success());
    ok.resize(ok.sizeHint());
    const QRectF capsule = ok.capsuleRect();
    EXPECT_GT(capsule.top(), 0);
    EXPECT_LT(capsule.bottom(), ok.height() - 4); // room below for the shadow offset
    // The capsule's fill is black at 0.84 over whatever is below: probe its middle.
    QImage image(ok.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    ok.render(&image, {}, {}, QWidget::DrawChildren);
    const QPoint inside(static_cast<int>(capsule.left() + 3), static_cast<int>(capsule.center().y()));
    // 0.84, plus a little of the shadow below showing through the remaining 0.16.
    EXPECT_GE(qAlpha(image.pixel(inside)), 212);
    EXPECT_LE(qAlpha(image.pixel(inside)), 232);
}

// A message longer than the room it is given wraps over lines instead of losing its end:
// the banner grows to hold them, and its text is drawn over more than one line's height,
// inside the banner. A word longer than a line (an address quoted in an error) is broken
// inside; the words of a sentence are not.
TEST(PlimGlassComponentsTest, ToastWiderThanItsRoomWrapsItsMessage)
{
    const QString messages[] = {
        QStringLiteral("The library cannot be saved yet: another program holds it. Tavrel keeps "
                       "your changes and goes on trying; quitting now leaves them unsaved."),
        QStringLiteral("The page at https://news.example/harbour<U+202E>gnp.exe?ref=") + QString(400, u'a')
            + QStringLiteral(" answered 404"),
    };
    for (const QString& message : messages) {
        SCOPED_TRACE(message.left(60).toStdString());
        PlimToastBanner toast(message, true);
        const QSize oneLine = toast.sizeHint();
        ASSERT_TRUE(toast.hasHeightForWidth());
        EXPECT_EQ(toast.heightForWidth(oneLine.width()), oneLine.height());
        const int width = std::min(oneLine.width() / 2, 600);
        const int height = toast.heightForWidth(width);
        EXPECT_GT(height, oneLine.height());
        toast.resize(width, height);
        QImage image(toast.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        toast.render(&image, {}, {}, QWidget::DrawChildren);
        // White text pixels (the symbol is amber, the capsule black): the rows holding them,
        // and the rightmost.
        int firstTextRow = -1;
        int lastTextRow = -1;
        int rightmost = -1;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                if (qAlpha(pixel) > 200 && qRed(pixel) > 200 && qGreen(pixel) > 200 && qBlue(pixel) > 200) {
                    if (firstTextRow < 0)
                        firstTextRow = y;
                    lastTextRow = y;
                    rightmost = std::max(rightmost, x);
                }
            }
        }
        ASSERT_GE(firstTextRow, 0) << "no text drawn";
        const QFontMetricsF fm(toast.font());
        const QRectF capsule = toast.capsuleRect();
        EXPECT_GT(lastTextRow - firstTextRow, fm.lineSpacing() * 1.5) << "the message is drawn on one line";
        EXPECT_LT(lastTextRow, capsule.bottom());
        // Every line ends inside the capsule's padding, and the whole message is drawn: at
        // least as many lines as its width over a line's.
        EXPECT_LT(rightmost, capsule.right() - 8) << "text runs past the banner";
        const qreal lineWidth = capsule.width() - 16 - std::round(fm.height()) - 8 - 16;
        const int linesDrawn = int(std::round((lastTextRow - firstTextRow) / fm.lineSpacing())) + 1;
        EXPECT_GE(linesDrawn, int(fm.horizontalAdvance(message) / lineWidth)) << "the message's end is not drawn";
    }
}

namespace {

// A toast naming a feed whose title is one letter with `marks` marks: on one line, or
// wrapped over several in half its width.
struct MarkedToast {
    const char* name;
    QString before;
    QString after;
    bool wrapped;
};

const MarkedToast markedToasts[] = {
    { "one line", QStringLiteral("Subscribed to "), QString(), false },
    { "wrapped", QStringLiteral("Could not refresh "),
      QStringLiteral(": the server did not answer in time, and the feed keeps what it had before"), true },
};

void fitToast(PlimToastBanner& toast, bool wrapped)
{
    const QSize oneLine = toast.sizeHint();
    const int width = wrapped ? oneLine.width() / 2 : oneLine.width();
    toast.resize(width, toast.heightForWidth(width));
}

} // namespace

// A toast naming a title of one letter with 20,000 marks draws (and measures) the letter with
// at most the bound of them, on one line and wrapped.
TEST(PlimGlassComponentsTest, ToastShowsEachLetterWithAtMostTheBoundOfMarks)
{
    const int bound = plimMarksPerCharacter;
    const QString title = QStringLiteral("a") + QString(20'000, QChar(0x0301));
    for (const MarkedToast& c : markedToasts) {
        SCOPED_TRACE(c.name);
        PlimToastBanner toast(c.before + title + c.after, false);
        fitToast(toast, c.wrapped);
        UITestHelpers::DrawnTextDevice device(toast.size());
        toast.render(&device, {}, {}, QWidget::DrawChildren);
        EXPECT_TRUE(device.all().contains(QStringLiteral("a") + QString(bound, QChar(0x0301)))) << device.texts().size();
        EXPECT_LE(UITestHelpers::mostMarksOnACharacter(device.all()), bound);
        EXPECT_EQ(toast.message(), c.before + title + c.after);
    }
}

// The marks of a letter in a toast's message stay in its capsule: the toast drawn with them
// differs from the toast drawn with the bare letter only inside the capsule, never in the
// room for its shadow around it.
TEST(PlimGlassComponentsTest, ToastKeepsStackedMarksInItsCapsule)
{
    for (const MarkedToast& c : markedToasts) {
        SCOPED_TRACE(c.name);
        const auto picture = [&](const QString& title, QRectF& capsule) {
            PlimToastBanner toast(c.before + title + c.after, false);
            fitToast(toast, c.wrapped);
            capsule = toast.capsuleRect();
            QImage image(toast.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            toast.render(&image, {}, {}, QWidget::DrawChildren);
            return image;
        };
        QRectF bareCapsule, markedCapsule;
        const QImage bare = picture(QStringLiteral("a"), bareCapsule);
        const QImage marked = picture(QStringLiteral("a") + QString(20'000, QChar(0x0301)), markedCapsule);
        ASSERT_EQ(bare.size(), marked.size());
        ASSERT_EQ(bareCapsule, markedCapsule);
        const QRect differing = UITestHelpers::differingPixels(bare, marked);
        ASSERT_FALSE(differing.isEmpty());
        EXPECT_TRUE(markedCapsule.toAlignedRect().contains(differing))
            << "capsule " << markedCapsule.top() << "-" << markedCapsule.bottom() << ", marks " << differing.y() << "-"
            << differing.bottom();
    }
}

TEST(PlimGlassComponentsTest, GlassInputFieldIsFramelessPlainAndPaddded)
{
    QLineEdit field;
    plimGlassInputField(&field, 8, 10, 7);
    EXPECT_FALSE(field.hasFrame());
    EXPECT_EQ(field.textMargins(), QMargins(10, 7, 10, 7));
    EXPECT_EQ(field.palette().color(QPalette::Text), PlimGlassTokens::textPrimary());
}

TEST(PlimGlassComponentsTest, SuiteMarkPointsScaleWithTheSize)
{
    EXPECT_EQ(PlimBrandMarkGeometry::allPieces().size(), 3);
    EXPECT_EQ(PlimBrandMarkGeometry::allPieces()[1], PlimBrandMarkGeometry::leftPiece());
    for (int side : {64, 32}) {
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        PlimBrandMark::paintSuiteMark(painter, QRectF(0, 0, side, side));
        painter.end();
        const double s = side / 64.0;
        EXPECT_EQ(qAlpha(image.pixel(int(40 * s), int(25 * s))), 255) << side; // inside the top-right piece
        EXPECT_EQ(qAlpha(image.pixel(int(8 * s), int(45 * s))), 255) << side;  // inside the left piece
        EXPECT_EQ(qAlpha(image.pixel(int(4 * s), int(4 * s))), 0) << side;     // outside every piece
    }
}

TEST(PlimGlassComponentsTest, BrandMarkShowsTheSuiteMarkForAnUnknownProcess)
{
    PlimBrandMark current(24, PlimBrandMarkStyle::currentApp());
    EXPECT_FALSE(current.shownIdentity());
    EXPECT_EQ(current.size(), QSize(24, 24));
    PlimBrandMark app(28, PlimBrandMarkStyle::app(PlimAppIdentity::tavrel));
    EXPECT_EQ(app.shownIdentity(), PlimAppIdentity::tavrel);
    PlimBrandMark suite(28, PlimBrandMarkStyle::pemrinSuite());
    EXPECT_FALSE(suite.shownIdentity());
}

TEST(PlimGlassComponentsTest, ContinuousCornersStayInsideTheRectangleAndBordersInsideTheEdge)
{
    const QRectF rect(0, 0, 100, 40);
    const QPainterPath path = PlimSquircle::roundedRect(rect, 8);
    EXPECT_TRUE(rect.contains(path.boundingRect()));
    EXPECT_FALSE(path.contains(QPointF(1, 1)));
    EXPECT_TRUE(path.contains(QPointF(50, 20)));
    // A 1-pixel border never paints outside the shape.
    QImage image(102, 42, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    PlimSquircle::innerBorder(painter, QRectF(1, 1, 100, 40), 8, Qt::white);
    painter.end();
    for (int x = 0; x < 102; ++x) {
        EXPECT_EQ(qAlpha(image.pixel(x, 0)), 0);
    }
    EXPECT_GT(qAlpha(image.pixel(50, 1)), 200);
}

TEST(PlimGlassComponentsTest, EverySymbolPaintsTintedAtEachPixelRatio)
{
    for (const QString& symbol : PlimSymbol::knownSymbols()) {
        for (qreal dpr : {1.0, 1.5, 2.0}) {
            const QPixmap pixmap = PlimSymbol::pixmap(symbol, 16, QColor(255, 0, 0), dpr);
            EXPECT_EQ(pixmap.width(), qRound(16 * dpr)) << qPrintable(symbol);
            const QImage image = pixmap.toImage();
            int painted = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    if (c.alpha() > 128) {
                        ++painted;
                        EXPECT_EQ(c.red(), 255);
                        EXPECT_EQ(c.green(), 0);
                    }
                }
            }
            EXPECT_GT(painted, 4) << qPrintable(symbol) << " at " << dpr;
        }
        EXPECT_FALSE(PlimSymbol::fallbackResource(symbol).isEmpty());
    }
}
