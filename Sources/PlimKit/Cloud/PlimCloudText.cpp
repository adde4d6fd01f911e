#include "PlimCloudText.h"

#include "PlimAppLogger.h"

namespace PlimCloudText {

QString shortenedServerText(const QString& text)
{
    QString redacted = PlimAppLogger::redactSecrets(text);
    if (redacted.size() > maxServerTextLength) {
        qsizetype cut = maxServerTextLength;
        if (redacted.at(cut - 1).isHighSurrogate()) {
            --cut;
        }
        redacted = redacted.left(cut) + QChar(0x2026);
    }
    return redacted;
}

QString withoutSurroundingSlashes(const QString& text)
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

} // namespace PlimCloudText
