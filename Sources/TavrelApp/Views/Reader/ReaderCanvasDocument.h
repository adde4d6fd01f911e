#pragma once

// The page of the article and EPUB canvas as one read-only text document: header (kicker,
// title, meta line), cover, content blocks, each set in the reader's typography. The
// document carries the text and its formats; the surface paints what a text document
// cannot (highlight plates and bars, quote bars, code plates, bullets, dividers) from the
// records built alongside it. Building touches no widget, screen or pixmap, so a large
// page is built on a worker thread and handed to the main thread whole, with everything the
// surface needs to show its first screen already worked out (the document's layout object,
// every text block's margins and estimated height), so taking it over costs the main
// thread no walk over the page.

#include "PlimLanguage.h"
#include "ReadSettings.h"
#include "ReadingAnnotation.h"
#include "ReadingItem.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUuid>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

// The sizes the typography gives each part of the page (logical pixels).
namespace ReaderCanvasMetrics {
double lineSpacing(const ReaderTypographySettings& typography);
double codeFontSize(const ReaderTypographySettings& typography);
double headingSize(const ReaderTypographySettings& typography, qint64 level);
double titleSize(const ReaderTypographySettings& typography);
double quoteSize(const ReaderTypographySettings& typography);
// The reader font: serif, sans or monospaced design at `size` pixels (main thread).
QFont readerFont(ReaderFontFamily family, double size, QFont::Weight weight);

inline constexpr double blockSpacing = 18;
inline constexpr double columnInsetX = 36;
inline constexpr double columnInsetY = 30;
inline constexpr double imageMaxHeight = 380;
inline constexpr double fileCoverMaxHeight = 280;
inline constexpr double urlCoverMaxHeight = 320;

// What one page may cost to lay out: a title is shown up to this many characters (then an
// ellipsis), the source name, author and chapter title up to a shorter length, and a long
// block of text is held in text blocks of at most this many characters (cut at a space
// where there is one near the limit), so no single piece of the page is ever laid out
// whole in one go.
inline constexpr qsizetype titleCharacterLimit = shownTitleCharacterLimit;
inline constexpr qsizetype labelCharacterLimit = 200;
inline constexpr qsizetype textBlockCharacterLimit = 4'096;
} // namespace ReaderCanvasMetrics

// The theme's colours as the page uses them.
struct ReaderCanvasColors {
    QColor page;      // background of the page (translucent for deepSeaGlass)
    QColor text;
    QColor secondary;
    QColor accent;
    bool isLight = false;
    static ReaderCanvasColors of(ReaderTheme theme);
};

// What one stretch of the document stands for.
struct ReaderCanvasRecord {
    enum class Role { kicker, title, meta, cover, divider, content };
    Role role = Role::content;
    int contentIndex = -1; // index into the shown blocks (content only)
    ReadingContentBlock::Kind kind = ReadingContentBlock::Kind::paragraph;
    QUuid blockID;
    // The block's text as a highlight quote is compared with it: trimmed.
    QString matchText;
    QString plainText;
    bool highlightable = false;
    bool numbered = false; // a list item whose text starts with its number: no bullet drawn
    int firstBlock = 0; // text-block numbers of the record, inclusive
    int lastBlock = 0;
    // Pictures: the address, the resource name in the document, and the largest size.
    QString imageAddress;
    QString imageName;
    double imageMaxHeight = 0;
    // Cover: whether the address is the local cover file (else the lead image).
    bool coverIsFile = false;
};

// What stands in for a picture that could not be had (not fetched, refused, not a picture,
// a book's missing file): one steady line in the caption's style, the picture mark and a
// short text, in the place of the picture and before its caption.
struct ReaderCanvasMissingPicture {
    QTextCharFormat chars; // the caption's font and colour
    QString text;
};

