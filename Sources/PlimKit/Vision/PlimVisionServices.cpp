/*
 * Resolves the caller's language tags to Tesseract codes with installed data, then runs
 * recognition in up to three attempts. recognizeText() is the entry point: it rejects unusable
 * images, resolves the codes once, and hands recognizeWithFallback() a pass that calls
 * PlimTesseractEngine::recognize() with them. Failures travel back as PlimVisionError values,
 * whose domain, number and message are derived here from the kind alone, plus the detail text for
 * some messages. Nothing is cached between calls, so the data folder is searched again each time.
 */
#include "PlimVisionServices.h"

#include "PlimTesseractEngine.h"
#include "PlimText.h"

#include <QDir>
#include <QFileInfo>

namespace {

// BCP 47 language (and, for Chinese, script or region) -> Tesseract code.
struct LanguageCode {
    // Must be lower case with hyphens, because tesseractCodeFor() brings its input to that form
    // before comparing.
    const char* tag;
    const char* tesseract;
};
constexpr LanguageCode kLanguageCodes[] = {
    { "en", "eng" }, { "tr", "tur" }, { "de", "deu" }, { "fr", "fra" }, { "es", "spa" }, { "it", "ita" },
    { "pt", "por" }, { "nl", "nld" }, { "sv", "swe" }, { "da", "dan" }, { "nb", "nor" }, { "no", "nor" },
    { "nn", "nor" }, { "fi", "fin" }, { "pl", "pol" }, { "cs", "ces" }, { "sk", "slk" }, { "sl", "slv" },
    { "hr", "hrv" }, { "ro", "ron" }, { "hu", "hun" }, { "bg", "bul" }, { "ru", "rus" }, { "uk", "ukr" },
    { "el", "ell" }, { "ar", "ara" }, { "he", "heb" }, { "iw", "heb" }, { "fa", "fas" }, { "hi", "hin" },
    { "th", "tha" }, { "vi", "vie" }, { "id", "ind" }, { "in", "ind" }, { "ms", "msa" }, { "ca", "cat" },
    { "az", "aze" }, { "ja", "jpn" }, { "ko", "kor" }, { "zh-hans", "chi_sim" }, { "zh-hant", "chi_tra" },
    { "zh-cn", "chi_sim" }, { "zh-sg", "chi_sim" }, { "zh-tw", "chi_tra" }, { "zh-hk", "chi_tra" },
    { "zh-mo", "chi_tra" }, { "zh", "chi_sim" },
};

// Tries an exact Tesseract code, then the first two subtags, then the first alone; an empty result
// means unknown. "tr-TR" becomes "tr-tr", which has no entry, so "tr" gives "tur"; "zh_Hant_HK"
// matches at "zh-hant" and gives "chi_tra".
QString tesseractCodeFor(const QString& tag)
{
    const QString lower = tag.trimmed().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (lower.isEmpty()) {
        return {};
    }
    // A Tesseract code given as it is ("eng", "chi_sim").
    for (const LanguageCode& code : kLanguageCodes) {
        // Compares the trimmed tag rather than `lower`, where "chi_sim" would already have turned
        // into "chi-sim". The match is case-sensitive and covers just the codes in the table.
        if (tag.trimmed() == QLatin1String(code.tesseract)) {
            return tag.trimmed();
        }
    }
    const QStringList parts = lower.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    // A tag made only of separators, such as "-", gets this far and leaves no parts, so at(0)
    // below would be out of range.
    if (parts.isEmpty()) {
        return {};
    }
    // The longer key has to go first: by its first subtag alone, "zh-TW" would end up as
    // "chi_sim".
    if (parts.size() > 1) {
        const QString withSecond = parts.at(0) + QLatin1Char('-') + parts.at(1);
        for (const LanguageCode& code : kLanguageCodes) {
            if (withSecond == QLatin1String(code.tag)) {
                return QLatin1String(code.tesseract);
            }
        }
    }
    for (const LanguageCode& code : kLanguageCodes) {
        if (parts.at(0) == QLatin1String(code.tag)) {
            return QLatin1String(code.tesseract);
        }
    }
    return {};
}

bool hasTrainedData(const QString& directory, const QString& code)
{
    // Without the check for an empty directory, the path would point at the file system's root
    // ("/eng.traineddata").
    return !directory.isEmpty() && QFileInfo(directory + QLatin1Char('/') + code + QStringLiteral(".traineddata")).isFile();
}

} // namespace

QString PlimOCRResult::fullText() const
{
    QStringList texts;
    texts.reserve(lines.size());
    for (const PlimOCRLine& line : lines) {
        texts << line.text;
    }
    return texts.join(QLatin1Char('\n'));
}

QString PlimVisionError::domain() const
{
    switch (kind) {
    case Kind::featurePrintUnavailable:
    case Kind::incompatibleFeaturePrints:
        return QLatin1String(PlimVisionServices::errorDomain);
    case Kind::invalidImage:
        return QStringLiteral("QImage");
    case Kind::unsupportedLanguage:
    case Kind::engineUnavailable:
    case Kind::recognitionFailed:
        return QStringLiteral("Tesseract");
    }
    return {};
}

