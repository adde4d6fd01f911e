#include "ReadEnumerations.h"

#include "PlimText.h"

#include <QHash>

// --- SmartViewKind ------------------------------------------------------------

QString toString(SmartViewKind kind)
{
    switch (kind) {
    case SmartViewKind::inboxUnread: return QStringLiteral("inboxUnread");
    case SmartViewKind::readLater: return QStringLiteral("readLater");
    case SmartViewKind::starred: return QStringLiteral("starred");
    case SmartViewKind::ebooksAndComics: return QStringLiteral("ebooksAndComics");
    case SmartViewKind::highlightsNotebook: return QStringLiteral("highlightsNotebook");
    case SmartViewKind::allItems: return QStringLiteral("allItems");
    }
    return {};
}

template <>
const QList<SmartViewKind>& allCases<SmartViewKind>()
{
    static const QList<SmartViewKind> cases { SmartViewKind::inboxUnread,     SmartViewKind::readLater,
                                              SmartViewKind::starred,         SmartViewKind::ebooksAndComics,
                                              SmartViewKind::highlightsNotebook, SmartViewKind::allItems };
    return cases;
}

template <>
std::optional<SmartViewKind> fromString<SmartViewKind>(const QString& rawValue)
{
    return caseForRawValue<SmartViewKind>(rawValue);
}

QString localizedTitle(SmartViewKind kind, std::optional<PlimLanguage> language)
{
    switch (kind) {
    case SmartViewKind::inboxUnread:
        return plimText(QStringLiteral("Inbox / Unread"), QStringLiteral("Gelen / Okunmamış"), {}, language);
    case SmartViewKind::readLater:
        return plimText(QStringLiteral("Read Later"), QStringLiteral("Sonra Oku"), {}, language);
    case SmartViewKind::starred:
        return plimText(QStringLiteral("Starred"), QStringLiteral("Yıldızlılar"), {}, language);
    case SmartViewKind::ebooksAndComics:
        return plimText(QStringLiteral("E-Books & Comics"), QStringLiteral("E-Kitap & Çizgi Roman"), {}, language);
    case SmartViewKind::highlightsNotebook:
        return plimText(QStringLiteral("Highlights Notebook"), QStringLiteral("Vurgu Defteri"), {}, language);
    case SmartViewKind::allItems:
        return plimText(QStringLiteral("All Library"), QStringLiteral("Tüm Kütüphane"), {}, language);
    }
    return {};
}

QString symbolName(SmartViewKind kind)
{
    switch (kind) {
    case SmartViewKind::inboxUnread: return QStringLiteral("tray.full.fill");
    case SmartViewKind::readLater: return QStringLiteral("bookmark.fill");
    case SmartViewKind::starred: return QStringLiteral("star.fill");
    case SmartViewKind::ebooksAndComics: return QStringLiteral("books.vertical.fill");
    case SmartViewKind::highlightsNotebook: return QStringLiteral("highlighter");
    case SmartViewKind::allItems: return QStringLiteral("square.stack.3d.up.fill");
    }
    return {};
}

// --- ReaderTheme --------------------------------------------------------------

QString toString(ReaderTheme theme)
{
    switch (theme) {
    case ReaderTheme::deepSeaGlass: return QStringLiteral("deepSeaGlass");
    case ReaderTheme::warmPaper: return QStringLiteral("warmPaper");
    case ReaderTheme::sepia: return QStringLiteral("sepia");
    case ReaderTheme::obsidianMidnight: return QStringLiteral("obsidianMidnight");
    }
    return {};
}

template <>
const QList<ReaderTheme>& allCases<ReaderTheme>()
{
    static const QList<ReaderTheme> cases { ReaderTheme::deepSeaGlass, ReaderTheme::warmPaper, ReaderTheme::sepia,
                                            ReaderTheme::obsidianMidnight };
    return cases;
}

template <>
std::optional<ReaderTheme> fromString<ReaderTheme>(const QString& rawValue)
{
    return caseForRawValue<ReaderTheme>(rawValue);
}

QString localizedName(ReaderTheme theme, std::optional<PlimLanguage> language)
{
    switch (theme) {
    case ReaderTheme::deepSeaGlass:
        return plimText(QStringLiteral("Deep Sea Glass"), QStringLiteral("Deep Sea Glass"), {}, language);
    case ReaderTheme::warmPaper:
        return plimText(QStringLiteral("Warm Paper"), QStringLiteral("Sıcak Kağıt"), {}, language);
    case ReaderTheme::sepia:
        return plimText(QStringLiteral("Sepia"), QStringLiteral("Sepya"), {}, language);
    case ReaderTheme::obsidianMidnight:
        return plimText(QStringLiteral("Obsidian Midnight"), QStringLiteral("Obsidyen Gece"), {}, language);
    }
    return {};
}

ReaderThemeColors themeColors(ReaderTheme theme)
{
    switch (theme) {
    case ReaderTheme::deepSeaGlass: return { false, 0x26150E, 0xF7EFEA, 0xC6B2A3, 0xFFA95C };
    case ReaderTheme::warmPaper: return { true, 0xFAF6EE, 0x1E1A16, 0x62584D, 0xB85D19 };
    case ReaderTheme::sepia: return { true, 0xF1E5CE, 0x3A2C1D, 0x745F47, 0x9B4B16 };
    case ReaderTheme::obsidianMidnight: return { false, 0x0E0F12, 0xE6E7EB, 0x8F95A3, 0xFFB56B };
    }
    return { false, 0, 0, 0, 0 };
}

