/*
 * Shows the selected item's highlights beside a form for adding one. The constructor builds the
 * header, form and list container once; the rows are thrown away and built afresh by rebuildList
 * on each change. Whatever must outlive a row is therefore held in the drawer: the highlight being
 * edited, its unsaved text and the highlights whose save failed. Clicks call the view model, whose
 * signals lead back to rebuildList, so the rows follow its data rather than being altered in
 * place.
 */
#include "ReaderHighlightsDrawer.h"

#include "HighlightsWidgets.h"
#include "LumiformTheme.h"
#include "PlimGlassComponents.h"
#include "PlimTypography.h"
#include "ReadStudioViewModel.h"
#include "ReaderCanvasHoverPalette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {

QWidget* divider(QWidget* parent)
{
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    // A plain QWidget paints no background of its own; without this the palette colour set below
    // would not show.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, PlimGlassTokens::borderSubtle());
    line->setPalette(palette);
    return line;
}

// `text` in `room` pixels: whole when it fits, else its last word (the count) stays whole
// while the words before it are elided; when even the last word does not fit, the text
// is elided at its end.
QString elidedTitle(const QString& text, const QFontMetricsF& metrics, qreal room)
{
    if (metrics.horizontalAdvance(text) <= room)
        return text;
    const qsizetype lastSpace = text.lastIndexOf(u' ');
    // The space stays with the last word: "Highlights (12)" splits into "Highlights" and " (12)".
    // Text without a space, or with its last space at the very start, leaves this empty and is
    // elided at its end.
    const QString last = lastSpace > 0 ? text.mid(lastSpace) : QString();
    const qreal lastWidth = std::ceil(metrics.horizontalAdvance(last));
    // The ellipsis is counted too, so the last word is kept whole only when the words before it
    // can shrink to at least an ellipsis.
    if (last.isEmpty() || lastWidth + metrics.horizontalAdvance(QChar(0x2026)) > room)
        return metrics.elidedText(text, Qt::ElideRight, room);
    return metrics.elidedText(text.left(lastSpace), Qt::ElideRight, room - lastWidth) + last;
}

