#pragma once

#include <QHashFunctions>
#include <QJsonValue>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Name of the in-process notification posted (on PlimLocalNotificationCenter) whenever the
// interface language is set; its object is the new language's code.
inline constexpr char plimLanguageDidChange[] = "com.korvahn.languageDidChange";

// The interface language of every application built on the kit: 37 languages, each
// identified by its language code. All functions may be called from any thread.
class PlimLanguage {
public:
    enum Code : unsigned char {
        ar, az, bg, ca, cs, da, de, el, en, es, fa, fi, fr, he, hi, hr, hu, id, it, ja, ko, ms, nb, nl, pl,
        ptBR, ptPT, ro, ru, sk, sv, th, tr, uk, vi, zhHans, zhHant
    };

    // User-defaults key of the stored preference, and the stored value meaning
    // "follow the operating system".
    static constexpr const char* defaultsKey = "com.korvahn.preferredLanguage";
    static constexpr const char* systemPreferenceCode = "system";

    constexpr PlimLanguage(Code code = en) : m_code(code) { }
    constexpr Code code() const { return m_code; }
    constexpr operator Code() const { return m_code; }

    // The language code ("en", "pt-BR", "zh-Hans"), which also identifies the language.
    QString rawValue() const;
    // Exact, case-sensitive comparison with the 37 codes.
    static std::optional<PlimLanguage> fromRawValue(const QString& rawValue);
    // The 37 languages in table order.
    static const QList<PlimLanguage>& allCases();
    // allCases() sorted by English name with the system locale's case-insensitive
    // collation (a stable sort).
    static QList<PlimLanguage> sortedCases();

    QString englishName() const;
    QString nativeName() const;
    // The native name alone when it equals the English name ignoring case ("English"),
    // otherwise "Native (English)", e.g. "Deutsch (German)".
    QString displayName() const;
    // The badge text: the code in upper case, except "PT", "PT-PT", "ZH" and "ZH-TW".
    QString shortCode() const;
    // True for the right-to-left scripts (Arabic, Persian, Hebrew).
    bool isRTL() const;
    // The platform locale named by the code.
    QLocale locale() const;
    // pt-BR for pt-PT, zh-Hans for zh-Hant, nothing for every other language.
    std::optional<PlimLanguage> fallbackParent() const;

    // Maps a language tag as the system reports it (en-US, zh_Hant_TW, iw) to a language.
    static std::optional<PlimLanguage> match(const QString& tag);
    // The first tag of the list that matches; English when none does.
    static PlimLanguage resolve(const QStringList& tags);
    // resolve() over the system's ordered list of preferred languages.
    static PlimLanguage systemResolved();
    // The system's preferred languages, most preferred first.
    static QStringList systemPreferredLanguages();
    // Replaces the system's list of preferred languages for this process (nullopt restores
    // the system's own). The system list is read once by Qt at start-up; tests and programs
    // that pin the interface language to an explicit list use this.
    static void overrideSystemPreferredLanguages(std::optional<QStringList> tags);

    // The stored preference, trimmed; "system" when it is absent, not text or blank.
    static QString storedPreferenceCode();
    // True when the stored preference is "system" (ignoring case).
    static bool isFollowingSystem();

    // The interface language at the moment of the call (never cached): the stored
    // preference when it names a language, else the system's first matching preferred
    // language, else English.
    static PlimLanguage current();

    // Stores the language (unless a follow-system choice is being protected), preloads its
    // catalog and posts plimLanguageDidChange with the language as object.
    static void setCurrent(PlimLanguage language);
    // Stores "system", preloads the system language and posts plimLanguageDidChange with it.
    static void setFollowSystem();
    // setFollowSystem(), then runs `body` while the persistence guard is raised, so that a
    // setCurrent() made from inside `body` notifies without overwriting the stored "system".
    static void applyFollowSystem(const std::function<void()>& body);

    // JSON coding: a single string holding the code. Decoding is lenient: a non-text value,
    // a blank text or "system" gives systemResolved(); other texts are matched as tags.
    QJsonValue toJson() const;
    static PlimLanguage fromJson(const QJsonValue& value);

private:
    Code m_code;
};

inline size_t qHash(PlimLanguage language, size_t seed = 0) noexcept
{
    return qHash(static_cast<unsigned>(language.code()), seed);
}

template <>
struct std::hash<PlimLanguage> {
    size_t operator()(PlimLanguage language) const noexcept { return std::hash<unsigned>()(language.code()); }
};

// Keeps a follow-system choice from being overwritten: while at least one guard is alive
// anywhere in the process, PlimLanguage::setCurrent() does not write the preference.
// The depth is changed under a lock only for the increment and decrement themselves.
class PlimLanguagePersistenceGuard {
public:
    PlimLanguagePersistenceGuard();
    ~PlimLanguagePersistenceGuard();
    PlimLanguagePersistenceGuard(const PlimLanguagePersistenceGuard&) = delete;
    PlimLanguagePersistenceGuard& operator=(const PlimLanguagePersistenceGuard&) = delete;

    // Number of guards currently raised (never negative).
    static qint64 suppressDepth();
};

// What a language picker shows: follow the system, or one explicit language.
class PlimLanguageSelection {
public:
    static PlimLanguageSelection system() { return PlimLanguageSelection(std::nullopt); }
    static PlimLanguageSelection explicitLanguage(PlimLanguage language) { return PlimLanguageSelection(language); }

    bool isSystem() const { return !m_language.has_value(); }
    // The chosen language of an explicit selection; nothing for `system`.
    std::optional<PlimLanguage> explicitValue() const { return m_language; }
    // The language of an explicit selection; systemResolved() for `system`.
    PlimLanguage resolvedLanguage() const;

    // `system` when the stored preference follows the system, else explicit(current()).
    static PlimLanguageSelection current();

    bool operator==(const PlimLanguageSelection& other) const = default;

private:
    explicit PlimLanguageSelection(std::optional<PlimLanguage> language) : m_language(language) { }
    std::optional<PlimLanguage> m_language;
};

inline size_t qHash(const PlimLanguageSelection& selection, size_t seed = 0) noexcept
{
    const auto value = selection.explicitValue();
    return qHash(value ? static_cast<unsigned>(value->code()) + 1u : 0u, seed);
}
