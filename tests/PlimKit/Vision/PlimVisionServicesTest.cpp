#include "MissingService.h"
#include "PlimLanguage.h"
#include "PlimTesseractEngine.h"
#include "PlimVisionServices.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// Tesseract keeps its dictionaries in a process-wide cache that it never frees; the
// sanitizer build's leak check must not count that against us.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libtesseract.so\n";
}

namespace {

// The font every text image is drawn with: DejaVu Sans (Debian fonts-dejavu-core).
std::optional<QFont> dejaVuSans(int pixelSize)
{
    static const int id = QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    if (id < 0 || QFontDatabase::applicationFontFamilies(id).isEmpty()) {
        return std::nullopt;
    }
    QFont font(QFontDatabase::applicationFontFamilies(id).constFirst());
    font.setPixelSize(pixelSize);
    return font;
}

struct TextImage {
    QImage image;
    QList<QRectF> lineRects; // where each line was drawn, in pixels (top-left origin)
};

// Black lines of text on white, 36 px high, with a margin around them.
TextImage drawLines(const QStringList& lines, const QFont& font)
{
    const QFontMetrics metrics(font);
    int width = 0;
    for (const QString& line : lines) {
        width = std::max(width, metrics.horizontalAdvance(line));
    }
    const int margin = 40;
    const int spacing = metrics.height() + 24;
    TextImage result { QImage(width + 2 * margin, int(lines.size()) * spacing + 2 * margin, QImage::Format_RGB32), {} };
    result.image.fill(Qt::white);
    QPainter painter(&result.image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int baseline = margin + int(i) * spacing + metrics.ascent();
        painter.drawText(margin, baseline, lines.at(i));
        result.lineRects << QRectF(margin, baseline - metrics.ascent(), metrics.horizontalAdvance(lines.at(i)), metrics.height());
    }
    return result;
}

// A scene with structure everywhere, drawn with its content moved by (dx, dy) pixels
// (right and down); the same seed draws the same scene.
QImage scene(int width, int height, int dx, int dy)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 210, 220));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.translate(dx, dy);
    QRandomGenerator random(20240501);
    for (int i = 0; i < 60; ++i) {
        const int x = random.bounded(-40, width);
        const int y = random.bounded(-40, height);
        painter.fillRect(x, y, random.bounded(8, width / 4), random.bounded(8, height / 4),
                         QColor(random.bounded(256), random.bounded(256), random.bounded(256)));
    }
    return image;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Text recognition

class PlimTextRecognition : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (PlimVisionServices::tessdataDirectory().isEmpty()) {
            SKIP_MISSING_SERVICE() << "needs Tesseract's language data (tesseract-ocr-eng, tesseract-ocr-tur)";
        }
        font = dejaVuSans(36);
        if (!font) {
            SKIP_MISSING_SERVICE() << "needs DejaVu Sans (fonts-dejavu-core)";
        }
    }
    std::optional<QFont> font;
};

TEST_F(PlimTextRecognition, ReadsEnglishLinesInOrderWithNormalisedBoxes)
{
    const QStringList lines { QStringLiteral("The quick brown fox jumps"), QStringLiteral("over the lazy dog in 2024.") };
    const TextImage drawn = drawLines(lines, *font);
    const auto result = PlimVisionServices::recognizeText(drawn.image, { QStringLiteral("en-US") }, true);
    ASSERT_TRUE(result.has_value()) << result.error().errorDescription().toStdString();
    ASSERT_EQ(result->lines.size(), 2) << result->fullText().toStdString();
    EXPECT_EQ(result->fullText(), lines.join(QLatin1Char('\n')));

    const double width = drawn.image.width();
    const double height = drawn.image.height();
    for (int i = 0; i < 2; ++i) {
        const PlimOCRLine& line = result->lines.at(i);
        EXPECT_GT(line.confidence, 0.5f);
        EXPECT_LE(line.confidence, 1.0f);
        // The drawn line's rectangle in the same normalised, lower-left-origin terms.
        const QRectF drawnRect = drawn.lineRects.at(i);
        const QRectF expected(drawnRect.x() / width, 1.0 - drawnRect.bottom() / height, drawnRect.width() / width,
                              drawnRect.height() / height);
        EXPECT_NEAR(line.boundingBox.x(), expected.x(), 0.03) << i;
        EXPECT_NEAR(line.boundingBox.right(), expected.right(), 0.03) << i;
        EXPECT_NEAR(line.boundingBox.center().y(), expected.center().y(), 0.05) << i;
        EXPECT_GT(line.boundingBox.height(), 0.0);
        EXPECT_LE(line.boundingBox.height(), expected.height() + 0.02);
    }
    EXPECT_GT(result->lines.at(0).boundingBox.y(), result->lines.at(1).boundingBox.y()) << "the first line is higher up";
    EXPECT_GE(PlimTesseractEngine::pooledEngineCount(), 1) << "the started engine is kept for the next call";
}