// Numbers are unique only within a domain: 1 stands for three different kinds, so callers must
// compare domain() as well.
int PlimVisionError::code() const
{
    switch (kind) {
    case Kind::featurePrintUnavailable: return 1;
    case Kind::incompatibleFeaturePrints: return 2;
    case Kind::invalidImage: return 1;
    case Kind::unsupportedLanguage: return 1;
    case Kind::engineUnavailable: return 2;
    case Kind::recognitionFailed: return 3;
    }
    return 0;
}

QString PlimVisionError::errorDescription() const
{
    switch (kind) {
    case Kind::featurePrintUnavailable:
        return QStringLiteral("Could not compute image feature print.");
    case Kind::incompatibleFeaturePrints:
        return plimText(QStringLiteral("The two image feature prints were made differently and cannot be compared."),
                        QStringLiteral("İki görüntü parmak izi farklı biçimde üretildiği için karşılaştırılamıyor."));
    case Kind::invalidImage:
        return plimText(QStringLiteral("The image is empty or cannot be read."),
                        QStringLiteral("Görüntü boş ya da okunamıyor."));
    case Kind::unsupportedLanguage:
        return plimText(QStringLiteral("Text recognition is not available for %1 on this computer.").arg(detail),
                        QStringLiteral("Bu bilgisayarda %1 için metin tanıma kullanılamıyor.").arg(detail));
    case Kind::engineUnavailable:
        return plimText(QStringLiteral("The text recognition engine could not be started (%1).").arg(detail),
                        QStringLiteral("Metin tanıma motoru başlatılamadı (%1).").arg(detail));
    case Kind::recognitionFailed:
        return plimText(QStringLiteral("Text recognition failed on this image."),
                        QStringLiteral("Bu görüntüde metin tanıma başarısız oldu."));
    }
    return {};
}

namespace PlimVisionServices {

QString tessdataDirectory()
{
    QStringList candidates;
    const QString prefix = qEnvironmentVariable("TESSDATA_PREFIX");
    if (!prefix.isEmpty()) {
        // The variable may name the data folder itself or its parent, so both are tried, ahead of
        // the system folders.
        candidates << prefix << prefix + QStringLiteral("/tessdata");
    }
    candidates << QStringLiteral("/usr/share/tesseract-ocr/5/tessdata") << QStringLiteral("/usr/share/tesseract-ocr/4.00/tessdata")
               << QStringLiteral("/usr/share/tessdata") << QStringLiteral("/usr/local/share/tessdata");
    for (const QString& candidate : candidates) {
        const QDir directory(candidate);
        // One data file of any language settles the choice. Folders are not merged, so a language
        // found only in a later folder counts as not installed.
        if (!directory.entryList({ QStringLiteral("*.traineddata") }, QDir::Files).isEmpty()) {
            return directory.absolutePath();
        }
    }
    return {};
}

// Unknown, uninstalled and repeated entries are dropped without an error: with only "eng"
// installed, { "en-US", "eng", "de" } gives { "eng" }. The error lists the tags as asked for, not
// the codes.
std::expected<QStringList, PlimVisionError> tesseractLanguages(const QStringList& languages)
{
    const QString directory = tessdataDirectory();
    QStringList codes;
    const QStringList wanted = languages.isEmpty() ? QStringList { QStringLiteral("eng"), QStringLiteral("tur") } : languages;
    for (const QString& tag : wanted) {
        const QString code = tesseractCodeFor(tag);
        if (!code.isEmpty() && !codes.contains(code) && hasTrainedData(directory, code)) {
            codes << code;
        }
    }
    if (codes.isEmpty()) {
        return std::unexpected(PlimVisionError { PlimVisionError::Kind::unsupportedLanguage, wanted.join(QStringLiteral(", ")) });
    }
    return codes;
}

// Any error leads to the next attempt, whatever its kind. When `accurate` is false, the second and
// third attempts ask for the same thing: fast on a fresh engine.
std::expected<PlimOCRResult, PlimVisionError> recognizeWithFallback(bool accurate, const PlimOCRPassFunction& pass)
{
    const PlimOCRLevel level = accurate ? PlimOCRLevel::accurate : PlimOCRLevel::fast;
    // Tests for a value, not for text: a result without lines is a success and ends the attempts.
    if (auto first = pass(PlimOCRPass { level, false })) {
        return first;
    }
    if (auto second = pass(PlimOCRPass { level, true })) {
        return second;
    }
    return pass(PlimOCRPass { PlimOCRLevel::fast, true });
}

std::expected<PlimOCRResult, PlimVisionError> recognizeText(const QImage& image, const QStringList& languages, bool accurate)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
        return std::unexpected(PlimVisionError { PlimVisionError::Kind::invalidImage, {} });
    }
    const auto codes = tesseractLanguages(languages);
    if (!codes) {
        return std::unexpected(codes.error());
    }
    // Capturing by reference is fine because the passes run before recognizeWithFallback()
    // returns, while `image` and `codes` are still alive.
    return recognizeWithFallback(accurate, [&](const PlimOCRPass& pass) {
        return PlimTesseractEngine::recognize(image, *codes, pass);
    });
}

} // namespace PlimVisionServices