QLabel* wrappingLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    QLabel* label = plimLabel(text, font, color, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

// Labels are created empty and filled by retranslate at the end, which also builds the first list.
// That call has to stay last, since it touches the header, the form, the colour dots and the list.
ReaderHighlightsDrawer::ReaderHighlightsDrawer(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_accent(accent)
{
    setObjectName(QStringLiteral("ReaderHighlightsDrawer"));
    // The pane gives the width (narrower than drawerWidth when both drawers share a narrow
    // pane); a fixed width here would overflow into the neighbouring drawer.
    setMinimumWidth(200);
    setMaximumWidth(drawerWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    header->setSpacing(headerSpacing);
    m_header = header;
    m_titleSymbol = new PlimSymbolView(QStringLiteral("highlighter"), 14, PlimGlassTokens::textPrimary(), this);
    header->addWidget(m_titleSymbol);
    m_title = plimLabel(QString(), plimFont(13, QFont::Bold), PlimGlassTokens::textPrimary(), this);
    m_title->setObjectName(QStringLiteral("highlightsTitle"));
    // The title gives way to the buttons (fitHeader elides it to the room they leave).
    m_title->setMinimumWidth(1);
    header->addWidget(m_title);
    header->addStretch(1);
    auto* copy = new PlimGlassButton(QString(), false, this);
    copy->setObjectName(QStringLiteral("copyMarkdownButton"));
    copy->setSymbol(QStringLiteral("doc.on.doc"));
    auto* exportButton = new PlimGlassButton(QString(), false, this);
    exportButton->setObjectName(QStringLiteral("exportMarkdownButton"));
    exportButton->setSymbol(QStringLiteral("square.and.arrow.up"));
    auto* close = new PlimSymbolButton(QStringLiteral("xmark"), 10.5, PlimGlassTokens::textSecondary(),
                                       QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("closeHighlightsButton"));
    m_copy = copy;
    m_export = exportButton;
    m_close = close;
    header->addWidget(copy);
    header->addWidget(exportButton);
    header->addWidget(close);
    column->addLayout(header);
    column->addWidget(divider(this));
    connect(copy, &QAbstractButton::clicked, this, [this] { m_viewModel.copySelectedItemHighlightsMarkdown(); });
    connect(exportButton, &QAbstractButton::clicked, this, [this] { m_viewModel.exportSelectedItemHighlightsMarkdown(); });
    // The drawer does not hide itself; it asks the view model to change the state that governs it.
    connect(close, &QAbstractButton::clicked, this, [this] { m_viewModel.setShowHighlightsDrawer(false); });

    // New-highlight form.
    auto* form = new QVBoxLayout;
    form->setContentsMargins(12, 12, 12, 12);
    form->setSpacing(8);
    auto* formHeader = new QHBoxLayout;
    m_formTitle = plimLabel(QString(), plimFont(PlimTextStyle::caption, QFont::DemiBold), PlimGlassTokens::textSecondary(), this);
    formHeader->addWidget(m_formTitle);
    formHeader->addStretch(1);
    auto* paste = new HighlightsTextButton(QString(), plimFont(PlimTextStyle::caption2), m_accent, this);
    paste->setObjectName(QStringLiteral("pasteQuoteButton"));
    m_pasteButton = paste;
    formHeader->addWidget(paste);
    form->addLayout(formHeader);
    auto* quote = new HighlightsGrowingField(2, 4, plimFont(12), this);
    quote->setObjectName(QStringLiteral("draftQuoteField"));
    quote->makeGlass(8, 8, PlimGlassTokens::surface2());
    auto* note = new HighlightsGrowingField(1, 3, plimFont(12), this);
    note->setObjectName(QStringLiteral("draftNoteField"));
    note->makeGlass(8, 8, PlimGlassTokens::surface1());
    m_quote = quote;
    m_note = note;
    form->addWidget(m_quote);
    form->addWidget(m_note);
    auto* choices = new QHBoxLayout;
    choices->setSpacing(8);
    for (HighlightColor color : allCases<HighlightColor>()) {
        auto* dot = new ReaderCanvasColorDot(color, 18, this);
        dot->setObjectName(QStringLiteral("draftColor-") + toString(color));
        dot->setFixedSize(18, 18);
        // The colour is captured by value because the loop variable is gone by the time a dot is
        // clicked.
        connect(dot, &QAbstractButton::clicked, this, [this, color] { chooseColor(color); });
        choices->addWidget(dot);
        // Kept so that chooseColor can move the ring and retranslate can rename the dots.
        m_colorChoices << dot;
    }
    choices->addStretch(1);
    m_save = new PlimPrimaryButton(QString(), this);
    m_save->setObjectName(QStringLiteral("saveHighlightButton"));
    choices->addWidget(m_save);
    form->addLayout(choices);
    column->addLayout(form);
    column->addWidget(divider(this));
    connect(paste, &QAbstractButton::clicked, this, &ReaderHighlightsDrawer::paste);
    connect(m_save, &QAbstractButton::clicked, this, &ReaderHighlightsDrawer::save);
    // Covers typing, pasting and clearing alike, since each of them changes the quote's text.
    connect(m_quote, &QPlainTextEdit::textChanged, this, &ReaderHighlightsDrawer::updateSaveEnabled);

    // The list, or the hint when there is none.
    m_listOrEmpty = new QStackedWidget(this);
    auto* scroll = new PlimVerticalScrollArea(m_listOrEmpty);
    scroll->setObjectName(QStringLiteral("highlightsList"));
    m_listContent = new QWidget;
    m_listLayout = new QVBoxLayout(m_listContent);
    m_listLayout->setContentsMargins(12, 12, 12, 12);
    m_listLayout->setSpacing(10);
    scroll->setContent(m_listContent);
    // The order of insertion matters: the list becomes page 0 and the empty hint page 1, and
    // rebuildList switches between them by index.
    m_listOrEmpty->addWidget(scroll);
    auto* empty = new QWidget(m_listOrEmpty);
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setContentsMargins(16, 0, 16, 0);
    emptyColumn->addStretch(1);
    m_emptyHint = wrappingLabel(QString(), plimFont(PlimTextStyle::caption), PlimGlassTokens::textMuted(), empty);
    m_emptyHint->setObjectName(QStringLiteral("highlightsEmptyHint"));
    m_emptyHint->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(m_emptyHint);
    emptyColumn->addStretch(1);
    m_listOrEmpty->addWidget(empty);
    column->addWidget(m_listOrEmpty, 1);

    // Both signals rebuild the whole list: the first for changed highlights, the second so that
    // the "Saving…" label of a row comes and goes.
    connect(&m_viewModel, &ReadStudioViewModel::annotationsChanged, this, &ReaderHighlightsDrawer::rebuildList);
    connect(&m_viewModel, &ReadStudioViewModel::pendingHighlightsChanged, this, &ReaderHighlightsDrawer::rebuildList);
    connect(&m_viewModel, &ReadStudioViewModel::languageChanged, this, &ReaderHighlightsDrawer::retranslate);
    connect(&m_viewModel, &ReadStudioViewModel::selectedItemIDChanged, this, [this] {
        // The signal may arrive with the item unchanged; comparing with the stored ID then keeps
        // the drafts and an open note editor.
        const QUuid item = m_viewModel.selectedItemIDValue();
        if (item == m_itemID)
            return;
        // A quote typed for one item is never saved on another.
        m_itemID = item;
        // Failed highlights are not cleared here. Each carries its item's ID, so they are listed
        // again when that item is selected again.
        clearDrafts();
        m_editingID.reset();
        rebuildList();
    });
    connect(&m_viewModel, &ReadStudioViewModel::highlightSaveFailed, this,
            [this](const ReadingAnnotation& annotation, const QString&) {
                // Removing an earlier entry with the same ID first means a highlight that fails
                // twice is listed once, and the newest failure comes first.
                m_failed.removeIf([&](const ReadingAnnotation& a) { return a.id == annotation.id; });
                m_failed.prepend(annotation);
                rebuildList();
            });
    // Gives the selection handler an ID to compare with, so that a signal repeating the initial
    // item does not count as a change.
    m_itemID = m_viewModel.selectedItemIDValue();
    // Sets the draft colour and its ring, and leaves Save disabled because the quote is still
    // empty.
    chooseColor(HighlightColor::amber);
    retranslate();
}

QString ReaderHighlightsDrawer::draftQuote() const { return m_quote->toPlainText(); }
QString ReaderHighlightsDrawer::draftNote() const { return m_note->toPlainText(); }

void ReaderHighlightsDrawer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Black at 24 percent, an alpha of 61 out of 255, so what lies behind the drawer shows
    // through.
    painter.fillRect(rect(), QColor(0, 0, 0, qRound(0.24 * 255)));
}

void ReaderHighlightsDrawer::retranslate()
{
    m_copy->setToolTip(plimToolTip(m_viewModel.t(QStringLiteral("Copy Obsidian Markdown"), QStringLiteral("Obsidian Markdown Kopyala"))));
    m_export->setToolTip(plimToolTip(m_viewModel.t(QStringLiteral("Export Markdown (.md)"), QStringLiteral("Markdown Dışa Aktar (.md)"))));
    m_formTitle->setText(m_viewModel.t(QStringLiteral("New Highlight & Note"), QStringLiteral("Yeni Vurgu & Not")));
    // The member is declared with a type that does not offer setText, hence the cast; the object
    // is the HighlightsTextButton made in the constructor.
    static_cast<QAbstractButton*>(m_pasteButton)->setText(m_viewModel.t(QStringLiteral("Paste"), QStringLiteral("Yapıştır")));
    m_pasteButton->updateGeometry();
    m_quote->setPlaceholderText(m_viewModel.t(QStringLiteral("Quote or key passage…"), QStringLiteral("Alıntı veya önemli bölüm…")));
    m_note->setPlaceholderText(m_viewModel.t(QStringLiteral("Personal margin note (optional)…"),
                                             QStringLiteral("Kişisel kenar notu (isteğe bağlı)…")));
    m_save->setText(m_viewModel.t(QStringLiteral("Save"), QStringLiteral("Kaydet")));
    m_emptyHint->setText(m_viewModel.t(
        QStringLiteral("Hover any paragraph in the reader or paste a quote above to save a highlight."),
        QStringLiteral("Vurgu eklemek için okuyucuda bir paragrafın üzerine gelin veya yukarıya alıntı yapıştırın.")));
    for (ReaderCanvasColorDot* dot : m_colorChoices)
        dot->setToolTip(plimToolTip(localizedName(dot->color(), m_viewModel.language())));
    // Row texts are translated while a row is built, so a new language needs new rows. This also
    // renews the title and its count, and fits the header.
    rebuildList();
}

void ReaderHighlightsDrawer::updateSaveEnabled()
{
    // A quote of spaces or line breaks counts as empty, by the same test that save makes.
    m_save->setEnabled(!m_quote->toPlainText().trimmed().isEmpty());
}

void ReaderHighlightsDrawer::chooseColor(HighlightColor color)
{
    m_draftColor = color;
    // Ringing the match and setting the others to 0 in one pass keeps exactly one colour marked,
    // whichever was chosen before.
    for (ReaderCanvasColorDot* dot : m_colorChoices)
        dot->setRing(dot->color() == color ? 2.2 : 0, Qt::white);
    updateSaveEnabled();
}

// The chosen colour is left alone, so the next highlight starts with the colour of the last one.
void ReaderHighlightsDrawer::clearDrafts()
{
    m_quote->clear();
    m_note->clear();
    updateSaveEnabled();
}

void ReaderHighlightsDrawer::save()
{
    if (m_quote->toPlainText().trimmed().isEmpty())
        return;
    // The text is passed as typed; trimming is used only to test for a blank quote.
    m_viewModel.addHighlight(m_quote->toPlainText(), m_note->toPlainText(), m_draftColor);
    // The form empties at once, without waiting for the write. If the write fails,
    // highlightSaveFailed brings the annotation back and it is listed as a failed row with Retry.
    clearDrafts();
}

void ReaderHighlightsDrawer::paste()
{
    const std::optional<QString> text = m_viewModel.clipboardText();
    // Without text on the clipboard the draft stays as it was.
    if (!text)
        return;
    // Replaces the whole draft quote rather than inserting at the cursor. The textChanged signal
    // then updates the Save button.
    m_quote->setPlainText(text->trimmed());
}

void ReaderHighlightsDrawer::fitHeader()
{
    // The buttons always keep their room. Where the row cannot hold the whole title beside
    // them, first the symbol before the title steps aside, then the gaps halve, and only
    // then are the title's words elided, its count kept whole; the whole title is then its
    // tooltip.
    const QMargins margins = m_header->contentsMargins();
    const int buttons = m_copy->sizeHint().width() + m_export->sizeHint().width() + m_close->sizeHint().width();
    const int symbol = m_titleSymbol->sizeHint().width();
    const QFontMetricsF metrics(m_title->font());
    // Rounded up so that a fraction of a pixel cannot make a title count as fitting when it does
    // not.
    const qreal title = std::ceil(metrics.horizontalAdvance(m_titleText));
    // The gaps of a row: symbol, title and the three buttons; without the symbol, one fewer.
    const int available = width() - margins.left() - margins.right() - buttons;
    // At width zero there is nothing to fit into, so the symbol and the whole title are kept until
    // a resize gives a real width.
    const bool laidOut = width() > 0;
    // Suppose the gap is 8, the title 100 and the symbol 16. The full row needs 148; with 130
    // available the symbol goes and 124 fits. With 115 the gaps become 4, which leaves 103, still
    // enough for the whole title; with 100 only 88 is left and the title is elided.
    const bool withSymbol = !laidOut || title + symbol + 4 * headerSpacing <= available;
    const int spacing = withSymbol || title + 3 * headerSpacing <= available ? headerSpacing : headerSpacing / 2;
    m_titleSymbol->setHidden(!withSymbol);
    m_header->setSpacing(spacing);
    // The three gaps around the title and buttons always count; the symbol adds its own width and
    // a fourth gap when it is shown.
    const qreal room = available - 3 * spacing - (withSymbol ? symbol + spacing : 0);
    const QString shown = laidOut ? elidedTitle(m_titleText, metrics, room) : m_titleText;
    m_title->setText(shown);
    m_title->setToolTip(shown == m_titleText ? QString() : plimToolTip(m_titleText));
    // Assistive technology gets the full title even while the label shows an elided one.
    m_title->setAccessibleName(m_titleText);
}

void ReaderHighlightsDrawer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitHeader();
}

// Works in a fixed order: gather the data, update the title, remember the focus, remove the old
// rows, add the new ones, then restore the focus. Holding the focus has to come before the
// removal, because hiding a focused row would move the focus away.
void ReaderHighlightsDrawer::rebuildList()
{
    QList<ReadingAnnotation> failedHere;
    // m_failed spans items; failures belonging to another item stay in it but are not shown here.
    for (const ReadingAnnotation& failed : m_failed)
        if (failed.itemID == m_viewModel.selectedItemIDValue())
            failedHere << failed;
    // A failed highlight is listed once, as failed (memory drops it after the reload).
    QList<ReadingAnnotation> annotations = m_viewModel.annotationsForSelectedItem();
    annotations.removeIf([&](const ReadingAnnotation& a) {
        return std::any_of(failedHere.begin(), failedHere.end(), [&](const ReadingAnnotation& f) { return f.id == a.id; });
    });
    // The count leaves failed highlights out: with five annotations, one of them also listed as
    // failed, the title says 4.
    m_titleText = m_viewModel.t(QStringLiteral("Highlights (%1)").arg(annotations.size()),
                                QStringLiteral("Vurgular (%1)").arg(annotations.size()));
    fitHeader();
    // The keyboard in a row is held here while the rows are built afresh.
    m_rowFocus.hold(rows(), this);
    // Rows go later: a click inside one of them may be what asked for this rebuild.
    while (QLayoutItem* item = m_listLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Deletion waits for the event loop, so the old row is hidden now to keep it from
            // showing among the new ones.
            widget->hide();
            // Until it is deleted the old row is still a child of the list content; without a name
            // it cannot be mistaken for the new row of the same highlight in a lookup by name.
            widget->setObjectName(QString());
            widget->deleteLater();
        }
        // takeAt hands over the layout item, which must be freed here. Deleting it does not delete
        // the row widget, so this is safe for a click handler still running inside that row.
        delete item;
    }
    for (const ReadingAnnotation& failed : failedHere)
        m_listLayout->addWidget(annotationRow(failed, true));
    for (const ReadingAnnotation& annotation : annotations)
        m_listLayout->addWidget(annotationRow(annotation, false));
    // Keeps a short list at the top instead of spreading the rows over the height.
    m_listLayout->addStretch(1);
    // A failed highlight alone is enough to show the list, so its Retry and Dismiss stay
    // reachable; the hint appears when both lists are empty.
    m_listOrEmpty->setCurrentIndex(annotations.isEmpty() && failedHere.isEmpty() ? 1 : 0);
    // The fallback is optional; without one, a null widget is passed.
    m_rowFocus.place(rows(), m_focusFallback ? m_focusFallback() : nullptr);
}

