#include "ReaderCanvasDocument.h"

#include "LumiformTheme.h"
#include "PictureAddress.h"
#include "PlimSymbol.h"
#include "PlimText.h"
#include "PlimTextFit.h"
#include "PlimTextUtils.h"
#include "PlimTypography.h"
#include "ReadEnumerations.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QHash>
#include <QLocale>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextImageFormat>

#include <algorithm>
#include <cmath>

namespace ReaderCanvasMetrics {

double lineSpacing(const ReaderTypographySettings& t) { return t.fontSize * (t.lineHeightMultiple - 1.0); }
double codeFontSize(const ReaderTypographySettings& t) { return std::max(t.fontSize - 2.5, 12.5); }
double titleSize(const ReaderTypographySettings& t) { return t.fontSize * 1.65; }
double quoteSize(const ReaderTypographySettings& t) { return t.fontSize * 1.02; }

double headingSize(const ReaderTypographySettings& t, qint64 level)
{
    if (level == 1)
        return t.fontSize * 1.45;
    if (level == 2)
        return t.fontSize * 1.28;
    return t.fontSize * 1.14;
}

QFont readerFont(ReaderFontFamily family, double size, QFont::Weight weight)
{
    QFont font = plimFont(size, weight, family == ReaderFontFamily::mono);
    if (family == ReaderFontFamily::serif) {
        font.setFamilies({ QStringLiteral("DejaVu Serif"), QStringLiteral("Noto Serif"), QStringLiteral("Liberation Serif"),
                           QStringLiteral("serif") });
        font.setStyleHint(QFont::Serif);
    }
    return font;
}

} // namespace ReaderCanvasMetrics

ReaderCanvasColors ReaderCanvasColors::of(ReaderTheme theme)
{
    const ReaderThemeColors hex = themeColors(theme);
    ReaderCanvasColors colors;
    colors.isLight = hex.isLightCanvas;
    colors.text = plimColor(hex.primaryTextHex);
    colors.secondary = plimColor(hex.secondaryTextHex);
    colors.accent = plimColor(hex.accentHex);
    // The glass theme is a translucent page over what lies behind the pane.
    colors.page = theme == ReaderTheme::deepSeaGlass ? QColor(0, 0, 0, qRound(0.14 * 255)) : plimColor(hex.backgroundHex);
    return colors;
}

namespace {

// A lead picture the body shows again as its first picture (the same picture, perhaps at
// another size) is shown once: in the body, beside its caption, at the larger of the two
// sizes their addresses ask for (an address without a size part is the picture as stored,
// the largest). So a feed's 72 px thumbnail is never blown up over the body's copy. A
// book's cover file is no lead picture.
void showLeadPictureOnce(ReaderCanvasInput& input)
{
    if (!input.leadImageURL || (input.coverFile && !input.coverFile->trimmed().isEmpty()))
        return;
    const auto firstPicture = std::find_if(input.blocks.begin(), input.blocks.end(), [](const ReadingContentBlock& block) {
        return block.kind == ReadingContentBlock::Kind::image;
    });
    if (firstPicture == input.blocks.end())
        return;
    const PictureAddress::Parts lead = PictureAddress::read(*input.leadImageURL);
    const PictureAddress::Parts body = PictureAddress::read(firstPicture->url);
    if (!PictureAddress::isSamePicture(lead, body))
        return;
    if (body.size && (!lead.size || *lead.size > *body.size))
        firstPicture->url = *input.leadImageURL;
    input.leadImageURL.reset();
}

} // namespace

