#pragma once

#include "PlimLanguage.h"
#include "ReadModelCoding.h"

#include <QString>
#include <QUuid>

#include <optional>

// The six smart views at the top of the library sidebar. Raw values are the case names.
enum class SmartViewKind { inboxUnread, readLater, starred, ebooksAndComics, highlightsNotebook, allItems };

// The colour themes of the reading surface.
enum class ReaderTheme { deepSeaGlass, warmPaper, sepia, obsidianMidnight };

// The font families of the reader's body text.
enum class ReaderFontFamily { serif, sans, mono };

// The layouts of comic pages.
enum class ComicLayoutMode { singleFit, singleWidth, twoPageSpread };

QString toString(SmartViewKind kind);
QString toString(ReaderTheme theme);
QString toString(ReaderFontFamily family);
QString toString(ComicLayoutMode mode);

template <>
std::optional<SmartViewKind> fromString<SmartViewKind>(const QString& rawValue);
template <>
std::optional<ReaderTheme> fromString<ReaderTheme>(const QString& rawValue);
template <>
std::optional<ReaderFontFamily> fromString<ReaderFontFamily>(const QString& rawValue);
template <>
std::optional<ComicLayoutMode> fromString<ComicLayoutMode>(const QString& rawValue);

template <>
const QList<SmartViewKind>& allCases<SmartViewKind>();
template <>
const QList<ReaderTheme>& allCases<ReaderTheme>();
template <>
const QList<ReaderFontFamily>& allCases<ReaderFontFamily>();
template <>
const QList<ComicLayoutMode>& allCases<ComicLayoutMode>();

// Display texts through plimText (no language: the current interface language).
QString localizedTitle(SmartViewKind kind, std::optional<PlimLanguage> language = std::nullopt);
QString localizedName(ReaderTheme theme, std::optional<PlimLanguage> language = std::nullopt);
QString localizedName(ReaderFontFamily family, std::optional<PlimLanguage> language = std::nullopt);
QString localizedTitle(ComicLayoutMode mode, std::optional<PlimLanguage> language = std::nullopt);

// Icon keys (symbol names the views map onto their own icons).
QString symbolName(SmartViewKind kind);
QString symbolName(ComicLayoutMode mode);

// Colours of a reader theme as 0xRRGGBB.
struct ReaderThemeColors {
    bool isLightCanvas;
    quint32 backgroundHex;
    quint32 primaryTextHex;
    quint32 secondaryTextHex;
    quint32 accentHex;
};
ReaderThemeColors themeColors(ReaderTheme theme);
inline bool isLightCanvas(ReaderTheme theme) { return themeColors(theme).isLightCanvas; }
inline quint32 backgroundHex(ReaderTheme theme) { return themeColors(theme).backgroundHex; }
inline quint32 primaryTextHex(ReaderTheme theme) { return themeColors(theme).primaryTextHex; }
inline quint32 secondaryTextHex(ReaderTheme theme) { return themeColors(theme).secondaryTextHex; }
inline quint32 accentHex(ReaderTheme theme) { return themeColors(theme).accentHex; }

// What the sidebar has selected: a smart view, a folder (by exact name) or one feed.
class ReadSidebarSelection {
public:
    enum class Kind { smart, folder, feed };

    static ReadSidebarSelection smart(SmartViewKind view);
    static ReadSidebarSelection folder(const QString& name);
    static ReadSidebarSelection feed(const QUuid& feedID);

    Kind kind() const { return m_kind; }
    // The payload of the matching kind; the others hold their defaults.
    SmartViewKind smartView() const { return m_smart; }
    const QString& folderName() const { return m_folder; }
    const QUuid& feedID() const { return m_feed; }

    bool operator==(const ReadSidebarSelection& other) const;

private:
    ReadSidebarSelection() = default;
    Kind m_kind = Kind::smart;
    SmartViewKind m_smart = SmartViewKind::inboxUnread;
    QString m_folder;
    QUuid m_feed;
};

size_t qHash(const ReadSidebarSelection& selection, size_t seed = 0);
