// A parsed feed entry becomes a library item.

#include "FeedParserEngine.h"

#include "ArticleExtractorEngine.h"
#include "PlimTextUtils.h"
#include "ReadingBookStructures.h"
#include "ReadingItem.h"

#include <algorithm>

namespace {

constexpr qsizetype excerptLength = 260;

// The entry's link as the item's address: only an absolute http(s) address. A javascript:,
// data: or file: link would otherwise be opened by whoever follows the item.
std::optional<QString> webAddress(const std::optional<QString>& link)
{
    if (!link) {
        return std::nullopt;
    }
    const QString text = link->trimmed();
    const bool web = text.startsWith(QLatin1StringView("http://"), Qt::CaseInsensitive)
        || text.startsWith(QLatin1StringView("https://"), Qt::CaseInsensitive);
    if (!web || !QUrl(text).isValid()) {
        return std::nullopt;
    }
    return link;
}

bool isAsciiLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isLineBreak(char16_t c)
{
    return c == u'\n' || c == u'\r';
}

// Whether the text holds markup: a "<" that opens a tag, an end tag, a comment or a
// declaration.
bool hasMarkup(QStringView text)
{
    for (qsizetype at = text.indexOf(u'<'); at >= 0 && at + 1 < text.size(); at = text.indexOf(u'<', at + 1)) {
        const char16_t next = text[at + 1].unicode();
        if (isAsciiLetter(next) || next == u'/' || next == u'!') {
            return true;
        }
    }
    return false;
}

// At `at` (a "<"): +1 for a <pre> start tag, -1 for its end tag, 0 for anything else.
int preTagAt(QStringView text, qsizetype at)
{
    qsizetype name = at + 1;
    const bool closing = name < text.size() && text[name] == u'/';
    if (closing) {
        ++name;
    }
    if (name + 3 > text.size() || text.sliced(name, 3).compare(QLatin1StringView("pre"), Qt::CaseInsensitive) != 0) {
        return 0;
    }
    const qsizetype after = name + 3;
    if (after < text.size() && (isAsciiLetter(text[after].unicode()) || text[after].isDigit() || text[after] == u'-')) {
        return 0; // <preview>, <pre-x>
    }
    return closing ? -1 : 1;
}

// A feed's body is HTML, where a line break in the source is white space like any other.
// The extractor's last resort for markup without paragraph elements makes a paragraph of
// every source line (right for a page of plain lines), which would break a description
// that its feed wraps at some column into one paragraph per line. So outside <pre>, where
// they are part of the text, line breaks become blanks. A body without any markup is
// plain text: there an empty line still separates paragraphs (written as the two line
// break elements that end a paragraph for the extractor); a single line break joins.
QString withHTMLLineBreaks(const QString& body)
{
    const QStringView text(body);
    const auto firstBreak = std::find_if(text.begin(), text.end(), [](QChar c) { return isLineBreak(c.unicode()); });
    if (firstBreak == text.end()) {
        return body;
    }
    if (hasMarkup(text)) {
        QString result = body;
        char16_t* out = reinterpret_cast<char16_t*>(result.data());
        int preDepth = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = text[i].unicode();
            if (c == u'<') {
                preDepth = std::max(0, preDepth + preTagAt(text, i));
            } else if (preDepth == 0 && isLineBreak(c)) {
                out[i] = u' ';
            }
        }
        return result;
    }
    // Plain text: a run of white space with two or more line breaks ends the paragraph,
    // any other line break becomes a blank.
    QString joined;
    joined.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const char16_t c = text[i].unicode();
        if (!isLineBreak(c) && !(c == u' ' || c == u'\t')) {
            joined.append(text[i]);
            ++i;
            continue;
        }
        qsizetype end = i;
        int breaks = 0;
        while (end < text.size()) {
            const char16_t d = text[end].unicode();
            if (d == u'\n' || (d == u'\r' && (end + 1 >= text.size() || text[end + 1] != u'\n'))) {
                ++breaks;
            } else if (d != u'\r' && d != u' ' && d != u'\t') {
                break;
            }
            ++end;
        }
        if (breaks >= 2) {
            joined.append(QStringLiteral("<br><br>"));
        } else if (breaks == 1) {
            joined.append(u' ');
        } else {
            joined.append(text.sliced(i, end - i));
        }
        i = end;
    }
    return joined;
}

// The words a reader sees in `blocks`, a blank between blocks: each block's text (a list
// item without its bullet), a picture's caption.
QString keptText(const QList<ReadingContentBlock>& blocks)
{
    QString text;
    for (const ReadingContentBlock& block : blocks) {
        const QString part = block.kind == ReadingContentBlock::Kind::image ? block.caption.value_or(QString()) : block.text;
        if (part.isEmpty()) {
            continue;
        }
        if (!text.isEmpty()) {
            text.append(u' ');
        }
        text.append(part);
    }
    return text;
}

} // namespace

