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

} // namespace PlimCloudText