ReaderCanvasInput ReaderCanvasInput::from(const ReadingItem& item, const ReaderTypographySettings& typography,
                                          PlimLanguage language, double columnWidth, qreal devicePixelRatio)
{
    using namespace ReaderCanvasMetrics;
    ReaderCanvasInput input;
    input.itemID = item.id;
    input.kind = item.kind;
    input.sourceName = item.sourceName;
    input.title = item.title;
    input.author = item.author;
    input.publishedAt = item.publishedAt;
    input.wordCount = item.wordCount;
    input.readingTime = item.formattedReadingTime(language);
    input.chapterTitle = item.activeChapterTitle();
    input.coverFile = item.localCoverPath;
    input.leadImageURL = item.leadImageURL;
    input.blocks = item.activeBlocks();
    showLeadPictureOnce(input);
    input.typography = typography;
    input.language = language;
    input.columnWidth = columnWidth;
    const QColor secondary = ReaderCanvasColors::of(typography.theme).secondary;
    const auto symbol = [&](const char* name) {
        // Drawn once per symbol, colour and pixel ratio (drawing one takes longer than
        // building a short page).
        static QHash<QString, QImage> drawn;
        const QString key = QStringLiteral("%1 %2 %3").arg(QLatin1String(name), secondary.name(QColor::HexArgb)).arg(devicePixelRatio);
        auto found = drawn.constFind(key);
        if (found == drawn.constEnd()) {
            QImage image = PlimSymbol::pixmap(QString::fromLatin1(name), 12, secondary, devicePixelRatio).toImage();
            image.setDevicePixelRatio(devicePixelRatio);
            found = drawn.insert(key, image);
        }
        return *found;
    };
    input.personSymbol = symbol("person.fill");
    input.calendarSymbol = symbol("calendar");
    input.wordsSymbol = symbol("text.word.spacing");
    input.kickerFont = plimFont(10.5, QFont::Bold, true);
    input.kickerFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    input.metaFont = plimFont(12);
    input.smallFont = plimFont(11.5, QFont::Medium);
    input.captionFont = plimFont(PlimTextStyle::caption);
    input.codeFont = plimFont(codeFontSize(typography), QFont::Normal, true);
    input.bodyFont = readerFont(typography.fontFamily, typography.fontSize, QFont::Normal);
    input.titleFont = readerFont(typography.fontFamily, titleSize(typography), QFont::Bold);
    for (int level = 1; level <= 3; ++level)
        input.headingFonts[level - 1] = readerFont(typography.fontFamily, headingSize(typography, level), QFont::Bold);
    input.quoteFont = readerFont(ReaderFontFamily::serif, quoteSize(typography), QFont::Normal);
    input.quoteFont.setItalic(true);
    return input;
}

qsizetype ReaderCanvasInput::textLength() const
{
    qsizetype length = std::min(title.size(), ReaderCanvasMetrics::titleCharacterLimit);
    for (const ReadingContentBlock& block : blocks)
        length += block.text.size() + block.url.size();
    return length;
}

namespace ReaderCanvasDocument {
namespace {

QString flowText(const QString& text)
{
    // One content block stays one text block: inner line breaks become line separators.
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QLatin1Char('\n'), QChar::LineSeparator);
    out.replace(QLatin1Char('\r'), QChar::LineSeparator);
    return out;
}

// A text of the page's head (source, title, chapter, author) as the page shows it: each
// letter with its marks bounded as every text from outside is shown, then cut to `limit`
// characters with an ellipsis, as `capped` cuts. The record keeps the text as it came.
QString headText(const QString& text, qsizetype limit)
{
    bool cut = false;
    QString shown = plimBoundedMarks(text, limit, cut);
    if (cut)
        shown += QChar(0x2026);
    return shown;
}

QTextCharFormat charFormat(const QFont& font, const QColor& color)
{
    QTextCharFormat format;
    format.setFont(font, QTextCharFormat::FontPropertiesAll);
    format.setForeground(color);
    return format;
}

// The missing picture's line at the cursor: the mark (centred on the text, kept on the line
// of the words after it) and the text.
void insertMissingPicture(QTextCursor& cursor, const ReaderCanvasMissingPicture& line)
{
    QTextImageFormat mark;
    mark.setFont(line.chars.font(), QTextCharFormat::FontPropertiesAll);
    mark.setName(missingPictureMarkName());
    mark.setWidth(missingPictureMarkSize);
    mark.setHeight(missingPictureMarkSize);
    mark.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    cursor.insertImage(mark);
    cursor.insertText(QString(QChar::Nbsp) + line.text, line.chars);
}

// Selects everything `block` holds (a picture's block holds that picture, or its line).
QTextCursor wholeBlock(const QTextBlock& block)
{
    QTextCursor cursor(block);
    cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
    return cursor;
}

class Builder {
public:
    Builder(const ReaderCanvasInput& input, ReaderCanvasBuild& out, const std::atomic_bool* cancel)
        : m_cancel(cancel)
        , m_input(input)
        , m_out(out)
        , m_document(out.document.get())
        , m_cursor(m_document)
        , m_colors(out.colors)
    {
    }

