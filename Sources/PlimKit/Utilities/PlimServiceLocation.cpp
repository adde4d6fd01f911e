#include "PlimServiceLocation.h"

#include "PlimPaths.h"
#include "PlimTextUtils.h"

#include <QHostAddress>
#include <QVariant>

namespace PlimServiceLocation {

namespace {

std::optional<QString> nonBlank(const QString& raw)
{
    const QString trimmed = PlimTextUtils::trimmedWhitespace(raw);
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

} // namespace

std::optional<QString> firstSetting(const std::optional<QString>& override, const char* environmentVariable,
                                    const char* defaultsKey)
{
    if (override) {
        if (auto value = nonBlank(*override)) {
            return value;
        }
    }
    if (auto value = nonBlank(qEnvironmentVariable(environmentVariable))) {
        return value;
    }
    const auto defaults = PlimPaths::userDefaults(PlimPaths::defaultsApplicationName());
    const QVariant stored = defaults->value(QLatin1String(defaultsKey));
    if (stored.isValid() && stored.canConvert<QString>()) {
        return nonBlank(stored.toString());
    }
    return std::nullopt;
}

QString trimmedSlashes(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char('/')) {
        ++begin;
    }
    while (end > begin && text.at(end - 1) == QLatin1Char('/')) {
        --end;
    }
    return text.mid(begin, end - begin);
}

bool isTrustedTransport(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        return true;
    }
    if (scheme != QLatin1String("http")) {
        return false;
    }
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace PlimServiceLocation
