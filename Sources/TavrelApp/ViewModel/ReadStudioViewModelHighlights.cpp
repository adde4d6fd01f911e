// Highlights in the studio view model: adding, changing and deleting them, and their
// Markdown copied to the clipboard or exported to a file.

#include "ReadStudioViewModel.h"

#include "PlimDate.h"
#include "PlimTextUtils.h"

// The annotation copies the item's title, address, author, kind and chapter, so it carries its
// source with it. Its id counts as pending from before changeAnnotations is called until one of
// the two outcome callbacks removes it. On failure the whole annotation goes out with
// highlightSaveFailed, so a listener still has the quote and note to work with.
void ReadStudioViewModel::addHighlight(const QString& quote, const QString& note, HighlightColor color)
{
    if (!libraryIsReady())
        return;
    const auto item = selectedItem();
    // A quote of nothing but whitespace trims to empty and is dropped here, before any id is made
    // or signal sent.
    const QString trimmed = quote.trimmed();
    if (!item || trimmed.isEmpty())
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    ReadingAnnotation annotation;
    annotation.id = QUuid::createUuid();
    annotation.itemID = item->id;
    annotation.itemTitle = item->title;
    annotation.itemURL = item->url;
    annotation.itemAuthor = item->author;
    annotation.sourceKind = item->kind;
    annotation.chapterTitle = item->activeChapterTitle();
    annotation.quote = trimmed;
    annotation.note = note;
    annotation.color = color;
    annotation.createdAt = now;
    annotation.updatedAt = now;
    m_pendingHighlightIDs.insert(annotation.id);
    emit pendingHighlightsChanged();
    // The list and the store are handed the same change in two forms. The callbacks hold their own
    // copy of the annotation or its id, so they don't depend on this call's locals.
    changeAnnotations([annotation](QList<ReadingAnnotation>& list) { list.prepend(annotation); },
                      [annotation](ReadingAnnotationStore& store) { return store.add(annotation); },
                      [this, id = annotation.id] {
                          m_pendingHighlightIDs.remove(id);
                          emit pendingHighlightsChanged();
                          showToast(t(QStringLiteral("Highlight saved"), QStringLiteral("Vurgu kaydedildi")), false);
                      },
                      [this, annotation](const QString& reason) {
                          m_pendingHighlightIDs.remove(annotation.id);
                          emit pendingHighlightsChanged();
                          emit highlightSaveFailed(annotation, reason);
                      });
}

// An absent optional leaves its field as it is, while a present but empty string clears the text.
// The list change captures by reference, so it must run before this method returns; the store
// change holds copies and has no such limit.
void ReadStudioViewModel::updateHighlight(const QUuid& id, const std::optional<QString>& quote,
                                          const std::optional<QString>& note, const std::optional<HighlightColor>& color)
{
    const QDateTime now = PlimDate::nowUtcSeconds();
    changeAnnotations(
        [&](QList<ReadingAnnotation>& list) {
            for (ReadingAnnotation& annotation : list) {
                if (annotation.id != id)
                    continue;
                if (quote)
                    annotation.quote = PlimTextUtils::trimmedWhitespace(*quote);
                if (note)
                    annotation.note = PlimTextUtils::trimmedWhitespace(*note);
                if (color)
                    annotation.color = *color;
                // A matching highlight gets a new update time even when none of the three fields
                // was given.
                annotation.updatedAt = now;
            }
        },
        [id, quote, note, color](ReadingAnnotationStore& store) { return store.update(id, quote, note, color); });
}

void ReadStudioViewModel::deleteHighlight(const QUuid& id)
{
    // An id that matches nothing removes nothing from the list. Only a success callback is passed,
    // so the toast depends on how the store's removal ends.
    changeAnnotations([id](QList<ReadingAnnotation>& list) { list.removeIf([&](const ReadingAnnotation& a) { return a.id == id; }); },
                      [id](ReadingAnnotationStore& store) { return store.remove(id); },
                      [this] { showToast(t(QStringLiteral("Highlight deleted"), QStringLiteral("Vurgu silindi")), false); });
}