// Reads the layout rather than the child widgets, so rows already taken out but not yet deleted
// are left out. The trailing stretch has no widget and is skipped.
QList<QWidget*> ReaderHighlightsDrawer::rows() const
{
    QList<QWidget*> rows;
    for (int i = 0; i < m_listLayout->count(); ++i)
        if (QWidget* row = m_listLayout->itemAt(i)->widget())
            rows << row;
    return rows;
}

// Builds one row, whose parent is the list content. A failed highlight returns early with its
// quote, a message, Retry and Dismiss; a stored one gets its note or note editor, the colour dots
// and the edit and delete buttons.
QWidget* ReaderHighlightsDrawer::annotationRow(const ReadingAnnotation& annotation, bool failed)
{
    const QColor color = plimColor(hexColor(annotation.color));
    QColor border = failed ? PlimGlassTokens::danger() : color;
    border.setAlphaF(failed ? 0.6 : 0.32);
    auto* row = new HighlightsPlate(10, PlimGlassTokens::surface1(), border, m_listContent);
    // Carrying the highlight's ID, the name stays the same from one rebuild to the next.
    row->setObjectName(QStringLiteral("highlightRow-") + annotation.id.toString(QUuid::WithoutBraces));
    auto* stack = new QVBoxLayout(row);
    stack->setContentsMargins(10, 10, 10, 10);
    stack->setSpacing(6);

    auto* quoteRow = new QHBoxLayout;
    quoteRow->setSpacing(8);
    quoteRow->addWidget(new HighlightsColorBar(3, color, row));
    QFont serif = plimFont(12);
    serif.setFamilies({ QStringLiteral("DejaVu Serif"), QStringLiteral("serif") });
    QLabel* quote = wrappingLabel(annotation.quote, serif, PlimGlassTokens::textPrimary(), row);
    quote->setObjectName(QStringLiteral("highlightQuote"));
    quote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    quoteRow->addWidget(quote, 1);
    stack->addLayout(quoteRow);

    if (failed) {
        QLabel* status = wrappingLabel(m_viewModel.t(QStringLiteral("Not saved: the highlight could not be written."),
                                                     QStringLiteral("Kaydedilmedi: vurgu yazılamadı.")),
                                       plimFont(PlimTextStyle::caption, QFont::DemiBold), PlimGlassTokens::danger(), row);
        status->setObjectName(QStringLiteral("highlightNotSaved"));
        stack->addWidget(status);
        auto* actions = new QHBoxLayout;
        actions->setSpacing(12);
        auto* retry = new HighlightsTextButton(m_viewModel.t(QStringLiteral("Retry"), QStringLiteral("Yeniden Dene")),
                                               plimFont(PlimTextStyle::caption, QFont::DemiBold), m_accent, row);
        retry->setObjectName(QStringLiteral("retryHighlightButton"));
        auto* dismiss = new HighlightsTextButton(m_viewModel.t(QStringLiteral("Dismiss"), QStringLiteral("Kapat")),
                                                 plimFont(PlimTextStyle::caption), PlimGlassTokens::textMuted(), row);
        dismiss->setObjectName(QStringLiteral("dismissHighlightButton"));
        actions->addWidget(retry);
        actions->addWidget(dismiss);
        actions->addStretch(1);
        stack->addLayout(actions);
        const QUuid id = annotation.id;
        // The annotation is captured as a copy, because its entry in m_failed is removed before
        // its quote, note and colour are used. Removing it before the new attempt also means that
        // a failure reported during addHighlight is not wiped out afterwards.
        connect(retry, &QAbstractButton::clicked, this, [this, annotation] {
            m_failed.removeIf([&](const ReadingAnnotation& a) { return a.id == annotation.id; });
            m_viewModel.addHighlight(annotation.quote, annotation.note, annotation.color);
            rebuildList();
        });
        // Forgets the failure in the drawer only; nothing is sent to the view model.
        connect(dismiss, &QAbstractButton::clicked, this, [this, id] {
            m_failed.removeIf([&](const ReadingAnnotation& a) { return a.id == id; });
            rebuildList();
        });
        return row;
    }

    // One ID is held, so at most one highlight is in editing; when none is, the empty optional
    // equals no ID.
    if (m_editingID == annotation.id) {
        auto* editor = new HighlightsGrowingField(1, 4, plimFont(PlimTextStyle::caption), row);
        editor->setObjectName(QStringLiteral("noteEditor"));
        editor->makeGlass(6, 6, PlimGlassTokens::surface2());
        editor->setPlaceholderText(m_viewModel.t(QStringLiteral("Margin note…"), QStringLiteral("Kenar notu…")));
        // Filled from the drawer's own copy, not from the stored note, so a rebuild caused by
        // something else, such as another highlight finishing its save, does not lose what was
        // typed. The connection below keeps that copy current with each change.
        editor->setPlainText(m_editingText);
        connect(editor, &QPlainTextEdit::textChanged, this, [this, editor] { m_editingText = editor->toPlainText(); });
        stack->addWidget(editor);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(12);
        auto* done = new HighlightsTextButton(m_viewModel.t(QStringLiteral("Done"), QStringLiteral("Tamam")),
                                              plimFont(PlimTextStyle::caption, QFont::DemiBold), m_accent, row);
        done->setObjectName(QStringLiteral("noteDoneButton"));
        auto* cancel = new HighlightsTextButton(m_viewModel.t(QStringLiteral("Cancel"), QStringLiteral("Vazgeç")),
                                                plimFont(PlimTextStyle::caption), PlimGlassTokens::textMuted(), row);
        cancel->setObjectName(QStringLiteral("noteCancelButton"));
        buttons->addWidget(done);
        buttons->addWidget(cancel);
        buttons->addStretch(1);
        stack->addLayout(buttons);
        const QUuid id = annotation.id;
        connect(done, &QAbstractButton::clicked, this, [this, id] {
            // Editing ends before the update, so a rebuild triggered during the call already shows
            // the row without its editor. The rebuild after it closes the editor even if no signal
            // comes.
            m_editingID.reset();
            // Only the note is given a value; an emptied editor passes an empty string, which is
            // not the same as nullopt.
            m_viewModel.updateHighlight(id, std::nullopt, m_editingText, std::nullopt);
            rebuildList();
        });
        // The typed text is simply left behind in m_editingText; the next click on an edit button
        // overwrites it.
        connect(cancel, &QAbstractButton::clicked, this, [this] {
            m_editingID.reset();
            rebuildList();
        });
    } else if (!annotation.note.isEmpty()) {
        auto* plate = new HighlightsPlate(6, PlimGlassTokens::surface1(), Qt::transparent, row);
        auto* plateLayout = new QVBoxLayout(plate);
        plateLayout->setContentsMargins(6, 6, 6, 6);
        QLabel* note = wrappingLabel(annotation.note, plimFont(PlimTextStyle::caption), PlimGlassTokens::textSecondary(), plate);
        note->setObjectName(QStringLiteral("highlightNote"));
        plateLayout->addWidget(note);
        stack->addWidget(plate);
    }

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    for (HighlightColor choice : allCases<HighlightColor>()) {
        auto* dot = new ReaderCanvasColorDot(choice, 10, row);
        dot->setObjectName(QStringLiteral("rowColor-") + toString(choice));
        dot->setFixedSize(14, 14);
        // The highlight's current colour is drawn in full and the other choices are faded to 0.35.
        dot->setFillOpacity(choice == annotation.color ? 1.0 : 0.35);
        const QUuid id = annotation.id;
        // No rebuild is asked for here; the dots and the border change when annotationsChanged
        // rebuilds the list.
        connect(dot, &QAbstractButton::clicked, this,
                [this, id, choice] { m_viewModel.updateHighlight(id, std::nullopt, std::nullopt, choice); });
        actions->addWidget(dot);
    }
    actions->addStretch(1);
    if (m_viewModel.isHighlightPending(annotation.id)) {
        QLabel* saving = plimLabel(m_viewModel.t(QStringLiteral("Saving…"), QStringLiteral("Kaydediliyor…")),
                                   plimFont(PlimTextStyle::caption2), PlimGlassTokens::textMuted(), row);
        saving->setObjectName(QStringLiteral("highlightSaving"));
        actions->addWidget(saving);
    }
    auto* edit = new PlimSymbolButton(QStringLiteral("pencil"), 11, PlimGlassTokens::textSecondary(),
                                      m_viewModel.t(QStringLiteral("Edit note"), QStringLiteral("Notu düzenle")), row);
    edit->setObjectName(QStringLiteral("editNoteButton"));
    auto* trash = new PlimSymbolButton(QStringLiteral("trash"), 11, PlimGlassTokens::danger(),
                                       m_viewModel.t(QStringLiteral("Delete highlight"), QStringLiteral("Vurguyu sil")), row);
    trash->setObjectName(QStringLiteral("deleteHighlightButton"));
    actions->addWidget(edit);
    actions->addWidget(trash);
    stack->addLayout(actions);
    const QUuid id = annotation.id;
    const QString note = annotation.note;
    // The note is captured as it was when the row was built. Starting an edit replaces both the ID
    // and the text, so an editor open on another row closes without saving.
    connect(edit, &QAbstractButton::clicked, this, [this, id, note] {
        m_editingID = id;
        m_editingText = note;
        rebuildList();
    });
    // The row is not removed here but by the rebuild that follows annotationsChanged, which also
    // lets m_rowFocus place the keyboard again.
    connect(trash, &QAbstractButton::clicked, this, [this, id] { m_viewModel.deleteHighlight(id); });
    return row;
}
