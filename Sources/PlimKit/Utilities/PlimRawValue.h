#pragma once

#include <QList>
#include <QString>

#include <optional>

// Enumerations whose cases carry a stable text raw value (stored in files, passed on
// command lines) follow one pattern: a free `toString(E)` overload gives the raw value,
// and these two templates, specialised next to each enumeration, give the reverse
// mapping and the list of cases in declaration order.
//
//     std::optional<ReaderTheme> theme = fromString<ReaderTheme>(QStringLiteral("sepia"));
//     for (ReaderTheme theme : allCases<ReaderTheme>()) { ... }
//
// fromString compares case-sensitively and gives nullopt for every other text.
template <typename E>
std::optional<E> fromString(const QString& rawValue);

template <typename E>
const QList<E>& allCases();

// The case of E whose toString() equals `rawValue` exactly: the body of every
// fromString specialisation.
template <typename E>
std::optional<E> caseForRawValue(const QString& rawValue)
{
    for (const E value : allCases<E>()) {
        if (toString(value) == rawValue) {
            return value;
        }
    }
    return std::nullopt;
}
