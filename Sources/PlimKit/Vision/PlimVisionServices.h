#pragma once

#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>

// One recognised line of text.
struct PlimOCRLine {
    QString text;
    // The line's box normalised to the image (0 to 1 on both axes), origin at the lower
    // left: x from the left edge, y from the bottom edge up to the box's lower side.
    QRectF boundingBox;
    // The recogniser's confidence in the text, 0 to 1.
    float confidence = 0;

    friend bool operator==(const PlimOCRLine&, const PlimOCRLine&) = default;
};

// The lines of one recognition, in the order the recogniser reported them (its reading
// order); never re-sorted.
struct PlimOCRResult {
    QList<PlimOCRLine> lines;

    // Every line's text joined with single newlines, without a trailing one.
    QString fullText() const;

    friend bool operator==(const PlimOCRResult& a, const PlimOCRResult& b) { return a.lines == b.lines; }
};

// Why an analysis failed.
struct PlimVisionError {
    enum class Kind {
        invalidImage,            // a null or empty image
        unsupportedLanguage,     // none of the asked languages has recognition data here
        engineUnavailable,       // the recogniser could not start
        recognitionFailed,       // the recogniser failed on the image
        featurePrintUnavailable, // no feature print came out of the image
        incompatibleFeaturePrints,
    };
    Kind kind = Kind::recognitionFailed;
    QString detail; // the languages, or the recogniser's reason

    // "PlimVisionServices" for the errors the kit makes itself (the feature print's is
    // code 1); "Tesseract" for the recogniser's; "QImage" for unusable images.
    QString domain() const;
    int code() const;
    // The feature print's error reads "Could not compute image feature print." in every
    // interface language; the others are resolved in the current interface language.
    QString errorDescription() const;
};

// A compact descriptor of an image's look: the grey levels of the image scaled to a
// small fixed grid, centred and normalised to length 1. Close images give close prints.
struct PlimImageFeaturePrint {
    static constexpr int gridSize = 32;
    QList<float> data; // gridSize * gridSize elements, or all zero for a uniform image

    int elementCount() const { return int(data.size()); }
    // Euclidean distance between two prints, 0 (same look) to 2; fails when the prints
    // were made differently (element counts differ).
    std::expected<float, PlimVisionError> computeDistance(const PlimImageFeaturePrint& other) const;
};

// A translation in pixels, y pointing up (as in the normalised boxes).
struct PlimVector {
    double dx = 0;
    double dy = 0;
};

// Analyses of still images. Stateless and thread-safe; every call blocks its caller until
// the work is done.
//
// Text recognition runs on Tesseract. Recognition engines are expensive to start (tenths
// of a second per language), so started engines are kept in a small process-wide pool and
// reused, one caller at a time each.
namespace PlimVisionServices {

// The image as 8-bit grey levels, transparent areas shown on white (what every analysis
// works on).
QImage greyscaleOnWhite(const QImage& image);

// The error domain of the errors the kit makes itself.
inline constexpr const char* errorDomain = "PlimVisionServices";

// Recognises the text of the image. `languages`: BCP 47 tags ("en", "tr-TR") or Tesseract
// codes ("eng"), in order of preference; tags without recognition data here are skipped,
// and an empty list means every language installed of English and Turkish (the stand-in
// for automatic language detection). `accurate` gives the thorough level (the image is
// enlarged before recognition so small text reads well), else the fast level.
//
// Attempts: the level asked for on a pooled engine; when that fails, the same level on a
// freshly started engine; when that fails too, the fast level on a fresh engine. Only the
// last attempt's error reaches the caller. An image without text gives no lines.
std::expected<PlimOCRResult, PlimVisionError> recognizeText(const QImage& image, const QStringList& languages, bool accurate);

// The Tesseract language codes `languages` resolves to, in order (see recognizeText);
// unsupportedLanguage when none has recognition data.
std::expected<QStringList, PlimVisionError> tesseractLanguages(const QStringList& languages);

// The folder holding Tesseract's recognition data ("<code>.traineddata"): $TESSDATA_PREFIX
// when it holds some, else the first of the distribution's folders that does.
QString tessdataDirectory();

// The recognition levels and where a pass runs.
enum class PlimOCRLevel { fast, accurate };
struct PlimOCRPass {
    PlimOCRLevel level = PlimOCRLevel::accurate;
    bool freshEngine = false;
};
using PlimOCRPassFunction = std::function<std::expected<PlimOCRResult, PlimVisionError>(const PlimOCRPass& pass)>;
// The three attempts of recognizeText() over any pass (tests give their own).
std::expected<PlimOCRResult, PlimVisionError> recognizeWithFallback(bool accurate, const PlimOCRPassFunction& pass);

// The image's feature print; invalidImage for a null image, featurePrintUnavailable
// (domain "PlimVisionServices", code 1) when none can be made.
std::expected<PlimImageFeaturePrint, PlimVisionError> featurePrint(const QImage& image);

// The translation that moves `to` onto `from` (so for a copy of `from` whose content
// moved 5 pixels right and 3 down, (-5, 3)), found by phase correlation to a fraction of
// a pixel. Large images are analysed at a reduced size and the result scaled back. Images
// without any structure (one flat colour) give (0, 0). invalidImage for a null image.
std::expected<PlimVector, PlimVisionError> translationalOffset(const QImage& from, const QImage& to);

} // namespace PlimVisionServices
