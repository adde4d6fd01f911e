#include "PlimSuiteCommandKind.h"

#include <array>

namespace {

struct KindEntry {
    const char* rawValue;
    PlimSuiteCommandExecutionStyle style;
};

constexpr std::array<KindEntry, PlimSuiteCommandKind::caseCount> kKinds { {
#define PLIM_SUITE_COMMAND_KIND_ENTRY(name, style) { #name, PlimSuiteCommandExecutionStyle::style },
    PLIM_SUITE_COMMAND_KINDS(PLIM_SUITE_COMMAND_KIND_ENTRY)
#undef PLIM_SUITE_COMMAND_KIND_ENTRY
} };

} // namespace

QString toString(PlimSuiteCommandExecutionStyle style)
{
    switch (style) {
    case PlimSuiteCommandExecutionStyle::headlessFeature:
        return QStringLiteral("headlessFeature");
    case PlimSuiteCommandExecutionStyle::overlayOrMiniUI:
        return QStringLiteral("overlayOrMiniUI");
    case PlimSuiteCommandExecutionStyle::openUI:
        return QStringLiteral("openUI");
    }
    return {};
}

std::optional<PlimSuiteCommandExecutionStyle> executionStyleFromString(const QString& rawValue)
{
    for (auto style : { PlimSuiteCommandExecutionStyle::headlessFeature, PlimSuiteCommandExecutionStyle::overlayOrMiniUI,
                        PlimSuiteCommandExecutionStyle::openUI }) {
        if (rawValue == toString(style)) {
            return style;
        }
    }
    return std::nullopt;
}

QString PlimSuiteCommandKind::rawValue() const
{
    return QString::fromLatin1(kKinds[m_case].rawValue);
}

std::optional<PlimSuiteCommandKind> PlimSuiteCommandKind::fromRawValue(const QString& rawValue)
{
    // A small static index: command files are decoded often enough to avoid a linear scan.
    static const QHash<QString, int> index = [] {
        QHash<QString, int> map;
        map.reserve(caseCount);
        for (int i = 0; i < caseCount; ++i) {
            map.insert(QString::fromLatin1(kKinds[static_cast<size_t>(i)].rawValue), i);
        }
        return map;
    }();
    const auto found = index.constFind(rawValue);
    if (found == index.constEnd()) {
        return std::nullopt;
    }
    return PlimSuiteCommandKind(static_cast<Case>(found.value()));
}

const QList<PlimSuiteCommandKind>& PlimSuiteCommandKind::allCases()
{
    static const QList<PlimSuiteCommandKind> cases = [] {
        QList<PlimSuiteCommandKind> list;
        list.reserve(caseCount);
        for (int i = 0; i < caseCount; ++i) {
            list << PlimSuiteCommandKind(static_cast<Case>(i));
        }
        return list;
    }();
    return cases;
}

PlimSuiteCommandExecutionStyle PlimSuiteCommandKind::executionStyle() const
{
    return kKinds[m_case].style;
}

std::optional<PlimSuiteCommandKind> PlimSuiteCommandKind::fromJson(const QJsonValue& value)
{
    if (!value.isString()) {
        return std::nullopt;
    }
    return fromRawValue(value.toString());
}