    void run()
    {
        using namespace ReaderCanvasMetrics;
        QTextFrameFormat root = m_document->rootFrame()->frameFormat();
        root.setLeftMargin(columnInsetX);
        root.setRightMargin(columnInsetX);
        root.setTopMargin(columnInsetY);
        root.setBottomMargin(m_input.bottomReserve);
        m_document->rootFrame()->setFrameFormat(root);

        kicker();
        title();
        meta();
        cover();
        divider();
        m_out.firstContentRecord = static_cast<int>(m_out.records.size());
        for (int i = 0; i < m_input.blocks.size(); ++i) {
            if (m_cancel && m_cancel->load(std::memory_order_relaxed)) {
                m_out.cancelled = true;
                return;
            }
            content(i, m_input.blocks[i]);
        }
    }

private:
    // Starts the next text block (the document's first block is reused).
    void nextBlock(const QTextBlockFormat& format, const QTextCharFormat& chars)
    {
        if (m_first) {
            m_cursor.setBlockFormat(format);
            m_cursor.setBlockCharFormat(chars);
            m_cursor.setCharFormat(chars);
            m_first = false;
        } else {
            m_cursor.insertBlock(format, chars);
        }
    }

    ReaderCanvasRecord& open(ReaderCanvasRecord::Role role, const QTextBlockFormat& format, const QTextCharFormat& chars)
    {
        nextBlock(format, chars);
        ReaderCanvasRecord record;
        record.role = role;
        record.firstBlock = record.lastBlock = m_cursor.block().blockNumber();
        m_cursor.block().setUserState(static_cast<int>(m_out.records.size()));
        m_out.records.append(record);
        return m_out.records.last();
    }

    // A further text block of the current record.
    void continueRecord(const QTextBlockFormat& format, const QTextCharFormat& chars)
    {
        m_cursor.insertBlock(format, chars);
        m_cursor.block().setUserState(static_cast<int>(m_out.records.size() - 1));
        m_out.records.last().lastBlock = m_cursor.block().blockNumber();
    }

    QTextBlockFormat spaced(double top, double bottom = 0) const
    {
        QTextBlockFormat format;
        format.setTopMargin(top);
        format.setBottomMargin(bottom);
        return format;
    }

    QTextBlockFormat withLineSpacing(QTextBlockFormat format) const
    {
        format.setLineHeight(ReaderCanvasMetrics::lineSpacing(m_input.typography), QTextBlockFormat::LineDistanceHeight);
        return format;
    }

    void kicker()
    {
        using ReaderCanvasMetrics::labelCharacterLimit;
        const QTextCharFormat source = charFormat(m_input.kickerFont, m_colors.accent);
        open(ReaderCanvasRecord::Role::kicker, spaced(0), source);
        m_cursor.insertText(oneLine(headText(m_input.sourceName, labelCharacterLimit)).toUpper(), source);
        const QTextCharFormat dot = charFormat(m_input.smallFont, m_colors.secondary);
        const QString separator = QStringLiteral("\u2002\u00B7\u2002");
        m_cursor.insertText(separator, dot);
        m_cursor.insertText(m_input.readingTime, dot);
        if (m_input.chapterTitle) {
            m_cursor.insertText(separator, dot);
            QFont chapterFont = m_input.smallFont;
            chapterFont.setWeight(QFont::DemiBold);
            m_cursor.insertText(oneLine(headText(*m_input.chapterTitle, labelCharacterLimit)),
                                charFormat(chapterFont, m_colors.secondary));
        }
    }

    void title()
    {
        const QTextCharFormat chars = charFormat(m_input.titleFont, m_colors.text);
        ReaderCanvasRecord& record = open(ReaderCanvasRecord::Role::title, spaced(10), chars);
        record.plainText = m_input.title;
        m_cursor.insertText(flowText(headText(m_input.title, ReaderCanvasMetrics::titleCharacterLimit)), chars);
    }