// --- ReaderFontFamily ---------------------------------------------------------

QString toString(ReaderFontFamily family)
{
    switch (family) {
    case ReaderFontFamily::serif: return QStringLiteral("serif");
    case ReaderFontFamily::sans: return QStringLiteral("sans");
    case ReaderFontFamily::mono: return QStringLiteral("mono");
    }
    return {};
}

template <>
const QList<ReaderFontFamily>& allCases<ReaderFontFamily>()
{
    static const QList<ReaderFontFamily> cases { ReaderFontFamily::serif, ReaderFontFamily::sans,
                                                 ReaderFontFamily::mono };
    return cases;
}

template <>
std::optional<ReaderFontFamily> fromString<ReaderFontFamily>(const QString& rawValue)
{
    return caseForRawValue<ReaderFontFamily>(rawValue);
}

QString localizedName(ReaderFontFamily family, std::optional<PlimLanguage> language)
{
    switch (family) {
    case ReaderFontFamily::serif: return plimText(QStringLiteral("Serif"), QStringLiteral("Serif"), {}, language);
    case ReaderFontFamily::sans: return plimText(QStringLiteral("Sans"), QStringLiteral("Sans"), {}, language);
    case ReaderFontFamily::mono: return plimText(QStringLiteral("Mono"), QStringLiteral("Mono"), {}, language);
    }
    return {};
}

// --- ComicLayoutMode ----------------------------------------------------------

QString toString(ComicLayoutMode mode)
{
    switch (mode) {
    case ComicLayoutMode::singleFit: return QStringLiteral("singleFit");
    case ComicLayoutMode::singleWidth: return QStringLiteral("singleWidth");
    case ComicLayoutMode::twoPageSpread: return QStringLiteral("twoPageSpread");
    }
    return {};
}

template <>
const QList<ComicLayoutMode>& allCases<ComicLayoutMode>()
{
    static const QList<ComicLayoutMode> cases { ComicLayoutMode::singleFit, ComicLayoutMode::singleWidth,
                                                ComicLayoutMode::twoPageSpread };
    return cases;
}

template <>
std::optional<ComicLayoutMode> fromString<ComicLayoutMode>(const QString& rawValue)
{
    return caseForRawValue<ComicLayoutMode>(rawValue);
}

QString localizedTitle(ComicLayoutMode mode, std::optional<PlimLanguage> language)
{
    switch (mode) {
    case ComicLayoutMode::singleFit:
        return plimText(QStringLiteral("Fit Page"), QStringLiteral("Sayfayı Sığdır"), {}, language);
    case ComicLayoutMode::singleWidth:
        return plimText(QStringLiteral("Fit Width"), QStringLiteral("Genişliğe Sığdır"), {}, language);
    case ComicLayoutMode::twoPageSpread:
        return plimText(QStringLiteral("2-Page Spread"), QStringLiteral("Çift Sayfa"), {}, language);
    }
    return {};
}

QString symbolName(ComicLayoutMode mode)
{
    switch (mode) {
    case ComicLayoutMode::singleFit: return QStringLiteral("rectangle.portrait");
    case ComicLayoutMode::singleWidth: return QStringLiteral("arrow.left.and.right.square");
    case ComicLayoutMode::twoPageSpread: return QStringLiteral("book.pages");
    }
    return {};
}

// --- ReadSidebarSelection -----------------------------------------------------

ReadSidebarSelection ReadSidebarSelection::smart(SmartViewKind view)
{
    ReadSidebarSelection selection;
    selection.m_kind = Kind::smart;
    selection.m_smart = view;
    return selection;
}

ReadSidebarSelection ReadSidebarSelection::folder(const QString& name)
{
    ReadSidebarSelection selection;
    selection.m_kind = Kind::folder;
    selection.m_folder = name;
    return selection;
}

ReadSidebarSelection ReadSidebarSelection::feed(const QUuid& feedID)
{
    ReadSidebarSelection selection;
    selection.m_kind = Kind::feed;
    selection.m_feed = feedID;
    return selection;
}

bool ReadSidebarSelection::operator==(const ReadSidebarSelection& other) const
{
    if (m_kind != other.m_kind) {
        return false;
    }
    switch (m_kind) {
    case Kind::smart: return m_smart == other.m_smart;
    case Kind::folder: return m_folder == other.m_folder;
    case Kind::feed: return m_feed == other.m_feed;
    }
    return false;
}

size_t qHash(const ReadSidebarSelection& selection, size_t seed)
{
    switch (selection.kind()) {
    case ReadSidebarSelection::Kind::smart: return qHashMulti(seed, 0, toString(selection.smartView()));
    case ReadSidebarSelection::Kind::folder: return qHashMulti(seed, 1, selection.folderName());
    case ReadSidebarSelection::Kind::feed: return qHashMulti(seed, 2, selection.feedID());
    }
    return seed;
}
