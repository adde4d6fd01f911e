/*
 * Keeps all highlights as one JSON array on disk and renders highlights as Markdown. Every edit
 * goes through change(), which takes the mutex, then the library lock, reads the list again, lets
 * a callback edit it and writes it back. Plain reads take the mutex but not the library lock. The
 * Markdown exports are static: they work on the lists they are given and touch neither the file
 * nor the locks.
 */
#include "ReadingAnnotationStore.h"

#include "PlimDate.h"
#include "PlimText.h"
#include "PlimTextUtils.h"
#include "ReadLibraryFiles.h"
#include "ReadLibraryStore.h"

#include <QHash>

#include <algorithm>

namespace {

const QString annotationsName = QString::fromLatin1(ReadingAnnotationStore::fileName);

// Wraps the error in std::unexpected so that each early exit of change() is a single return;
// detail and reason may be left out where there is nothing to report.
ReadingAnnotationStore::Result failure(ReadingAnnotationStoreError::Kind kind, const QString& detail = {},
                                      ReadLibraryFailure reason = {})
{
    return std::unexpected(ReadingAnnotationStoreError { kind, detail, std::move(reason) });
}

// A YAML double-quoted scalar. Backslash and quotation mark are escaped, line feed and
// carriage return become spaces, and every other control character and the Unicode line
// and paragraph separators are written as escapes, so no title can break the front matter.
QString quotedFrontMatterValue(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar ch : text) {
        // The loop sees UTF-16 code units, so a character outside the basic plane passes through
        // the default branch as two surrogates and comes out unchanged.
        const char16_t code = ch.unicode();
        switch (code) {
        case u'\\': out += QStringLiteral("\\\\"); break;
        case u'"': out += QStringLiteral("\\\""); break;
        case u'\n':
        case u'\r': out += QLatin1Char(' '); break;
        case u'\t': out += QStringLiteral("\\t"); break;
        default:
            if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
                // YAML's \x escape takes exactly two hex digits, hence the padding: U+0007 becomes
                // \x07 and U+001B becomes \x1B. toUpper() applies to the digits alone, so the x
                // stays lower case as YAML requires.
                out += QStringLiteral("\\x") + QString::number(code, 16).rightJustified(2, QLatin1Char('0')).toUpper();
            } else if (code == 0x2028 || code == 0x2029) {
                out += code == 0x2028 ? QStringLiteral("\\L") : QStringLiteral("\\P");
            } else {
                out += ch;
            }
        }
    }
    out += QLatin1Char('"');
    return out;
}

// The range 0x0A to 0x0D covers line feed, vertical tab, form feed and carriage return; the other
// three are next line and the Unicode line and paragraph separators.
bool isNewline(char16_t code)
{
    return (code >= 0x0A && code <= 0x0D) || code == 0x85 || code == 0x2028 || code == 0x2029;
}

// Gives each line of the quote its own "> " marker, since text after a bare break could otherwise
// fall out of the block quote. For "a\nb" the break at index 1 yields "> a", start moves to 2, and
// the rest yields "> b".
QString formatAnnotationBlock(const ReadingAnnotation& annotation)
{
    QStringList lines;
    qsizetype start = 0;
    const QString& quote = annotation.quote;
    for (qsizetype i = 0; i < quote.size(); ++i) {
        if (isNewline(quote.at(i).unicode())) {
            lines.append(QStringLiteral("> ") + quote.mid(start, i - start));
            start = i + 1;
        }
    }
    // Takes what follows the last break, or the whole quote when there is none, so even an empty
    // quote yields one marked line.
    lines.append(QStringLiteral("> ") + quote.mid(start));

    QString attribution = QStringLiteral("> \u2014 *") + markdownTag(annotation.color) + QLatin1Char('*');
    if (annotation.chapterTitle && !annotation.chapterTitle->isEmpty()) {
        attribution += QStringLiteral(" \u00B7 ") + *annotation.chapterTitle;
    }
    lines.append(attribution);
    if (!annotation.note.isEmpty()) {
        // The blank line ends the block quote; without it Markdown would read the note as a
        // continuation of the quoted paragraph.
        lines.append(QString());
        lines.append(QStringLiteral("**Note:** ") + annotation.note);
    }
    return lines.join(QLatin1Char('\n'));
}

// Takes the list by value, so the caller's order is left alone. Highlights with equal createdAt
// keep the order they came in.
QList<ReadingAnnotation> sortedOldestFirst(QList<ReadingAnnotation> annotations)
{
    std::stable_sort(annotations.begin(), annotations.end(),
                     [](const ReadingAnnotation& a, const ReadingAnnotation& b) { return a.createdAt < b.createdAt; });
    return annotations;
}

} // namespace