TEST_F(PlimTextRecognition, ReadsTurkishLettersAtBothLevels)
{
    const QStringList lines { QStringLiteral("Işığın ağır gölgesi düştü"), QStringLiteral("şüphesiz çok güzeldi") };
    const TextImage drawn = drawLines(lines, *font);
    for (const bool accurate : { true, false }) {
        const auto result = PlimVisionServices::recognizeText(drawn.image, { QStringLiteral("tr") }, accurate);
        ASSERT_TRUE(result.has_value()) << result.error().errorDescription().toStdString();
        EXPECT_EQ(result->fullText(), lines.join(QLatin1Char('\n'))) << "accurate " << accurate;
    }
}

TEST_F(PlimTextRecognition, ImageWithoutTextGivesNoLines)
{
    QImage blank(400, 200, QImage::Format_ARGB32);
    blank.fill(Qt::transparent);
    const auto result = PlimVisionServices::recognizeText(blank, {}, false);
    ASSERT_TRUE(result.has_value()) << result.error().errorDescription().toStdString();
    EXPECT_TRUE(result->lines.isEmpty());
    EXPECT_EQ(result->fullText(), QString());
}

TEST_F(PlimTextRecognition, RefusesUnusableImagesAndLanguages)
{
    const auto nullImage = PlimVisionServices::recognizeText(QImage(), { QStringLiteral("en") }, true);
    ASSERT_FALSE(nullImage.has_value());
    EXPECT_EQ(nullImage.error().kind, PlimVisionError::Kind::invalidImage);

    const auto unknown = PlimVisionServices::recognizeText(QImage(10, 10, QImage::Format_RGB32), { QStringLiteral("xx-YY") }, true);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().kind, PlimVisionError::Kind::unsupportedLanguage);
    EXPECT_TRUE(unknown.error().errorDescription().contains(QStringLiteral("xx-YY")));
}

TEST(PlimVisionLanguages, MapsTagsToInstalledRecognitionData)
{
    if (PlimVisionServices::tessdataDirectory().isEmpty()) {
        SKIP_MISSING_SERVICE() << "needs Tesseract's language data";
    }
    const struct {
        QStringList tags;
        QStringList codes;
    } cases[] = {
        { {}, { "eng", "tur" } },
        { { "tr-TR", "en" }, { "tur", "eng" } },
        { { "en_GB", "EN", "eng" }, { "eng" } },
        { { "xx", "tr" }, { "tur" } },
    };
    for (const auto& entry : cases) {
        const auto codes = PlimVisionServices::tesseractLanguages(entry.tags);
        ASSERT_TRUE(codes.has_value()) << entry.tags.join(',').toStdString();
        EXPECT_EQ(*codes, entry.codes) << entry.tags.join(',').toStdString();
    }
    EXPECT_FALSE(PlimVisionServices::tesseractLanguages({ QStringLiteral("xx") }).has_value());
}

