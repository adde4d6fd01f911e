#include "PlimLocalizationStore.h"

#include "PlimAppResources.h"
#include "PlimFileIO.h"
#include "PlimJSON.h"
#include "PlimLocalizationPack.h"
#include "PlimPaths.h"
#include "PlimLZFSE.h"
#include "PlimText.h"

#include <QFileInfo>

namespace {

QString nfc(const QString& text)
{
    return text.normalized(QString::NormalizationForm_C);
}

bool hasLzfseExtension(const QString& path)
{
    return QFileInfo(path).suffix().toLower() == QLatin1String("lzfse");
}

std::expected<QByteArray, QString> decompress(const QByteArray& data)
{
    return PlimLZFSE::decompress(data, PlimLocalizationStore::maxDecompressedPackBytes);
}

// Copies the entries with a non-empty value; an entry replaces one with the same key.
template <typename Map>
void mergeNonEmpty(const QMap<QString, QString>& from, Map& into)
{
    for (auto it = from.cbegin(); it != from.cend(); ++it) {
        if (!it.value().isEmpty()) {
            into.insert(it.key(), it.value());
        }
    }
}

} // namespace

QString PlimLocalizationError::errorDescription() const
{
    QString text;
    switch (kind) {
    case Kind::readFailed:
        text = plimText(QStringLiteral("The language pack could not be read."),
                        QStringLiteral("Dil paketi okunamadı."));
        break;
    case Kind::decompressionFailed:
        text = plimText(QStringLiteral("The language pack could not be decompressed."),
                        QStringLiteral("Dil paketinin sıkıştırması açılamadı."));
        break;
    case Kind::decodingFailed:
        text = plimText(QStringLiteral("The language pack is not a valid pack file."),
                        QStringLiteral("Dil paketi geçerli bir paket dosyası değil."));
        break;
    }
    if (!detail.isEmpty()) {
        text += QLatin1Char(' ') + detail;
    }
    return text;
}

PlimLocalizationStore::PlimLocalizationStore(const QStringList& searchDirectories)
    : m_extraSearchDirectories(searchDirectories)
{
}

PlimLocalizationStore& PlimLocalizationStore::shared()
{
    // Never destroyed: texts may still be resolved while static objects are torn down.
    static auto* store = new PlimLocalizationStore();
    return *store;
}

QString PlimLocalizationStore::sharedSuiteLocalizationsDirectory()
{
    return PlimPaths::korvahnPath({ QStringLiteral("Localizations") });
}

QString PlimLocalizationStore::customLanguagePacksDirectory()
{
    return sharedSuiteLocalizationsDirectory() + QStringLiteral("/Custom");
}

QString PlimLocalizationStore::resolve(const QString& key, const QString& en, const QString& tr,
                                       PlimLanguage language)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_customOverrides.isEmpty()) {
            if (!key.isEmpty()) {
                const QString replacement = m_customOverrides.value(nfc(key));
                if (!replacement.isEmpty()) {
                    return replacement;
                }
            }
            const QString replacement = m_customOverrides.value(nfc(en));
            if (!replacement.isEmpty()) {
                return replacement;
            }
        }
    }
    if (language == PlimLanguage::en) {
        return en;
    }
    if (language == PlimLanguage::tr) {
        return tr.isEmpty() ? en : tr;
    }
    if (auto translated = lookup(language, key, en)) {
        return *translated;
    }
    if (const auto parent = language.fallbackParent()) {
        if (auto translated = lookup(*parent, key, en)) {
            return *translated;
        }
    }
    return en;
}

QString PlimLocalizationStore::string(const QString& key, const QString& en, const QString& tr,
                                      PlimLanguage language)
{
    return resolve(key, en, tr, language);
}

std::optional<QString> PlimLocalizationStore::lookup(PlimLanguage language, const QString& key, const QString& en)
{
    const auto languageCatalog = catalog(language);
    if (languageCatalog->isEmpty()) {
        return std::nullopt;
    }
    return languageCatalog->lookup(key, en);
}

void PlimLocalizationStore::preloadIfNeeded(PlimLanguage language)
{
    if (language == PlimLanguage::en || language == PlimLanguage::tr) {
        return;
    }
    catalog(language);
}

std::shared_ptr<const LoadedLanguageCatalog> PlimLocalizationStore::catalog(PlimLanguage language)
{
    const QString code = language.rawValue();
    quint64 generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (auto found = m_loadedCatalogs.value(code)) {
            return found;
        }
        generation = m_generation;
    }
    auto loaded = std::make_shared<const LoadedLanguageCatalog>(loadCatalogFromDisk(code));
    std::lock_guard<std::mutex> lock(m_lock);
    // A catalog loaded before the cache was dropped (a folder was registered meanwhile) is
    // used for this call but not kept.
    if (generation == m_generation) {
        m_loadedCatalogs.insert(code, loaded);
    }
    return loaded;
}

