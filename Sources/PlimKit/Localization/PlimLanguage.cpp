#include "PlimLanguage.h"
#include "PlimFileIO.h"

#include "PlimLocalNotificationCenter.h"
#include "PlimLocalizationStore.h"
#include "PlimPaths.h"
#include "PlimTextUtils.h"

#include <QCollator>
#include <QFile>
#include <QMutex>
#include <QSettings>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <optional>

namespace {

struct LanguageInfo {
    const char* code;
    const char* englishName;
    const char* nativeName; // UTF-8
    const char* shortCode;
    bool rtl;
};

constexpr std::array<LanguageInfo, 37> kLanguages = { {
    { "ar", "Arabic", "العربية", "AR", true },
    { "az", "Azerbaijani", "Azərbaycanca", "AZ", false },
    { "bg", "Bulgarian", "Български", "BG", false },
    { "ca", "Catalan", "Català", "CA", false },
    { "cs", "Czech", "Čeština", "CS", false },
    { "da", "Danish", "Dansk", "DA", false },
    { "de", "German", "Deutsch", "DE", false },
    { "el", "Greek", "Ελληνικά", "EL", false },
    { "en", "English", "English", "EN", false },
    { "es", "Spanish", "Español", "ES", false },
    { "fa", "Persian", "فارسی", "FA", true },
    { "fi", "Finnish", "Suomi", "FI", false },
    { "fr", "French", "Français", "FR", false },
    { "he", "Hebrew", "עברית", "HE", true },
    { "hi", "Hindi", "हिन्दी", "HI", false },
    { "hr", "Croatian", "Hrvatski", "HR", false },
    { "hu", "Hungarian", "Magyar", "HU", false },
    { "id", "Indonesian", "Bahasa Indonesia", "ID", false },
    { "it", "Italian", "Italiano", "IT", false },
    { "ja", "Japanese", "日本語", "JA", false },
    { "ko", "Korean", "한국어", "KO", false },
    { "ms", "Malay", "Bahasa Melayu", "MS", false },
    { "nb", "Norwegian Bokmål", "Norsk Bokmål", "NB", false },
    { "nl", "Dutch", "Nederlands", "NL", false },
    { "pl", "Polish", "Polski", "PL", false },
    { "pt-BR", "Portuguese (Brazil)", "Português (Brasil)", "PT", false },
    { "pt-PT", "Portuguese (Portugal)", "Português (Portugal)", "PT-PT", false },
    { "ro", "Romanian", "Română", "RO", false },
    { "ru", "Russian", "Русский", "RU", false },
    { "sk", "Slovak", "Slovenčina", "SK", false },
    { "sv", "Swedish", "Svenska", "SV", false },
    { "th", "Thai", "ไทย", "TH", false },
    { "tr", "Turkish", "Türkçe", "TR", false },
    { "uk", "Ukrainian", "Українська", "UK", false },
    { "vi", "Vietnamese", "Tiếng Việt", "VI", false },
    { "zh-Hans", "Chinese (Simplified)", "简体中文", "ZH", false },
    { "zh-Hant", "Chinese (Traditional)", "繁體中文", "ZH-TW", false },
} };

const LanguageInfo& info(PlimLanguage language)
{
    return kLanguages[static_cast<std::size_t>(language.code())];
}

// The persistence guard's depth, changed only under its lock.
std::mutex& guardMutex()
{
    static std::mutex mutex;
    return mutex;
}

qint64& guardDepth()
{
    static qint64 depth = 0;
    return depth;
}

QMutex& systemOverrideMutex()
{
    static QMutex mutex;
    return mutex;
}

std::optional<QStringList>& systemOverride()
{
    static std::optional<QStringList> tags;
    return tags;
}

std::unique_ptr<QSettings> defaults()
{
    return PlimPaths::userDefaults(PlimPaths::defaultsApplicationName());
}

// The stored preference is read at every call, but parsing the user-defaults file costs
// microseconds and plimText() asks for it for every text. The parsed value is therefore
// reused while the file is provably unchanged (PlimFileIO::sameVersion; the settings file
// is replaced atomically, so every write gives a new inode).
struct FileIdentity {
    std::optional<struct stat> info; // nullopt: no file there
    bool operator==(const FileIdentity& other) const
    {
        return info && other.info ? PlimFileIO::sameVersion(*info, *other.info) : info.has_value() == other.info.has_value();
    }
};

FileIdentity identityOf(const QByteArray& nativePath)
{
    struct stat info {};
    if (::stat(nativePath.constData(), &info) != 0) {
        return {};
    }
    return { info };
}

struct PreferenceCache {
    QString configDirectory;
    QString applicationName;
    QByteArray nativePath;
    bool valid = false;
    FileIdentity identity;
    QString code;
};

std::mutex& preferenceCacheMutex()
{
    static std::mutex mutex;
    return mutex;
}

PreferenceCache& preferenceCache()
{
    static PreferenceCache cache;
    return cache;
}

// The stored value as text, trimmed; empty when absent or not a single text.
QString readStoredCode()
{
    const QVariant value = defaults()->value(QLatin1String(PlimLanguage::defaultsKey));
    QString text;
    switch (value.typeId()) {
    case QMetaType::QString:
        text = value.toString();
        break;
    case QMetaType::QByteArray:
        text = QString::fromUtf8(value.toByteArray());
        break;
    default:
        // A list or any other stored type is not a text preference.
        break;
    }
    return PlimTextUtils::trimmedWhitespace(text);
}

QString storedCodeValidated()
{
    const QString configDirectory = PlimPaths::configDirectory();
    const QString applicationName = PlimPaths::defaultsApplicationName();
    QByteArray nativePath;
    {
        std::lock_guard<std::mutex> lock(preferenceCacheMutex());
        PreferenceCache& cache = preferenceCache();
        if (cache.configDirectory == configDirectory && cache.applicationName == applicationName) {
            nativePath = cache.nativePath;
        }
    }
    if (nativePath.isEmpty()) {
        // The settings file itself: a settings object reads a private copy while another
        // program holds the lock, and that copy goes once the lock is free.
        nativePath = QFile::encodeName(PlimPaths::userDefaultsPath(applicationName));
    }
    // Identity first, then the read: a write in between only causes one more read later.
    const FileIdentity identity = identityOf(nativePath);
    {
        std::lock_guard<std::mutex> lock(preferenceCacheMutex());
        const PreferenceCache& cache = preferenceCache();
        if (cache.valid && cache.configDirectory == configDirectory && cache.applicationName == applicationName
            && cache.identity == identity) {
            return cache.code;
        }
    }
    const QString code = readStoredCode();
    std::lock_guard<std::mutex> lock(preferenceCacheMutex());
    preferenceCache() = PreferenceCache { configDirectory, applicationName, nativePath, true, identity, code };
    return code;
}

void storePreference(const QString& value)
{
    auto settings = defaults();
    settings->setValue(QLatin1String(PlimLanguage::defaultsKey), value);
    settings->sync();
    // Read again at the next call: while another program holds the lock the value went to
    // a private copy, and the settings file itself did not change.
    std::lock_guard<std::mutex> lock(preferenceCacheMutex());
    preferenceCache().valid = false;
}

void announce(PlimLanguage language)
{
    PlimLocalizationStore::shared().preloadIfNeeded(language);
    PlimLocalNotificationCenter::instance().post(QLatin1String(plimLanguageDidChange), language.rawValue());
}

bool equalsIgnoringCase(const QString& text, const char* latin1)
{
    return text.compare(QLatin1String(latin1), Qt::CaseInsensitive) == 0;
}

} // namespace