// Everything the page is built from, prepared on the main thread.
struct ReaderCanvasInput {
    QUuid itemID;
    ReadingSourceKind kind = ReadingSourceKind::rssFeed;
    QString sourceName;
    QString title;
    std::optional<QString> author;
    QDateTime publishedAt;
    qint64 wordCount = 0;
    QString readingTime;
    std::optional<QString> chapterTitle;
    std::optional<QString> coverFile;
    std::optional<QString> leadImageURL;
    QList<ReadingContentBlock> blocks;
    ReaderTypographySettings typography;
    PlimLanguage language = PlimLanguage::en;
    double columnWidth = 720; // width of the text column
    // The meta line's symbols, tinted (made on the main thread).
    QImage personSymbol;
    QImage calendarSymbol;
    QImage wordsSymbol;
    // Fonts made on the main thread (the system font is read there).
    QFont kickerFont;
    QFont metaFont;
    QFont smallFont;    // reading time, chapter title
    QFont captionFont;
    QFont codeFont;
    QFont bodyFont;
    QFont titleFont;
    QFont headingFonts[3]; // level 1, level 2, every other level
    QFont quoteFont;
    // Room under the last block for the footer (the surface places its buttons there).
    double bottomReserve = 120;
    // Picture addresses (trimmed) already known not to be had: they are set as the missing
    // picture's line at once, with no room held for them.
    QSet<QString> missingPictures;

    static ReaderCanvasInput from(const ReadingItem& item, const ReaderTypographySettings& typography,
                                  PlimLanguage language, double columnWidth, qreal devicePixelRatio);
    // The total length of the text (decides whether the page is built off the main thread).
    qsizetype textLength() const;
};

// Where a text block sits on the page: its margins and the height of its lines, estimated
// from its font's average character width and line height until the surface lays it out.
struct ReaderCanvasBlockGeometry {
    double height = 0;
    double top = 0; // of the first line, in page coordinates (worked out by the surface)
    double margins[2] = { 0, 0 }; // top, bottom
    double naturalWidth = 0;
    bool laidOut = false;
};

struct ReaderCanvasBuild {
    std::unique_ptr<QTextDocument> document;
    QList<ReaderCanvasRecord> records;
    // One entry per text block, estimated for a column of `geometryWidth`.
    std::vector<ReaderCanvasBlockGeometry> geometry;
    double geometryWidth = 0;
    // First record of the content blocks (after the header and its divider).
    int firstContentRecord = 0;
    ReaderCanvasColors colors;
    // The line of a picture that cannot be had, in this page's style and language.
    ReaderCanvasMissingPicture missingPicture;
    // The build stopped early because it was no longer wanted.
    bool cancelled = false;
};

namespace ReaderCanvasDocument {
// Builds the page; any thread. The document is not laid out (the surface does that), but
// its blocks' geometry is estimated for the input's column. A raised `cancel` stops the
// build between two blocks.
ReaderCanvasBuild build(const ReaderCanvasInput& input, const std::atomic_bool* cancel = nullptr);
// Every text block's margins and estimated height in a column of `columnWidth`; any thread.
// The fonts' metrics are measured once per font and thread.
std::vector<ReaderCanvasBlockGeometry> estimateGeometry(const QTextDocument& document, double columnWidth);
// `text` cut to at most `limit` characters (never inside a surrogate pair), with an
// ellipsis when anything was cut: PlimTextUtils::cappedText, the cut the command-line
// tool makes too.
QString capped(const QString& text, qsizetype limit);
// `text` in pieces of at most `limit` characters: each cut at the last white space in the
// final eighth of the piece when there is one, never inside a surrogate pair.
QStringList pieces(const QString& text, qsizetype limit = ReaderCanvasMetrics::textBlockCharacterLimit);
// The resource name of the placeholder of a picture that has not arrived.
QString placeholderName();
// The resource name of the picture mark on a missing picture's line (the surface draws the
// symbol in the page's colours).
QString missingPictureMarkName();
// The kit's symbol drawn as that mark, and its size.
QString missingPictureSymbol();
inline constexpr double missingPictureMarkSize = 13;
// Whether `block` shows a missing picture's line.
bool showsMissingPicture(const QTextBlock& block);
// Sets what a picture's text block shows (its picture, the placeholder while it is on its
// way, or the missing picture's line): the whole block is replaced, in one change.
void showMissingPicture(const QTextBlock& block, const ReaderCanvasMissingPicture& line);
void showPicture(const QTextBlock& block, const QTextImageFormat& picture);
// The highlight shown on a record: the first annotation (newest first) whose trimmed
// quote equals the record's trimmed text.
std::optional<ReadingAnnotation> matchingHighlight(const ReaderCanvasRecord& record,
                                                   const QList<ReadingAnnotation>& newestFirst);
// The abbreviated date of the meta line.
QString abbreviatedDate(const QDateTime& date, PlimLanguage language);
} // namespace ReaderCanvasDocument