LoadedLanguageCatalog PlimLocalizationStore::loadCatalogFromDisk(const QString& code) const
{
    QHash<QString, QString> strings;
    QMap<QString, QString> templates;
    const QStringList directories = candidateDirectories();
    const QStringList names = { code + QStringLiteral(".json.lzfse"), code + QStringLiteral(".json") };

    // From the last folder to the first, so earlier folders replace later ones.
    for (auto directory = directories.crbegin(); directory != directories.crend(); ++directory) {
        for (const QString& name : names) {
            const QString path = *directory + QLatin1Char('/') + name;
            if (!QFileInfo(path).isFile()) {
                continue;
            }
            auto data = PlimFileIO::readFile(path, maxPackFileBytes);
            if (!data) {
                continue;
            }
            if (hasLzfseExtension(path)) {
                auto plain = decompress(*data);
                if (!plain) {
                    continue;
                }
                *data = std::move(*plain);
            }
            const auto object = PlimJSON::parseObject(*data);
            if (!object) {
                continue;
            }
            if (const auto pack = PlimLocalizationPack::fromJson(*object);
                pack && (!pack->strings.isEmpty() || !pack->templates.isEmpty())) {
                mergeNonEmpty(pack->strings, strings);
                mergeNonEmpty(pack->templates, templates);
                break;
            }
            if (const auto flat = PlimLocalizationPack::flatMapFromJson(*object)) {
                mergeNonEmpty(*flat, strings);
                break;
            }
        }
    }
    if (strings.isEmpty() && templates.isEmpty()) {
        return LoadedLanguageCatalog::empty();
    }
    return LoadedLanguageCatalog(strings, templates);
}

QStringList PlimLocalizationStore::candidateDirectories() const
{
    QStringList directories;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        directories = m_extraSearchDirectories;
    }
    directories.append(customLanguagePacksDirectory());
    for (const QString& folder : PlimAppResources::folders()) {
        directories.append(folder + QStringLiteral("/Localizations"));
    }
    directories.append(sharedSuiteLocalizationsDirectory());
#if !defined(NDEBUG) && defined(PLIMKIT_SOURCE_LOCALIZATIONS)
    // Development builds also read the packs of the kit's source tree.
    directories.append(QStringLiteral(PLIMKIT_SOURCE_LOCALIZATIONS));
#endif
    return directories;
}

void PlimLocalizationStore::registerSearchDirectory(const QString& directory)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_extraSearchDirectories.contains(directory)) {
        m_extraSearchDirectories.prepend(directory);
    }
    m_loadedCatalogs.clear();
    ++m_generation;
}

std::expected<void, PlimLocalizationError> PlimLocalizationStore::loadJSONPack(const QString& path)
{
    using Kind = PlimLocalizationError::Kind;
    auto data = PlimFileIO::readFile(path, maxPackFileBytes);
    if (!data) {
        return std::unexpected(PlimLocalizationError {
            Kind::readFailed, path,
            QStringLiteral("%1 is missing, unreadable or larger than %2 bytes.").arg(path).arg(maxPackFileBytes) });
    }
    if (hasLzfseExtension(path)) {
        auto plain = decompress(*data);
        if (!plain) {
            return std::unexpected(PlimLocalizationError { Kind::decompressionFailed, path, plain.error() });
        }
        *data = std::move(*plain);
    }
    const auto object = PlimJSON::parseObject(*data);
    if (!object) {
        return std::unexpected(PlimLocalizationError { Kind::decodingFailed, path, object.error().message });
    }
    QMap<QString, QString> entries;
    if (auto flat = PlimLocalizationPack::flatMapFromJson(*object)) {
        entries = std::move(*flat);
    } else {
        auto pack = PlimLocalizationPack::fromJson(*object);
        if (!pack) {
            return std::unexpected(PlimLocalizationError { Kind::decodingFailed, path, pack.error() });
        }
        entries = std::move(pack->strings);
    }

    QHash<QString, QString> overrides;
    overrides.reserve(entries.size());
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        overrides.insert(nfc(it.key()), it.value());
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_customOverrides = std::move(overrides);
    return {};
}

void PlimLocalizationStore::clearCustomPack()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_customOverrides.clear();
}

void PlimLocalizationStore::reloadCatalogs()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_loadedCatalogs.clear();
    ++m_generation;
}
