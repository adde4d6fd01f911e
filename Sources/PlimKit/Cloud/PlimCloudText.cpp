/*
 * Prepares text received from a server for display or logging, with two helpers that work
 * independently of each other.
 */
#include "PlimCloudText.h"

#include "PlimAppLogger.h"
#include "PlimTextUtils.h"

namespace PlimCloudText {

QString shortenedServerText(const QString& text)
{
    // Redaction comes first, since a cut through a secret could leave a part that is no longer
    // recognised.
    return PlimTextUtils::cappedText(PlimAppLogger::redactSecrets(text), maxServerTextLength);
}

QString withoutControlCharacters(const QString& text)
{
    qsizetype first = 0;
    while (first < text.size() && !PlimTextUtils::isControlOrDirectionMark(text.at(first).unicode())) {
        ++first;
    }
    if (first == text.size()) {
        return text;
    }
    QString shown = text.left(first);
    shown.reserve(text.size());
    // Each unit is judged alone, so "a\r\nb" becomes "a", two blanks and "b".
    for (qsizetype i = first; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        if (!PlimTextUtils::isControlOrDirectionMark(unit)) {
            shown.append(QChar(unit));
        } else if (unit == u'\t' || unit == u'\n' || unit == u'\r' || unit == u'\v' || unit == u'\f') {
            shown.append(QLatin1Char(' '));
        }
    }
    return shown;
}

} // namespace PlimCloudText
