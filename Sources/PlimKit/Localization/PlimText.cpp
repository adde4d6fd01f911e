#include "PlimText.h"

#include "PlimLocalizationStore.h"

QString plimText(const QString& en, const QString& tr, const QString& key, std::optional<PlimLanguage> language)
{
    const PlimLanguage resolved = language ? *language : PlimLanguage::current();
    return PlimLocalizationStore::shared().resolve(key, en, tr, resolved);
}