ReadingItem ParsedFeedEntry::toReadingItem(const std::optional<QUuid>& feedID, const QString& sourceName,
                                           int wordsPerMinute) const
{
    // The longer of content and summary carries the article; content wins a tie.
    const bool summaryIsLonger = summaryHTML.size() > 0
        && PlimTextUtils::graphemeCount(summaryHTML) > PlimTextUtils::graphemeCount(contentHTML);
    const QString& bodyHTML = summaryIsLonger ? summaryHTML : contentHTML;

    const std::optional<QString> address = webAddress(link);
    QUrl baseURL;
    if (address) {
        const QUrl candidate(*address);
        if (candidate.isValid()) {
            baseURL = candidate;
        }
    }

    // The body is the article as its author wrote it: every word of it is kept (the web
    // page's rules for finding an article among a site's furniture do not apply), but for a
    // heading at its top that repeats the entry's title, which the reader shows already.
    const auto blocksOf = [&](const QString& html) {
        QList<ReadingContentBlock> extracted = ArticleExtractorEngine::extractBlocks(
            withHTMLLineBreaks(html), baseURL, ArticleExtractorEngine::ExtractionMode::feedEntry);
        ArticleExtractorEngine::dropHeadingRepeatingTitle(extracted, title,
                                                           ArticleExtractorEngine::TitleHeadingOf::feedEntry);
        return extracted;
    };
    QList<ReadingContentBlock> blocks = blocksOf(bodyHTML);
    // A summary that shows nothing (an advertising script, hidden text) may still be the
    // longer of the two: the content then gives the body.
    bool blocksAreSummary = summaryIsLonger;
    if (const QString& otherHTML = summaryIsLonger ? contentHTML : summaryHTML; blocks.isEmpty() && !otherHTML.isEmpty()) {
        blocks = blocksOf(otherHTML);
        blocksAreSummary = !summaryIsLonger;
    }
    // Neither shows any words: a body that shows nothing is none, and the text the feed
    // gives in its media fields is the body and the excerpt; one that shows only pictures (a
    // podcast's cover) keeps them, and the words of the media fields (the show notes) follow.
    QList<ReadingContentBlock> mediaTextBlocks;
    const bool picturesOnly = std::all_of(blocks.cbegin(), blocks.cend(), [](const ReadingContentBlock& block) {
        return block.kind == ReadingContentBlock::Kind::image;
    });
    if (picturesOnly && !mediaTextHTML.isEmpty()) {
        mediaTextBlocks = blocksOf(mediaTextHTML);
        blocks += mediaTextBlocks;
    }
    const bool blocksAreMediaText = !mediaTextBlocks.isEmpty();
    // Paragraph breaks count as white space for both uses below.
    const QString blockText = ReadModelCoding::joinedPlainText(blocks);
    qint64 wordCount = ArticleExtractorEngine::countWords(blockText);

    // The excerpt shows what the summary shows in the reader, so a script, a style sheet or
    // hidden text in it never reaches the card. A summary that shows nothing (a script
    // alone) leaves the excerpt to the body. Words of the media fields in the body are the
    // excerpt.
    // (A longer summary that gave way to the content is known to show nothing.)
    QString excerptSource;
    if (blocksAreMediaText) {
        excerptSource = keptText(mediaTextBlocks);
    } else if (blocksAreSummary) {
        excerptSource = keptText(blocks);
    } else if (!summaryIsLonger && !summaryHTML.isEmpty()) {
        excerptSource = keptText(blocksOf(summaryHTML));
    }
    if (PlimTextUtils::trimmedWhitespace(excerptSource).isEmpty()) {
        excerptSource = blockText;
    }
    const QString excerpt
        = PlimTextUtils::graphemePrefix(ArticleExtractorEngine::cleanWhitespace(excerptSource), excerptLength);

    // The lead picture as the library keeps it: a relative address read against the entry's
    // own, and never a data: placeholder.
    const std::optional<QString> leadPicture
        = imageURL ? ArticleExtractorEngine::leadPictureURL(*imageURL, baseURL) : std::nullopt;

    QString itemTitle = title;
    if (itemTitle.isEmpty()) {
        itemTitle = address.value_or(QStringLiteral("Untitled"));
    }

    if (blocks.isEmpty() && !excerpt.isEmpty()) {
        // A summary too short for the extractor still gives the reader something to show;
        // its words count like any other.
        blocks.append(ReadingContentBlock::paragraph(PlimTextUtils::newUuid(), excerpt));
        wordCount = ArticleExtractorEngine::countWords(excerpt);
    }
    const qint64 minutes = ArticleExtractorEngine::estimateReadingTime(wordCount, wordsPerMinute);

    return ReadingItem(PlimTextUtils::newUuid(), ReadingSourceKind::rssFeed, feedID, sourceName, guid, itemTitle,
                       author, address, leadPicture, std::nullopt, excerpt, blocks, std::nullopt, {}, {}, {}, publishedAt,
                       QDateTime::currentDateTimeUtc(), std::nullopt, false, false, wordCount, minutes, 0, 0, 0, tags);
}