void ReadStudioViewModel::copyText(const QString& text)
{
    if (m_services.clipboard)
        m_services.clipboard->setText(text);
}

void ReadStudioViewModel::copySelectedItemHighlightsMarkdown()
{
    if (!libraryIsReady())
        return;
    const auto item = selectedItem();
    if (!item)
        return;
    // The item and its annotations are both read from the current selection, so the text covers
    // just that item.
    const QString text = ReadingAnnotationStore::exportMarkdown(*item, annotationsForSelectedItem(),
                                                                QDateTime::currentDateTimeUtc());
    if (m_services.clipboard)
        m_services.clipboard->setText(text);
    showToast(t(QStringLiteral("Copied Obsidian Markdown to clipboard"), QStringLiteral("Obsidian Markdown panoya kopyalandı")),
              false);
}

void ReadStudioViewModel::exportSelectedItemHighlightsMarkdown()
{
    if (!libraryIsReady())
        return;
    const auto item = selectedItem();
    if (!item)
        return;
    const QString text = ReadingAnnotationStore::exportMarkdown(*item, annotationsForSelectedItem(),
                                                                QDateTime::currentDateTimeUtc());
    // A title such as "Deep Work" gives the suggested name "deep-work-highlights.md".
    saveMarkdownViaPanel(text, sanitizeFilename(item->title) + QStringLiteral("-highlights.md"));
}

// The caller chooses which annotations are copied, whereas exportFullNotebookMarkdown takes the
// whole of m_annotations.
void ReadStudioViewModel::copyNotebookMarkdown(const QList<ReadingAnnotation>& annotations)
{
    if (!libraryIsReady())
        return;
    const QString text = ReadingAnnotationStore::exportFullNotebookMarkdown(annotations, QDateTime::currentDateTimeUtc());
    if (m_services.clipboard)
        m_services.clipboard->setText(text);
    showToast(t(QStringLiteral("Copied full notebook Markdown"), QStringLiteral("Tüm defter Markdown kopyalandı")), false);
}

void ReadStudioViewModel::exportFullNotebookMarkdown()
{
    if (!libraryIsReady())
        return;
    const QString text = ReadingAnnotationStore::exportFullNotebookMarkdown(m_annotations, QDateTime::currentDateTimeUtc());
    saveMarkdownViaPanel(text, QStringLiteral("tavrel-highlights-notebook.md"));
}

// Spaces become hyphens, and characters other than letters, digits, marks, hyphens and underscores
// are dropped, path separators and dots among them. "C++: A Tour" becomes "c-a-tour".
QString ReadStudioViewModel::sanitizeFilename(const QString& text)
{
    QString result;
    qsizetype kept = 0;
    // Walking whole code points keeps a character outside the basic plane from being cut into half
    // a surrogate pair.
    for (char32_t scalar : text.toLower().toUcs4()) {
        // The limit counts kept characters, so dropped ones don't use it up.
        if (kept >= 64)
            break;
        QString piece;
        if (scalar == U' ')
            piece = QStringLiteral("-");
        else if (QChar::isLetterOrNumber(scalar) || QChar::isMark(scalar) || scalar == U'-' || scalar == U'_')
            piece = QString::fromUcs4(&scalar, 1);
        if (piece.isEmpty())
            continue;
        result += piece;
        ++kept;
    }
    return result.isEmpty() ? QStringLiteral("tavrel-export") : result;
}

void ReadStudioViewModel::saveMarkdownViaPanel(const QString& content, const QString& defaultFilename)
{
    if (!m_services.fileDialogs)
        return;
    const QString path = m_services.fileDialogs->chooseFileToSave({ defaultFilename, { QStringLiteral("Markdown (*.md)") } });
    // An empty path means no file was chosen, and that ends the export without a message.
    if (path.isEmpty())
        return;
    QString error;
    if (writeTextFile(path, content, &error))
        showToast(t(QStringLiteral("Exported Markdown file"), QStringLiteral("Markdown dosyası dışa aktarıldı")), false);
    else
        showToast(error, true);
}
