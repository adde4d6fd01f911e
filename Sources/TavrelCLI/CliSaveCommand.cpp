// `tavrel save <url> [--title <title>]` and `tavrel save --clipboard`: archives one web page
// as a clean article in the library.
#include "CliClipboard.h"
#include "CliOutput.h"
#include "TavrelCLI.h"

#include "ArticleExtractorEngine.h"
#include "PlimSuiteCLIBridge.h"
#include "PlimTextUtils.h"
#include "ReadLibraryStore.h"
#include "ReadURLCommand.h"

#include <QJsonObject>

namespace TavrelCLI {

namespace {

QString invalidURLMessage()
{
    return QStringLiteral("Provide a valid http(s) URL (or --clipboard).");
}

// The stored web article that a fresh copy of the same page replaces: the same address
// (letter case ignored, as the application compares saved pages) or the same guid.
qsizetype indexOfSavedCopy(const QList<ReadingItem>& items, const ReadingItem& page)
{
    for (qsizetype i = 0; i < items.size(); ++i) {
        const ReadingItem& stored = items.at(i);
        if (stored.kind != ReadingSourceKind::webArticle) {
            continue;
        }
        if (stored.url && page.url && stored.url->compare(*page.url, Qt::CaseInsensitive) == 0) {
            return i;
        }
        if (stored.guid && page.guid && *stored.guid == *page.guid) {
            return i;
        }
    }
    return -1;
}

} // namespace

int runSave(const QStringList& args, bool jsonMode)
{
    // The address: the URL argument, else the clipboard when asked for. One longer than
    // the window takes (encoded, "https://" in front of a bare host included) is refused as
    // the window refuses it, before anything is fetched; the clipboard's text is judged as the
    // window judges it, an address first: a text that is no single http(s) address holds
    // none, however long it is.
    const auto overlong = [jsonMode] {
        return emitError(ReadURLCommand::overlongAddressMessage(ReadURLCommand::Kind::saveURL), jsonMode, exitUsage);
    };
    std::optional<ReadWebURL> requested;
    if (const auto text = positionalArgument(args)) {
        if (ReadURLCommand::isOverlongAddress(*text)) {
            return overlong();
        }
        requested = ReadURLCommand::validatedWebURL(*text);
    } else if (args.contains(QStringLiteral("--clipboard"))) {
        const auto clipboard = CliClipboard::readText();
        if (!clipboard) {
            return emitError(clipboard.error(), jsonMode, exitUsage);
        }
        requested = ReadURLCommand::validatedWebURL(*clipboard);
        if (!requested) {
            return emitError(CliClipboard::noWebAddressMessage(), jsonMode, exitUsage);
        }
        if (ReadURLCommand::isOverlongAddress(*clipboard)) {
            return overlong();
        }
    }
    if (!requested) {
        return emitError(invalidURLMessage(), jsonMode, exitUsage);
    }

    // Fetch and extract.
    const std::optional<QString> titleOption = optionValue(QStringLiteral("--title"), args);
    ReadLibraryStore store;
    const ArticleExtractorEngine engine(PlimHTTPClient::shared());
    // The title option only names a page that has no title of its own: it stands in
    // where the host name would otherwise be used.
    auto archived = engine.fetchAndArchive(requested->url, wordsPerMinute, std::nullopt, titleOption.value_or(QString()));
    if (!archived) {
        return emitError(archived.error().errorDescription(), jsonMode, exitFailure);
    }
    ReadingItem page = std::move(*archived);

    // Merge under the library lock: a page saved before is replaced in place and keeps
    // its identity (its highlights point at it), its star and its tags.
    store.markBootstrapped();
    const bool saved = store.modifyItems([&page](QList<ReadingItem>& items) {
        const qsizetype index = indexOfSavedCopy(items, page);
        if (index >= 0) {
            const ReadingItem& stored = items.at(index);
            page.id = stored.id;
            page.isStarred = stored.isStarred;
            page.tags = stored.tags;
            items[index] = page;
        } else {
            items.prepend(page);
        }
        return true;
    });
    if (!saved) {
        return emitError(withFailureReason(QStringLiteral("Failed to persist saved article to Tavrel library."), store),
                         jsonMode, exitFailure);
    }

    // Tell a running application to reload.
    PlimSuiteCLIBridge::postDataChanged(PlimSuiteApp::tavrel);

    const QString summary = QStringLiteral("Saved \"") + page.title + QStringLiteral("\" (") + QString::number(page.wordCount)
        + QStringLiteral(" words) to Tavrel.");
    if (!jsonMode) {
        printLine(summary);
        return exitSuccess;
    }
    QJsonObject record;
    record.insert(QStringLiteral("ok"), true);
    record.insert(QStringLiteral("id"), PlimTextUtils::uuidString(page.id));
    record.insert(QStringLiteral("title"), page.title);
    record.insert(QStringLiteral("url"), page.url.value_or(requested->text));
    record.insert(QStringLiteral("wordCount"), page.wordCount);
    record.insert(QStringLiteral("estimatedMinutes"), page.estimatedMinutes);
    record.insert(QStringLiteral("summary"), summary);
    return printJSON(record);
}

} // namespace TavrelCLI
