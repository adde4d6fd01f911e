// `tavrel list` (alias `ls`): prints the library's items, newest first.
#include "CliOutput.h"
#include "TavrelCLI.h"

#include "PlimJSON.h"
#include "PlimTextUtils.h"
#include "ReadLibraryStore.h"

namespace TavrelCLI {

namespace {

constexpr qint64 defaultListLimit = 25;

// "--limit" read as a decimal integer: an optional sign, then ASCII digits only, within
// 64 bits. Absent, empty or anything else gives the default; below 1 counts as 1.
qint64 listLimit(const QStringList& args)
{
    const auto value = optionValue(QStringLiteral("--limit"), args);
    if (!value || value->isEmpty()) {
        return defaultListLimit;
    }
    const QString& text = *value;
    const qsizetype start = (text.front() == QLatin1Char('+') || text.front() == QLatin1Char('-')) ? 1 : 0;
    if (start == text.size()) {
        return defaultListLimit;
    }
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9')) {
            return defaultListLimit;
        }
    }
    bool ok = false;
    const qint64 parsed = text.toLongLong(&ok, 10);
    if (!ok) {
        return defaultListLimit; // outside the 64-bit range
    }
    return parsed < 1 ? 1 : parsed;
}

// One listed item, keys in sorted order: {"id","isRead","sourceName","title","url","wordCount"},
// "url" left out when the item has none. A library of thousands of items is printed often,
// so the record is written straight into the output with the kit's JSON string writer
// instead of building a QJsonObject per item.
void appendEntryRecord(QByteArray& out, const ReadingItem& item)
{
    out.append("{\"id\":");
    PlimJSON::appendString(out, PlimTextUtils::uuidString(item.id), true);
    out.append(item.isRead ? ",\"isRead\":true,\"sourceName\":" : ",\"isRead\":false,\"sourceName\":");
    PlimJSON::appendString(out, item.sourceName, true);
    out.append(",\"title\":");
    PlimJSON::appendString(out, item.title, true);
    if (item.url) {
        out.append(",\"url\":");
        PlimJSON::appendString(out, *item.url, true);
    }
    out.append(",\"wordCount\":");
    out.append(QByteArray::number(item.wordCount));
    out.append('}');
}

QString entryLine(const ReadingItem& item)
{
    return (item.isRead ? QStringLiteral("[x] ") : QStringLiteral("[ ] ")) + item.title + QStringLiteral(" \u2014 ")
        + item.sourceName + QStringLiteral(" (") + QString::number(item.wordCount) + QStringLiteral("w)");
}

} // namespace

int runList(const QStringList& args, bool jsonMode)
{
    ReadLibraryStore store;
    ReadLibraryLoadStatus status = ReadLibraryLoadStatus::missing;
    const bool unreadOnly = args.contains(QStringLiteral("--unread"));
    const qint64 limit = listLimit(args);
    // Only the first `limit` listed items are kept (their fields; bodies are checked, not
    // kept); the rest are only counted.
    QList<ReadingItem> items;
    qsizetype total = 0;
    store.visitItemListing(
        [&](ReadingItem&& item) {
            if (unreadOnly && item.isRead) {
                return;
            }
            ++total;
            if (items.size() < limit) {
                items.append(std::move(item));
            }
        },
        &status);
    // A damaged or unreadable item file is not an empty library.
    if (const auto problem = libraryFileProblem(store, ReadLibraryStore::itemsFileName, status)) {
        return emitError(*problem, jsonMode, exitFailure);
    }
    const qsizetype shown = items.size();

    if (jsonMode) {
        // {"items":[...],"ok":true,"summary":"...","totalCount":N}
        QByteArray out;
        out.reserve(64 + shown * 256);
        out.append("{\"items\":[");
        for (qsizetype i = 0; i < shown; ++i) {
            if (i > 0) {
                out.append(',');
            }
            appendEntryRecord(out, items.at(i));
        }
        out.append("],\"ok\":true,\"summary\":");
        PlimJSON::appendString(out, QString::number(total) + QStringLiteral(" item(s) in Tavrel library."), true);
        out.append(",\"totalCount\":");
        out.append(QByteArray::number(total));
        out.append("}\n");
        printRaw(out);
        return exitSuccess;
    }

    if (shown == 0) {
        printLine(QStringLiteral("Tavrel library is empty."));
        return exitSuccess;
    }
    QStringList lines;
    lines.reserve(shown);
    for (qsizetype i = 0; i < shown; ++i) {
        lines << entryLine(items.at(i));
    }
    printLines(lines);
    return exitSuccess;
}

} // namespace TavrelCLI
