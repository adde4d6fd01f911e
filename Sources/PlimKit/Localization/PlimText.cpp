#include "PlimText.h"

QString plimText(const QString& en, const QString& tr, const QString& key, std::optional<PlimLanguage> language)
{
    Q_UNUSED(key);
    const PlimLanguage resolved = language.value_or(PlimLanguage::current());
    if (resolved == PlimLanguage::tr) {
        return tr.isEmpty() ? en : tr;
    }
    return en;
}