    struct MetaPart {
        QImage symbol;
        QString text;
    };

    // The line under the title: author, date and word count, each after its symbol. The
    // parts are packed into lines here, for the column the page is built for (a new width
    // builds the page again): the text engine may break a line right after an embedded
    // symbol, leaving it at the end of one line and its text on the next, and it would
    // split "Dec 14, 2026" where a part does not fit.
    void meta()
    {
        const QTextCharFormat chars = charFormat(m_input.metaFont, m_colors.secondary);
        open(ReaderCanvasRecord::Role::meta, spaced(10), chars);
        QList<MetaPart> parts;
        if (m_input.author && !m_input.author->trimmed().isEmpty())
            parts.append({ m_input.personSymbol,
                           oneLine(headText(*m_input.author, ReaderCanvasMetrics::labelCharacterLimit)) });
        parts.append({ m_input.calendarSymbol, unbroken(abbreviatedDate(m_input.publishedAt, m_input.language)) });
        if (m_input.wordCount >= 1) {
            const QString suffix = plimText(QStringLiteral("words"), QStringLiteral("kelime"), {}, m_input.language);
            parts.append({ m_input.wordsSymbol, unbroken(QString::number(m_input.wordCount) + QLatin1Char(' ') + suffix) });
        }
        const QFontMetricsF metrics(m_input.metaFont);
        const QString gap = QStringLiteral("\u2003");
        const double room = m_input.columnWidth - 2; // what rounding in the text engine may take
        double line = 0;
        for (qsizetype i = 0; i < parts.size(); ++i) {
            const MetaPart& part = parts[i];
            const double width = (part.symbol.isNull() ? 0.0 : metaSymbolSize + metrics.horizontalAdvance(QChar::Nbsp))
                + metrics.horizontalAdvance(part.text);
            if (i > 0) {
                const bool fits = line + metrics.horizontalAdvance(gap) + width <= room;
                m_cursor.insertText(fits ? gap : QString(QChar::LineSeparator), chars);
                line = fits ? line + metrics.horizontalAdvance(gap) + width : width;
            } else {
                line = width;
            }
            if (!part.symbol.isNull()) {
                const QString name = QStringLiteral("tavrel-symbol:%1").arg(m_symbolCount++);
                m_document->addResource(QTextDocument::ImageResource, QUrl(name), part.symbol);
                QTextImageFormat image;
                image.setName(name);
                image.setWidth(metaSymbolSize);
                image.setHeight(metaSymbolSize);
                image.setVerticalAlignment(QTextCharFormat::AlignMiddle);
                m_cursor.insertImage(image);
                m_cursor.insertText(QString(QChar::Nbsp), chars);
            }
            m_cursor.insertText(part.text, chars);
        }
    }

    // A date or a count stays whole on its line ("Dec 14, 2026", "136 words").
    static QString unbroken(QString text) { return text.replace(QLatin1Char(' '), QChar::Nbsp); }
    static constexpr double metaSymbolSize = 12;

    void insertPicture(ReaderCanvasRecord& record, const QString& address, double maxHeight)
    {
        record.imageAddress = address;
        record.imageName = QStringLiteral("tavrel-image:%1").arg(m_out.records.size() - 1);
        record.imageMaxHeight = maxHeight;
        if (m_input.missingPictures.contains(address.trimmed())) {
            insertMissingPicture(m_cursor, m_out.missingPicture);
            return;
        }
        QTextImageFormat image;
        image.setName(placeholderName());
        image.setWidth(m_input.columnWidth);
        image.setHeight(std::min(maxHeight, m_input.columnWidth * 9.0 / 16.0));
        m_cursor.insertImage(image);
    }

