#pragma once

#include <QList>
#include <QString>

#include <optional>

// The interface language of every application built on the kit.
class PlimLanguage {
public:
    enum Code : unsigned char {
        ar, az, bg, ca, cs, da, de, el, en, es, fa, fi, fr, he, hi, hr, hu, id, it, ja, ko, ms, nb, nl, pl,
        ptBR, ptPT, ro, ru, sk, sv, th, tr, uk, vi, zhHans, zhHant
    };

    constexpr PlimLanguage(Code code = en) : m_code(code) { }
    constexpr Code code() const { return m_code; }
    constexpr operator Code() const { return m_code; }

    // The language code ("en", "pt-BR", "zh-Hans").
    QString rawValue() const;
    static std::optional<PlimLanguage> fromRawValue(const QString& rawValue);
    static const QList<PlimLanguage>& allCases();

    // The interface language at the moment of the call (never cached): the stored
    // preference when it names a supported language, else the system's first matching
    // preferred language, else English.
    static PlimLanguage current();

private:
    Code m_code;
};
