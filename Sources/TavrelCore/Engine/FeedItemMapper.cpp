// A parsed feed entry becomes a library item.

#include "FeedParserEngine.h"

#include "ArticleExtractorEngine.h"
#include "PlimTextUtils.h"
#include "ReadingBookStructures.h"
#include "ReadingItem.h"

namespace {

constexpr qsizetype excerptLength = 260;

} // namespace

ReadingItem ParsedFeedEntry::toReadingItem(const std::optional<QUuid>& feedID, const QString& sourceName,
                                           int wordsPerMinute) const
{
    // The longer of content and summary carries the article; content wins a tie.
    const bool summaryIsLonger = summaryHTML.size() > 0
        && PlimTextUtils::graphemeCount(summaryHTML) > PlimTextUtils::graphemeCount(contentHTML);
    const QString& bodyHTML = summaryIsLonger ? summaryHTML : contentHTML;

    QUrl baseURL;
    if (link) {
        const QUrl candidate(*link);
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
        itemTitle = link.value_or(QStringLiteral("Untitled"));
    }

    if (blocks.isEmpty() && !excerpt.isEmpty()) {
        // A summary too short for the extractor still gives the reader something to show;
        // its words count like any other.
        blocks.append(ReadingContentBlock::paragraph(PlimTextUtils::newUuid(), excerpt));
        wordCount = ArticleExtractorEngine::countWords(excerpt);
    }
    const qint64 minutes = ArticleExtractorEngine::estimateReadingTime(wordCount, wordsPerMinute);

    return ReadingItem(PlimTextUtils::newUuid(), ReadingSourceKind::rssFeed, feedID, sourceName, guid, itemTitle,
                       author, link, imageURL, std::nullopt, excerpt, blocks, std::nullopt, {}, {}, {}, publishedAt,
                       QDateTime::currentDateTimeUtc(), std::nullopt, false, false, wordCount, minutes, 0, 0, 0, tags);
}