QString ReadingAnnotationStoreError::errorDescription(bool nameFolder) const
{
    // A specific reason from the library wins over the general text for the kind; only Kind::other
    // falls through to the switch.
    if (reason.kind() != ReadLibraryFailure::Kind::other) {
        QString words = reason.readerText(std::nullopt, nameFolder);
        // The reason opens the sentence, so its first letter is raised; the test keeps words[0]
        // from being reached on an empty string.
        if (!words.isEmpty())
            words[0] = words[0].toUpper();
        return plimText(QStringLiteral("%1; the highlight was not saved."), QStringLiteral("%1; vurgu kaydedilmedi."))
            .arg(words);
    }
    switch (kind) {
    case Kind::lockUnavailable:
        return plimText(QStringLiteral("The library is busy in another program; the highlight was not saved."),
                        QStringLiteral("Kütüphane başka bir programda meşgul; vurgu kaydedilmedi."));
    case Kind::unreadable:
        return plimText(QStringLiteral("The highlights file cannot be read; nothing was changed."),
                        QStringLiteral("Vurgu dosyası okunamıyor; hiçbir şey değiştirilmedi."));
    case Kind::writeFailed:
        return plimText(QStringLiteral("The highlights could not be saved."),
                        QStringLiteral("Vurgular kaydedilemedi."));
    }
    // All three kinds return above, so this is reached only for a value outside the enum.
    return {};
}

// m_files is built from m_storageDirectory, so the directory must stay declared before it in the
// class. A directory that is given is used as it stands, even when empty; only an absent one
// selects the default.
ReadingAnnotationStore::ReadingAnnotationStore(const std::optional<QString>& directory)
    : m_storageDirectory(directory ? *directory : ReadLibraryStore::defaultStorageDirectory())
    , m_files(std::make_unique<ReadLibraryFiles>(m_storageDirectory))
{
}

// Defined here because the header only forward-declares ReadLibraryFiles, and unique_ptr needs the
// complete type to delete it.
ReadingAnnotationStore::~ReadingAnnotationStore() = default;

// Takes no lock on purpose: change() calls it while holding m_mutex, which is not recursive, so
// locking here would deadlock.
QString ReadingAnnotationStore::filePath() const
{
    return m_files->path(annotationsName);
}

void ReadingAnnotationStore::setLockWaits(std::shared_ptr<ReadLibraryLockWaits> waits)
{
    // Keeps the waits from being swapped while another thread is in the middle of a change.
    std::lock_guard guard(m_mutex);
    m_files->setLockWaits(std::move(waits));
}

std::optional<QByteArray> ReadingAnnotationStore::encode(const QList<ReadingAnnotation>& annotations)
{
    return ReadModelCoding::encodeArray(annotations);
}

ReadDecoded<QList<ReadingAnnotation>> ReadingAnnotationStore::decode(const QByteArray& bytes)
{
    return ReadModelCoding::listFromDocument<ReadingAnnotation>(bytes);
}

// The load status is dropped here, so the caller gets a list and no word of a failed read.
// change() must not rely on this method: it needs the status, and it already holds the mutex.
QList<ReadingAnnotation> ReadingAnnotationStore::loadAll()
{
    std::lock_guard guard(m_mutex);
    ReadLibraryLoadStatus status;
    return m_files->loadList<ReadingAnnotation>(annotationsName, status);
}

// Filters a private copy after loadAll() has released the mutex, so the result is a snapshot.
// Highlights with equal createdAt stay in file order.
QList<ReadingAnnotation> ReadingAnnotationStore::annotations(const QUuid& itemID)
{
    QList<ReadingAnnotation> result;
    for (const ReadingAnnotation& annotation : loadAll()) {
        if (annotation.itemID == itemID) {
            result.append(annotation);
        }
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const ReadingAnnotation& a, const ReadingAnnotation& b) { return a.createdAt > b.createdAt; });
    return result;
}