QString PlimLanguage::rawValue() const
{
    return QString::fromLatin1(info(*this).code);
}

std::optional<PlimLanguage> PlimLanguage::fromRawValue(const QString& rawValue)
{
    for (std::size_t i = 0; i < kLanguages.size(); ++i) {
        if (rawValue == QLatin1String(kLanguages[i].code)) {
            return PlimLanguage(static_cast<Code>(i));
        }
    }
    return std::nullopt;
}

const QList<PlimLanguage>& PlimLanguage::allCases()
{
    static const QList<PlimLanguage> cases = [] {
        QList<PlimLanguage> list;
        list.reserve(static_cast<qsizetype>(kLanguages.size()));
        for (std::size_t i = 0; i < kLanguages.size(); ++i) {
            list.append(PlimLanguage(static_cast<Code>(i)));
        }
        return list;
    }();
    return cases;
}

QList<PlimLanguage> PlimLanguage::sortedCases()
{
    QCollator collator(QLocale::system());
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    QList<PlimLanguage> sorted = allCases();
    std::stable_sort(sorted.begin(), sorted.end(), [&collator](PlimLanguage a, PlimLanguage b) {
        return collator.compare(a.englishName(), b.englishName()) < 0;
    });
    return sorted;
}

QString PlimLanguage::englishName() const
{
    return QString::fromUtf8(info(*this).englishName);
}

