#include "PlimLanguage.h"

#include "PlimPaths.h"

#include <QLocale>

#include <array>

namespace {

constexpr std::array<const char*, 37> kCodes = {
    "ar", "az", "bg", "ca", "cs", "da", "de", "el", "en", "es", "fa", "fi", "fr", "he", "hi", "hr", "hu", "id", "it",
    "ja", "ko", "ms", "nb", "nl", "pl", "pt-BR", "pt-PT", "ro", "ru", "sk", "sv", "th", "tr", "uk", "vi", "zh-Hans",
    "zh-Hant",
};

} // namespace

QString PlimLanguage::rawValue() const
{
    return QString::fromLatin1(kCodes[m_code]);
}

std::optional<PlimLanguage> PlimLanguage::fromRawValue(const QString& rawValue)
{
    for (std::size_t i = 0; i < kCodes.size(); ++i) {
        if (rawValue == QLatin1String(kCodes[i])) {
            return PlimLanguage(static_cast<Code>(i));
        }
    }
    return std::nullopt;
}

const QList<PlimLanguage>& PlimLanguage::allCases()
{
    static const QList<PlimLanguage> cases = [] {
        QList<PlimLanguage> list;
        for (std::size_t i = 0; i < kCodes.size(); ++i) {
            list.append(PlimLanguage(static_cast<Code>(i)));
        }
        return list;
    }();
    return cases;
}

PlimLanguage PlimLanguage::current()
{
    const auto defaults = PlimPaths::userDefaults(PlimPaths::defaultsApplicationName());
    const QString stored = defaults->value(QStringLiteral("com.korvahn.preferredLanguage")).toString();
    if (auto language = fromRawValue(stored)) {
        return *language;
    }
    for (const QString& tag : QLocale::system().uiLanguages()) {
        const QString primary = tag.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0);
        if (auto language = fromRawValue(primary)) {
            return *language;
        }
    }
    return PlimLanguage(en);
}
