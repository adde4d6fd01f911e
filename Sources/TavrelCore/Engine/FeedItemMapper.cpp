// A parsed feed entry becomes a library item.

#include "FeedParserEngine.h"

#include "ArticleExtractorEngine.h"
#include "PlimTextUtils.h"
#include "ReadingBookStructures.h"
#include "ReadingItem.h"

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

    QList<ReadingContentBlock> blocks = ArticleExtractorEngine::extractBlocks(bodyHTML, baseURL);
    // Paragraph breaks count as white space for both uses below.
    const QString blockText = ReadModelCoding::joinedPlainText(blocks);
    qint64 wordCount = ArticleExtractorEngine::countWords(blockText);

    QString excerptSource;
    if (!summaryHTML.isEmpty()) {
        excerptSource = ArticleExtractorEngine::decodeHTMLEntities(
            ArticleExtractorEngine::stripHTMLTags(summaryHTML, false));
    } else {
        excerptSource = blockText;
    }
    const QString excerpt
        = PlimTextUtils::graphemePrefix(ArticleExtractorEngine::cleanWhitespace(excerptSource), excerptLength);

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
                       author, address, imageURL, std::nullopt, excerpt, blocks, std::nullopt, {}, {}, {}, publishedAt,
                       QDateTime::currentDateTimeUtc(), std::nullopt, false, false, wordCount, minutes, 0, 0, 0, tags);
}
