#include "PlimText.h"

#include "PlimLocalizationStore.h"

QString plimText(const QString& en, const QString& tr, const QString& key, std::optional<PlimLanguage> language)
{
    const PlimLanguage resolved = language ? *language : PlimLanguage::current();
    return PlimLocalizationStore::shared().resolve(key, en, tr, resolved);
}

QString plimEnglishCount(qint64 count, const QString& one, const QString& other)
{
    return (count == 1 ? one : other).arg(count);
}

QString plimCountedText(const QString& en, const QString& enCatalog, const QString& tr, const QString& key,
                        std::optional<PlimLanguage> language)
{
    const PlimLanguage resolved = language ? *language : PlimLanguage::current();
    if (resolved == PlimLanguage::en || resolved == PlimLanguage::tr)
        return PlimLocalizationStore::shared().resolve(key, en, tr, resolved);
    // The packs translate the general sentence; where they have none, English is shown as
    // English would show it.
    const QString translated = PlimLocalizationStore::shared().resolve(key, enCatalog, tr, resolved);
    return translated == enCatalog ? PlimLocalizationStore::shared().resolve(key, en, tr, resolved) : translated;
}