    void cover()
    {
        QString address;
        bool isFile = false;
        double maxHeight = ReaderCanvasMetrics::urlCoverMaxHeight;
        const bool hasLead = m_input.leadImageURL && QUrl(m_input.leadImageURL->trimmed()).isValid()
            && !m_input.leadImageURL->trimmed().isEmpty();
        if (m_input.coverFile && !m_input.coverFile->trimmed().isEmpty()
            // A cover file known to be missing gives way to the lead picture at once, as it
            // does when it fails to load.
            && !(hasLead && m_input.missingPictures.contains(m_input.coverFile->trimmed()))) {
            address = *m_input.coverFile;
            isFile = true;
            maxHeight = ReaderCanvasMetrics::fileCoverMaxHeight;
        } else if (hasLead) {
            address = *m_input.leadImageURL;
        }
        if (address.isEmpty())
            return;
        ReaderCanvasRecord& record = open(ReaderCanvasRecord::Role::cover, spaced(ReaderCanvasMetrics::blockSpacing), {});
        record.coverIsFile = isFile;
        insertPicture(record, address, maxHeight);
    }

    void divider()
    {
        QTextBlockFormat format = spaced(ReaderCanvasMetrics::blockSpacing);
        format.setLineHeight(1, QTextBlockFormat::FixedHeight);
        QFont tiny = m_input.metaFont;
        tiny.setPixelSize(1);
        open(ReaderCanvasRecord::Role::divider, format, charFormat(tiny, m_colors.secondary));
    }

    void content(int index, const ReadingContentBlock& block)
    {
        using Kind = ReadingContentBlock::Kind;
        using namespace ReaderCanvasMetrics;
        QTextBlockFormat format = spaced(blockSpacing);
        QTextCharFormat chars;
        QString text = flowText(block.text);
        switch (block.kind) {
        case Kind::heading:
            format.setTopMargin(blockSpacing + 8);
            chars = charFormat(m_input.headingFonts[block.level == 1 ? 0 : block.level == 2 ? 1 : 2], m_colors.text);
            break;
        case Kind::paragraph:
            format = withLineSpacing(format);
            chars = charFormat(m_input.bodyFont, m_colors.text);
            break;
        case Kind::quote:
            // Margins between blocks collapse: the plate's inset plus the block spacing.
            format = withLineSpacing(spaced(blockSpacing + 6, blockSpacing + 6));
            format.setLeftMargin(12 + 3.5 + 12);
            format.setRightMargin(12);
            chars = charFormat(m_input.quoteFont, m_colors.secondary);
            break;
        case Kind::codeBlock:
            format = spaced(blockSpacing + 12, blockSpacing + 12);
            format.setLeftMargin(12);
            format.setRightMargin(12);
            // Code keeps its lines; the surface scrolls it sideways.
            format.setNonBreakableLines(true);
            chars = charFormat(m_input.codeFont, m_colors.isLight ? QColor(36, 27, 20) : QColor(245, 231, 220));
            break;
        case Kind::listItem: {
            format = withLineSpacing(format);
            // The item's margin lies on the side its text starts from (the right for Arabic
            // or Hebrew), where the bullet stands. A numbered item's number takes the bullet's
            // place and hangs there: the lines after the first align with the text after it.
            const bool rightToLeft = block.text.isRightToLeft();
            double margin = 5.5 + 10;
            if (const qsizetype number = block.listNumberLength(); number > 0) {
                margin = QFontMetricsF(m_input.bodyFont).horizontalAdvance(block.text.first(number));
                format.setTextIndent(-margin);
            }
            if (rightToLeft)
                format.setRightMargin(margin);
            else
                format.setLeftMargin(margin);
            chars = charFormat(m_input.bodyFont, m_colors.text);
            break;
        }
        case Kind::image:
            chars = charFormat(m_input.captionFont, m_colors.secondary);
            break;
        }
        ReaderCanvasRecord& record = open(ReaderCanvasRecord::Role::content, format, chars);
        record.contentIndex = index;
        record.kind = block.kind;
        record.blockID = block.id;
        record.plainText = block.plainText();
        record.matchText = record.plainText.trimmed();
        record.highlightable = block.isHighlightableText();
        record.numbered = block.startsWithListNumber();
        if (block.kind != Kind::image) {
            insertPieces(text, format, chars);
            return;
        }
        if (QUrl(block.url.trimmed()).isValid() && !block.url.trimmed().isEmpty())
            insertPicture(record, block.url, imageMaxHeight);
        if (block.caption && !block.caption->trimmed().isEmpty()) {
            continueRecord(spaced(6), chars);
            insertPieces(flowText(*block.caption), spaced(6), chars);
        }
    }