// The edit callback runs with both locks held and must not call back into the store, or it would
// deadlock on the mutex. It returns true when the list is to be written and false when there is
// nothing to store.
ReadingAnnotationStore::Result ReadingAnnotationStore::change(
    const std::function<bool(QList<ReadingAnnotation>&)>& edit)
{
    std::lock_guard guard(m_mutex);
    // Held until the function returns, so it covers both the read and the write. If it were
    // released between them, a change made by another process in that gap would be overwritten.
    const auto lock = m_files->lock();
    if (!lock) {
        return failure(ReadingAnnotationStoreError::Kind::lockUnavailable, {}, m_files->lastFailureReason());
    }
    ReadLibraryLoadStatus status;
    QList<ReadingAnnotation> list = m_files->loadList<ReadingAnnotation>(annotationsName, status);
    // A file that cannot even be read may hold every highlight: never replace it.
    if (status == ReadLibraryLoadStatus::unreadable) {
        return failure(ReadingAnnotationStoreError::Kind::unreadable, filePath());
    }
    // Not an error: the caller gets the list as it was just read, and the file is not touched.
    if (!edit(list)) {
        return list;
    }
    // The first callback streams the edited list into the writer; the second answers whether the
    // old bytes it is handed decode as a list of annotations.
    const bool written = m_files->writeStreamed(
        annotationsName,
        [&](ReadJsonWriter& writer) { return ReadModelCoding::writeArray(writer, list); },
        [](const QByteArray& old) { return ReadModelCoding::listFromDocument<ReadingAnnotation>(old, true).has_value(); });
    if (!written) {
        // The edited list is discarded here, so the caller never receives a list that did not
        // reach the disk.
        return failure(ReadingAnnotationStoreError::Kind::writeFailed, filePath(), m_files->lastFailureReason());
    }
    return list;
}

// Prepending is what keeps the file in newest-first order. No search for an existing id is made:
// adding the same annotation twice stores two entries, and update() then finds the first of them.
ReadingAnnotationStore::Result ReadingAnnotationStore::add(const ReadingAnnotation& annotation)
{
    return change([&](QList<ReadingAnnotation>& list) {
        list.prepend(annotation);
        return true;
    });
}

// An absent field is left alone, while a present one replaces the old value. A note of blanks only
// is therefore trimmed to an empty string, which clears the note and drops its paragraph from the
// export.
ReadingAnnotationStore::Result ReadingAnnotationStore::update(const QUuid& id, const std::optional<QString>& quote,
                                                              const std::optional<QString>& note,
                                                              const std::optional<HighlightColor>& color)
{
    return change([&](QList<ReadingAnnotation>& list) {
        const auto it = std::find_if(list.begin(), list.end(), [&](const ReadingAnnotation& a) { return a.id == id; });
        // Returning false makes change() skip the write and hand back the current list, so an
        // unknown id counts as success.
        if (it == list.end()) {
            return false;
        }
        if (quote) {
            it->quote = PlimTextUtils::trimmedWhitespace(*quote);
        }
        if (note) {
            it->note = PlimTextUtils::trimmedWhitespace(*note);
        }
        if (color) {
            it->color = *color;
        }
        it->updatedAt = PlimDate::nowUtcSeconds();
        return true;
    });
}

// Returns true even when no entry matched, so an unknown id still writes the file again, unlike in
// update().
ReadingAnnotationStore::Result ReadingAnnotationStore::remove(const QUuid& id)
{
    return change([&](QList<ReadingAnnotation>& list) {
        list.removeIf([&](const ReadingAnnotation& a) { return a.id == id; });
        return true;
    });
}

// Works like remove() but matches the item, so all highlights of one item go in a single write.
ReadingAnnotationStore::Result ReadingAnnotationStore::deleteAll(const QUuid& itemID)
{
    return change([&](QList<ReadingAnnotation>& list) {
        list.removeIf([&](const ReadingAnnotation& a) { return a.itemID == itemID; });
        return true;
    });
}

// --- Markdown -------------------------------------------------------------------