TEST(PlimVisionFallback, TriesTheLevelThenAFreshEngineThenTheFastLevel)
{
    using PlimVisionServices::PlimOCRLevel;
    using PlimVisionServices::PlimOCRPass;
    const auto failure = [](PlimVisionError::Kind kind) { return std::unexpected(PlimVisionError { kind, {} }); };
    const PlimOCRResult found { { PlimOCRLine { QStringLiteral("found"), QRectF(0, 0, 1, 1), 0.9f } } };

    struct Case {
        const char* name;
        bool accurate;
        int succeedAt; // 0-based attempt that succeeds, 3 = none
        std::vector<std::pair<PlimOCRLevel, bool>> expectedPasses;
    };
    const Case cases[] = {
        { "first succeeds", true, 0, { { PlimOCRLevel::accurate, false } } },
        { "fresh engine rescues", true, 1, { { PlimOCRLevel::accurate, false }, { PlimOCRLevel::accurate, true } } },
        { "fast level rescues", true, 2,
          { { PlimOCRLevel::accurate, false }, { PlimOCRLevel::accurate, true }, { PlimOCRLevel::fast, true } } },
        { "fast asked, third repeats second", false, 3,
          { { PlimOCRLevel::fast, false }, { PlimOCRLevel::fast, true }, { PlimOCRLevel::fast, true } } },
    };
    for (const Case& entry : cases) {
        std::vector<std::pair<PlimOCRLevel, bool>> passes;
        const auto result = PlimVisionServices::recognizeWithFallback(entry.accurate, [&](const PlimOCRPass& pass)
                                                                          -> std::expected<PlimOCRResult, PlimVisionError> {
            passes.emplace_back(pass.level, pass.freshEngine);
            if (int(passes.size()) - 1 == entry.succeedAt) {
                return found;
            }
            // Each attempt fails differently, so the test sees which error comes out.
            return failure(passes.size() == 3 ? PlimVisionError::Kind::recognitionFailed : PlimVisionError::Kind::engineUnavailable);
        });
        EXPECT_EQ(passes, entry.expectedPasses) << entry.name;
        if (entry.succeedAt < 3) {
            ASSERT_TRUE(result.has_value()) << entry.name;
            EXPECT_EQ(*result, found);
        } else {
            ASSERT_FALSE(result.has_value()) << entry.name;
            EXPECT_EQ(result.error().kind, PlimVisionError::Kind::recognitionFailed) << "only the last error comes out";
        }
    }
}

TEST(PlimOCRResult, FullTextJoinsLinesWithNewlines)
{
    PlimOCRResult result;
    EXPECT_EQ(result.fullText(), QString());
    result.lines << PlimOCRLine { QStringLiteral("first"), {}, 1 };
    EXPECT_EQ(result.fullText(), QStringLiteral("first"));
    result.lines << PlimOCRLine { QStringLiteral("second"), {}, 1 };
    EXPECT_EQ(result.fullText(), QStringLiteral("first\nsecond"));
}

// ---------------------------------------------------------------------------------------
// Feature prints

TEST(PlimFeaturePrint, CloseImagesAreCloserThanDifferentOnes)
{
    const QImage original = scene(320, 240, 0, 0);
    QImage brighter = original.copy();
    for (int y = 0; y < brighter.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(brighter.scanLine(y));
        for (int x = 0; x < brighter.width(); ++x) {
            row[x] = qRgb(std::min(255, qRed(row[x]) + 12), std::min(255, qGreen(row[x]) + 12), std::min(255, qBlue(row[x]) + 12));
        }
    }
    QImage other(320, 240, QImage::Format_RGB32);
    other.fill(Qt::white);
    QPainter(&other).fillRect(0, 0, 160, 240, Qt::black);

    const auto a = PlimVisionServices::featurePrint(original);
    const auto b = PlimVisionServices::featurePrint(brighter);
    const auto c = PlimVisionServices::featurePrint(other);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->elementCount(), PlimImageFeaturePrint::gridSize * PlimImageFeaturePrint::gridSize);
    EXPECT_FLOAT_EQ(*a->computeDistance(*a), 0.0f);
    const float close = *a->computeDistance(*b);
    const float far = *a->computeDistance(*c);
    EXPECT_LT(close, 0.1f);
    EXPECT_GT(far, 0.5f);
    EXPECT_LE(far, 2.0f);
    EXPECT_FLOAT_EQ(far, *c->computeDistance(*a));

    QImage flat(50, 50, QImage::Format_RGB32);
    flat.fill(Qt::gray);
    const auto uniform = PlimVisionServices::featurePrint(flat);
    ASSERT_TRUE(uniform.has_value());
    EXPECT_NEAR(*uniform->computeDistance(*a), 1.0f, 1e-4f) << "a flat image prints as all zeros";
}