    // A long text goes into several text blocks of the record, with no space between them.
    void insertPieces(const QString& text, const QTextBlockFormat& format, const QTextCharFormat& chars)
    {
        if (text.size() <= ReaderCanvasMetrics::textBlockCharacterLimit) {
            m_cursor.insertText(text, chars);
            return;
        }
        const QStringList parts = pieces(text);
        const double bottom = format.bottomMargin();
        QTextBlockFormat first = m_cursor.blockFormat();
        first.setBottomMargin(0);
        m_cursor.setBlockFormat(first);
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (i > 0) {
                QTextBlockFormat next = format;
                next.setTopMargin(0);
                next.setBottomMargin(i + 1 == parts.size() ? bottom : 0);
                continueRecord(next, chars);
            }
            m_cursor.insertText(parts[i], chars);
        }
    }

    static QString oneLine(QString text)
    {
        return flowText(text).replace(QChar::LineSeparator, QLatin1Char(' '));
    }

    const std::atomic_bool* m_cancel;
    const ReaderCanvasInput& m_input;
    ReaderCanvasBuild& m_out;
    QTextDocument* m_document;
    QTextCursor m_cursor;
    const ReaderCanvasColors& m_colors;
    bool m_first = true;
    int m_symbolCount = 0;
};

} // namespace

QString placeholderName() { return QStringLiteral("tavrel-image:placeholder"); }

QString missingPictureMarkName() { return QStringLiteral("tavrel-image:missing"); }

QString missingPictureSymbol() { return QStringLiteral("photo.on.rectangle.angled"); }

bool showsMissingPicture(const QTextBlock& block)
{
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextCharFormat chars = it.fragment().charFormat();
        if (chars.isImageFormat() && chars.toImageFormat().name() == missingPictureMarkName())
            return true;
    }
    return false;
}

void showMissingPicture(const QTextBlock& block, const ReaderCanvasMissingPicture& line)
{
    QTextCursor cursor = wholeBlock(block);
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    insertMissingPicture(cursor, line);
    cursor.endEditBlock();
}

void showPicture(const QTextBlock& block, const QTextImageFormat& picture)
{
    QTextCursor cursor = wholeBlock(block);
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    cursor.insertImage(picture);
    cursor.endEditBlock();
}

QString capped(const QString& text, qsizetype limit)
{
    return PlimTextUtils::cappedText(text, limit);
}

QStringList pieces(const QString& text, qsizetype limit)
{
    QStringList out;
    limit = std::max<qsizetype>(limit, 16);
    qsizetype start = 0;
    while (text.size() - start > limit) {
        qsizetype cut = start + limit;
        // The last white space in the final eighth, kept with the piece before it.
        for (qsizetype i = cut - 1; i > cut - limit / 8; --i) {
            const QChar c = text.at(i);
            if (c.isSpace() || c == QChar::LineSeparator) {
                cut = i + 1;
                break;
            }
        }
        if (text.at(cut - 1).isHighSurrogate())
            --cut;
        out << text.mid(start, cut - start);
        start = cut;
    }
    out << text.mid(start);
    return out;
}

ReaderCanvasBuild build(const ReaderCanvasInput& input, const std::atomic_bool* cancel)
{
    ReaderCanvasBuild out;
    out.colors = ReaderCanvasColors::of(input.typography.theme);
    out.document = std::make_unique<QTextDocument>();
    // The surface lays the page out block by block; the document's own engine stays idle.
    out.document->setPageSize(QSizeF(0, 0));
    out.document->setUndoRedoEnabled(false);
    out.document->setDocumentMargin(0);
    QTextOption option = out.document->defaultTextOption();
    option.setWrapMode(QTextOption::WordWrap);
    out.document->setDefaultTextOption(option);
    out.document->setDefaultFont(input.bodyFont);
    out.missingPicture.chars = charFormat(input.captionFont, out.colors.secondary);
    out.missingPicture.text = plimText(QStringLiteral("Picture not available"), QStringLiteral("Resim kullanılamıyor"), {},
                                       input.language);
    // One edit for the whole page: the document settles once, not after every insertion.
    QTextCursor edit(out.document.get());
    edit.beginEditBlock();
    Builder(input, out, cancel).run();
    edit.endEditBlock();
    if (out.cancelled)
        return out;
    // Made here, not where the page is shown: making the layout object walks every block.
    out.document->documentLayout();
    out.geometry = estimateGeometry(*out.document, input.columnWidth);
    out.geometryWidth = input.columnWidth;
    return out;
}