QString PlimLanguage::nativeName() const
{
    return QString::fromUtf8(info(*this).nativeName);
}

QString PlimLanguage::displayName() const
{
    const QString native = nativeName();
    const QString english = englishName();
    if (native.compare(english, Qt::CaseInsensitive) == 0) {
        return native;
    }
    return native + QStringLiteral(" (") + english + QLatin1Char(')');
}

QString PlimLanguage::shortCode() const
{
    return QString::fromLatin1(info(*this).shortCode);
}

bool PlimLanguage::isRTL() const
{
    return info(*this).rtl;
}

QLocale PlimLanguage::locale() const
{
    return QLocale(rawValue());
}

std::optional<PlimLanguage> PlimLanguage::fallbackParent() const
{
    switch (m_code) {
    case ptPT:
        return PlimLanguage(ptBR);
    case zhHant:
        return PlimLanguage(zhHans);
    default:
        return std::nullopt;
    }
}

std::optional<PlimLanguage> PlimLanguage::match(const QString& tag)
{
    QString normalized = PlimTextUtils::trimmedWhitespace(tag);
    normalized.replace(QLatin1Char('_'), QLatin1Char('-'));
    if (normalized.isEmpty()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < kLanguages.size(); ++i) {
        if (equalsIgnoringCase(normalized, kLanguages[i].code)) {
            return PlimLanguage(static_cast<Code>(i));
        }
    }

    const QString lower = normalized.toLower();
    const auto isOrBeginsWith = [&lower](const char* base) {
        const QLatin1String prefix(base);
        return lower == prefix || (lower.startsWith(prefix) && lower.size() > prefix.size()
                                   && lower.at(prefix.size()) == QLatin1Char('-'));
    };

    if (isOrBeginsWith("zh")) {
        for (const char* marker : { "hant", "-tw", "-hk", "-mo" }) {
            if (lower.contains(QLatin1String(marker))) {
                return PlimLanguage(zhHant);
            }
        }
        return PlimLanguage(zhHans);
    }
    if (isOrBeginsWith("pt")) {
        return PlimLanguage(lower.startsWith(QLatin1String("pt-pt")) ? ptPT : ptBR);
    }
    if (isOrBeginsWith("no") || isOrBeginsWith("nb") || isOrBeginsWith("nn")) {
        return PlimLanguage(nb);
    }

    const QStringList pieces = lower.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    const QString base = pieces.isEmpty() ? lower : pieces.first();
    if (base == QLatin1String("iw")) {
        return PlimLanguage(he);
    }
    if (base == QLatin1String("in")) {
        return PlimLanguage(id);
    }
    for (std::size_t i = 0; i < kLanguages.size(); ++i) {
        if (base == QString::fromLatin1(kLanguages[i].code).toLower()) {
            return PlimLanguage(static_cast<Code>(i));
        }
    }
    return std::nullopt;
}