TEST(PlimFeaturePrint, ReportsItsErrors)
{
    const auto missing = PlimVisionServices::featurePrint(QImage());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, PlimVisionError::Kind::invalidImage);

    EXPECT_FALSE(PlimImageFeaturePrint {}.computeDistance(PlimImageFeaturePrint {}).has_value());
    PlimImageFeaturePrint shorter;
    shorter.data = { 1.0f };
    const auto print = PlimVisionServices::featurePrint(scene(64, 64, 0, 0));
    ASSERT_TRUE(print.has_value());
    EXPECT_FALSE(print->computeDistance(shorter).has_value());

    // The kit's own error keeps its English wording in every interface language.
    const PlimVisionError unavailable { PlimVisionError::Kind::featurePrintUnavailable, {} };
    EXPECT_EQ(unavailable.domain(), QStringLiteral("PlimVisionServices"));
    EXPECT_EQ(unavailable.code(), 1);
    const PlimLanguage previous = PlimLanguage::current();
    PlimLanguage::setCurrent(PlimLanguage::tr);
    EXPECT_EQ(unavailable.errorDescription(), QStringLiteral("Could not compute image feature print."));
    const PlimVisionError invalid { PlimVisionError::Kind::invalidImage, {} };
    EXPECT_EQ(invalid.errorDescription(), QStringLiteral("Görüntü boş ya da okunamıyor."));
    PlimLanguage::setCurrent(previous);
}

// ---------------------------------------------------------------------------------------
// Translational offset

TEST(PlimTranslationalOffset, FindsTheShiftOfAMovedCopy)
{
    const struct {
        int width;
        int height;
        int dx;
        int dy;
        double tolerance;
    } cases[] = {
        { 320, 240, 7, 4, 0.5 },
        { 320, 240, -12, 9, 0.5 },
        { 320, 240, 0, 0, 0.5 },
        { 300, 200, 31, -22, 0.5 },
        { 1400, 900, 60, -36, 2.0 }, // analysed at a reduced size
    };
    for (const auto& entry : cases) {
        const QImage from = scene(entry.width, entry.height, 0, 0);
        const QImage to = scene(entry.width, entry.height, entry.dx, entry.dy);
        const auto offset = PlimVisionServices::translationalOffset(from, to);
        ASSERT_TRUE(offset.has_value());
        // Moving `to` back onto `from`, y pointing up.
        EXPECT_NEAR(offset->dx, -entry.dx, entry.tolerance) << entry.dx << "," << entry.dy;
        EXPECT_NEAR(offset->dy, entry.dy, entry.tolerance) << entry.dx << "," << entry.dy;
    }
}

TEST(PlimTranslationalOffset, FlatImagesGiveZeroAndNullImagesFail)
{
    QImage flat(120, 80, QImage::Format_RGB32);
    flat.fill(Qt::darkBlue);
    const auto none = PlimVisionServices::translationalOffset(flat, scene(120, 80, 3, 3));
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->dx, 0.0);
    EXPECT_EQ(none->dy, 0.0);

    const auto missing = PlimVisionServices::translationalOffset(QImage(), flat);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, PlimVisionError::Kind::invalidImage);
}