std::vector<ReaderCanvasBlockGeometry> estimateGeometry(const QTextDocument& document, double columnWidth)
{
    // Average character width and line height by font, kept for the thread's life: a page
    // has a handful of fonts, and measuring one costs far more than a block. Keyed by the
    // font's description (a QFont kept here would hold on to the thread's font engines).
    thread_local QHash<QString, std::pair<double, double>> fontMetrics;
    struct BlockMetrics {
        double top = 0;
        double bottom = 0;
        double sides = 0;
        int lineHeightType = 0;
        double lineHeight = 0;
        bool nonBreakable = false;
    };
    // By format index of this document.
    QHash<int, std::pair<double, double>> charMetrics;
    QHash<int, BlockMetrics> blockMetrics;
    std::vector<ReaderCanvasBlockGeometry> geometry;
    geometry.reserve(size_t(std::max(0, document.blockCount())));
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        auto chars = charMetrics.find(block.charFormatIndex());
        if (chars == charMetrics.end()) {
            const QFont font = block.charFormat().font();
            const QString key = font.key() + QLatin1Char('\n') + font.families().join(QLatin1Char(','));
            auto known = fontMetrics.find(key);
            if (known == fontMetrics.end()) {
                const QFontMetricsF metrics(font);
                known = fontMetrics.insert(key, { std::max(1.0, metrics.averageCharWidth()), std::ceil(metrics.height()) });
            }
            chars = charMetrics.insert(block.charFormatIndex(), *known);
        }
        auto format = blockMetrics.find(block.blockFormatIndex());
        if (format == blockMetrics.end()) {
            const QTextBlockFormat blockFormat = block.blockFormat();
            BlockMetrics metrics;
            metrics.top = blockFormat.topMargin();
            metrics.bottom = blockFormat.bottomMargin();
            metrics.sides = blockFormat.leftMargin() + blockFormat.rightMargin();
            metrics.lineHeightType = blockFormat.lineHeightType();
            metrics.lineHeight = blockFormat.lineHeight();
            metrics.nonBreakable = blockFormat.nonBreakableLines();
            format = blockMetrics.insert(block.blockFormatIndex(), metrics);
        }
        double line = chars->second;
        if (format->lineHeightType == QTextBlockFormat::LineDistanceHeight)
            line += format->lineHeight;
        else if (format->lineHeightType == QTextBlockFormat::FixedHeight)
            line = format->lineHeight;
        ReaderCanvasBlockGeometry g;
        g.margins[0] = format->top;
        g.margins[1] = format->bottom;
        if (format->nonBreakable) {
            g.height = line * (1 + block.text().count(QChar::LineSeparator));
        } else {
            const double width = std::max(1.0, columnWidth - format->sides);
            g.height = std::max(1.0, std::ceil(block.length() * chars->first / width)) * line;
        }
        geometry.push_back(g);
    }
    return geometry;
}

std::optional<ReadingAnnotation> matchingHighlight(const ReaderCanvasRecord& record,
                                                   const QList<ReadingAnnotation>& newestFirst)
{
    if (record.role != ReaderCanvasRecord::Role::content || record.matchText.isEmpty())
        return std::nullopt;
    for (const ReadingAnnotation& annotation : newestFirst)
        if (annotation.quote.trimmed() == record.matchText)
            return annotation;
    return std::nullopt;
}

QString abbreviatedDate(const QDateTime& date, PlimLanguage language)
{
    const QDate day = date.toLocalTime().date();
    if (language == PlimLanguage::tr)
        return QLocale(QLocale::Turkish, QLocale::Turkey).toString(day, QStringLiteral("d MMM yyyy"));
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(day, QStringLiteral("MMM d, yyyy"));
}

} // namespace ReaderCanvasDocument