PlimLanguage PlimLanguage::resolve(const QStringList& tags)
{
    for (const QString& tag : tags) {
        if (auto language = match(tag)) {
            return *language;
        }
    }
    return PlimLanguage(en);
}

QStringList PlimLanguage::systemPreferredLanguages()
{
    {
        QMutexLocker locker(&systemOverrideMutex());
        if (systemOverride()) {
            return *systemOverride();
        }
    }
    return QLocale::system().uiLanguages();
}

void PlimLanguage::overrideSystemPreferredLanguages(std::optional<QStringList> tags)
{
    QMutexLocker locker(&systemOverrideMutex());
    systemOverride() = std::move(tags);
}

PlimLanguage PlimLanguage::systemResolved()
{
    return resolve(systemPreferredLanguages());
}

QString PlimLanguage::storedPreferenceCode()
{
    const QString text = storedCodeValidated();
    return text.isEmpty() ? QString::fromLatin1(systemPreferenceCode) : text;
}

bool PlimLanguage::isFollowingSystem()
{
    return equalsIgnoringCase(storedPreferenceCode(), systemPreferenceCode);
}

PlimLanguage PlimLanguage::current()
{
    const QString stored = storedPreferenceCode();
    if (!equalsIgnoringCase(stored, systemPreferenceCode)) {
        if (auto language = match(stored)) {
            return *language;
        }
    }
    return systemResolved();
}

void PlimLanguage::setCurrent(PlimLanguage language)
{
    if (PlimLanguagePersistenceGuard::suppressDepth() < 1) {
        storePreference(language.rawValue());
    }
    announce(language);
}

void PlimLanguage::setFollowSystem()
{
    storePreference(QString::fromLatin1(systemPreferenceCode));
    announce(systemResolved());
}

void PlimLanguage::applyFollowSystem(const std::function<void()>& body)
{
    setFollowSystem();
    PlimLanguagePersistenceGuard guard;
    if (body) {
        body();
    }
}

QJsonValue PlimLanguage::toJson() const
{
    return QJsonValue(rawValue());
}

PlimLanguage PlimLanguage::fromJson(const QJsonValue& value)
{
    const QString text = PlimTextUtils::trimmedWhitespace(value.isString() ? value.toString() : QString());
    if (text.isEmpty() || equalsIgnoringCase(text, systemPreferenceCode)) {
        return systemResolved();
    }
    if (auto language = fromRawValue(text)) {
        return *language;
    }
    if (auto language = match(text)) {
        return *language;
    }
    return systemResolved();
}

PlimLanguagePersistenceGuard::PlimLanguagePersistenceGuard()
{
    std::lock_guard<std::mutex> lock(guardMutex());
    qint64& depth = guardDepth();
    if (depth < std::numeric_limits<qint64>::max()) {
        ++depth;
    }
}

PlimLanguagePersistenceGuard::~PlimLanguagePersistenceGuard()
{
    std::lock_guard<std::mutex> lock(guardMutex());
    qint64& depth = guardDepth();
    if (depth > 0) {
        --depth;
    }
}

qint64 PlimLanguagePersistenceGuard::suppressDepth()
{
    std::lock_guard<std::mutex> lock(guardMutex());
    return guardDepth();
}

PlimLanguage PlimLanguageSelection::resolvedLanguage() const
{
    return m_language ? *m_language : PlimLanguage::systemResolved();
}

PlimLanguageSelection PlimLanguageSelection::current()
{
    if (PlimLanguage::isFollowingSystem()) {
        return system();
    }
    return explicitLanguage(PlimLanguage::current());
}
