#pragma once

#include "PlimLanguage.h"
#include "PlimLanguageCatalog.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <expected>
#include <memory>
#include <mutex>

// Why a custom language pack could not be installed.
struct PlimLocalizationError {
    enum class Kind { readFailed, decompressionFailed, decodingFailed };
    Kind kind = Kind::readFailed;
    QString path;
    QString detail; // developer-facing cause (English)

    // Resolved in the current interface language when read.
    QString errorDescription() const;
};

// The process-wide text store: custom overrides that apply to every language, and one
// catalog per language loaded lazily from the language packs of the search folders.
//
// Search folders, earlier wins when packs overlap:
//   1. the extra folders given to the constructor or registerSearchDirectory(), first first;
//   2. customLanguagePacksDirectory() (packs the user installed);
//   3. the application's resources + "/Localizations" (PlimAppResources::folders());
//   4. sharedSuiteLocalizationsDirectory() (packs shared by the maker's applications);
//   5. debug builds only: the kit's own source folder Resources/Localizations.
// Each folder may hold "<code>.json.lzfse" (LZFSE-compressed) and "<code>.json"; a usable
// compressed pack hides the plain one of the same folder.
//
// Safe for concurrent use: the lock guards the overrides, the catalog cache and the extra
// folders and is never held while reading files or matching templates.
class PlimLocalizationStore {
public:
    // Pack files larger than this are passed over; decompressed packs are capped likewise.
    static constexpr qint64 maxPackFileBytes = 4 * 1024 * 1024;
    static constexpr qint64 maxDecompressedPackBytes = 32 * 1024 * 1024;

    explicit PlimLocalizationStore(const QStringList& searchDirectories = {});
    PlimLocalizationStore(const PlimLocalizationStore&) = delete;
    PlimLocalizationStore& operator=(const PlimLocalizationStore&) = delete;

    static PlimLocalizationStore& shared();

    // The Application Support folder + "Korvahn/Localizations", and its "Custom" folder.
    static QString sharedSuiteLocalizationsDirectory();
    static QString customLanguagePacksDirectory();

    // The text for `language`: a custom override (by key, then by English text), else the
    // English text for English, the Turkish text (or English when it is empty) for Turkish,
    // else the language's catalog, then its fallback parent's, else the English text.
    // An empty `key` means no key. Never fails.
    QString resolve(const QString& key, const QString& en, const QString& tr, PlimLanguage language);
    QString string(const QString& key, const QString& en, const QString& tr, PlimLanguage language);

    // Loads the catalog of every language but English and Turkish ahead of its first use.
    void preloadIfNeeded(PlimLanguage language);

    // Adds a folder in front of the extra folders (once) and drops every cached catalog.
    void registerSearchDirectory(const QString& directory);

    // Installs a custom pack (a flat map, or a pack whose `strings` are taken), replacing
    // the previous one as a whole. On failure the previous custom pack stays in force.
    std::expected<void, PlimLocalizationError> loadJSONPack(const QString& path);
    void clearCustomPack();
    // Drops every cached catalog; each language is read from disk again on next use.
    void reloadCatalogs();

    // The search folders in order (see above).
    QStringList candidateDirectories() const;

    // The catalog of a language as resolution sees it (loaded and cached on first use).
    std::shared_ptr<const LoadedLanguageCatalog> catalog(PlimLanguage language);

private:
    std::optional<QString> lookup(PlimLanguage language, const QString& key, const QString& en);
    LoadedLanguageCatalog loadCatalogFromDisk(const QString& code) const;

    mutable std::mutex m_lock;
    QHash<QString, QString> m_customOverrides;
    QHash<QString, std::shared_ptr<const LoadedLanguageCatalog>> m_loadedCatalogs;
    QStringList m_extraSearchDirectories;
    // Raised whenever the cache is dropped, so a load that started before is not cached.
    quint64 m_generation = 0;
};