QString ReadingAnnotationStore::exportMarkdown(const ReadingItem& item, const QList<ReadingAnnotation>& annotations,
                                               const QDateTime& exportedAt)
{
    const QList<ReadingAnnotation> sorted = sortedOldestFirst(annotations);

    // Collects each color name once and sorts the names, so the tags do not depend on the order of
    // the highlights. Highlights colored b, a, b give "tavrel, highlights, a, b".
    QStringList colors;
    for (const ReadingAnnotation& annotation : sorted) {
        const QString raw = toString(annotation.color);
        if (!colors.contains(raw)) {
            colors.append(raw);
        }
    }
    std::sort(colors.begin(), colors.end());
    const QString tags = (QStringList { QStringLiteral("tavrel"), QStringLiteral("highlights") } + colors)
                             .join(QStringLiteral(", "));

    // A field that is present but empty counts as absent, in the front matter and in the body
    // alike.
    const bool hasAuthor = item.author && !item.author->isEmpty();
    const bool hasURL = item.url && !item.url->isEmpty();

    QStringList lines;
    lines << QStringLiteral("---");
    lines << QStringLiteral("title: ") + quotedFrontMatterValue(item.title);
    lines << QStringLiteral("source_type: ") + toString(item.kind);
    lines << QStringLiteral("source_name: ") + quotedFrontMatterValue(item.sourceName);
    if (hasAuthor) {
        lines << QStringLiteral("author: ") + quotedFrontMatterValue(*item.author);
    }
    if (hasURL) {
        lines << QStringLiteral("source_url: ") + quotedFrontMatterValue(*item.url);
    }
    lines << QStringLiteral("exported_by: Tavrel");
    lines << QStringLiteral("exported_at: ") + ReadModelCoding::dateText(exportedAt);
    lines << QStringLiteral("highlight_count: ") + QString::number(sorted.size());
    lines << QStringLiteral("tags: [") + tags + QLatin1Char(']');
    lines << QStringLiteral("---");
    lines << QString();
    lines << QStringLiteral("# ") + item.title;
    lines << QString();
    if (hasAuthor) {
        // The + operators bind tighter than <<, so this appends two entries: the finished text and
        // a blank line that ends the paragraph.
        lines << QStringLiteral("*By ") + *item.author + QLatin1Char('*') << QString();
    }
    if (hasURL) {
        lines << QStringLiteral("Source: <") + *item.url + QLatin1Char('>') << QString();
    }
    lines << QStringLiteral("## Highlights & Margin Notes");
    lines << QString();
    if (sorted.isEmpty()) {
        lines << QStringLiteral("_No highlights saved for this item yet._");
    } else {
        for (const ReadingAnnotation& annotation : sorted) {
            // The blank entry keeps neighbouring block quotes from merging into one. After the
            // last block it also makes the joined text end with a line feed.
            lines << formatAnnotationBlock(annotation) << QString();
        }
    }
    return lines.join(QLatin1Char('\n'));
}

QString ReadingAnnotationStore::exportFullNotebookMarkdown(const QList<ReadingAnnotation>& annotations,
                                                           const QDateTime& exportedAt)
{
    // Groups by item in order of first appearance, then newest group first (stable).
    struct Group {
        QList<ReadingAnnotation> annotations;
        QDateTime newest;
    };
    QList<Group> groups;
    // Maps an item to its position in groups. An index stays valid when appending moves the groups
    // in memory, which a pointer would not.
    QHash<QUuid, qsizetype> groupIndex;
    for (const ReadingAnnotation& annotation : annotations) {
        auto found = groupIndex.constFind(annotation.itemID);
        if (found == groupIndex.constEnd()) {
            // groups.size() is read before the append on the next line, so it is the index the new
            // group is about to get.
            found = groupIndex.insert(annotation.itemID, groups.size());
            groups.append(Group { {}, annotation.createdAt });
        }
        Group& group = groups[*found];
        group.annotations.append(annotation);
        if (annotation.createdAt > group.newest) {
            group.newest = annotation.createdAt;
        }
    }
    // From here on the positions in groupIndex no longer match the list, so it must not be used
    // again. With item A highlighted at times 1 and 9 and item B at 5, A comes first, because 9 is
    // later than 5.
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.newest > b.newest; });

    QStringList lines;
    lines << QStringLiteral("---");
    lines << QStringLiteral("title: \"Tavrel Highlights Notebook\"");
    lines << QStringLiteral("exported_by: Tavrel");
    lines << QStringLiteral("exported_at: ") + ReadModelCoding::dateText(exportedAt);
    lines << QStringLiteral("total_highlights: ") + QString::number(annotations.size());
    lines << QStringLiteral("sources_count: ") + QString::number(groups.size());
    lines << QStringLiteral("tags: [tavrel, highlights, notebook]");
    lines << QStringLiteral("---");
    lines << QString();
    lines << QStringLiteral("# Tavrel Highlights Notebook");
    lines << QString();
    if (groups.isEmpty()) {
        lines << QStringLiteral("_No highlights recorded yet._");
    } else {
        for (const Group& group : groups) {
            // A group is filled as soon as it is created, so first() is valid. The heading takes
            // title and URL from the highlight that came first in the input, not from the oldest
            // one.
            const ReadingAnnotation& first = group.annotations.first();
            lines << QStringLiteral("## ") + first.itemTitle;
            if (first.itemURL && !first.itemURL->isEmpty()) {
                lines << QStringLiteral("Source: <") + *first.itemURL + QLatin1Char('>');
            }
            lines << QString();
            // Groups run newest first, but the highlights inside a group run oldest first.
            for (const ReadingAnnotation& annotation : sortedOldestFirst(group.annotations)) {
                lines << formatAnnotationBlock(annotation) << QString();
            }
        }
    }
    return lines.join(QLatin1Char('\n'));
}
