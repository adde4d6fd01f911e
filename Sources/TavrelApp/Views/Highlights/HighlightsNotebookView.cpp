/*
 * A page that lists saved highlights as cards, narrowed by a colour pill and a search text. A
 * change of filter, search or annotations leads to rebuild(), which takes a fresh snapshot of the
 * matches into m_listed, drops the old cards and builds the first page; scrolling near the end
 * adds further pages. m_built counts how many entries of the snapshot have a card, so cards and
 * snapshot stay in the same order. When the library's items change, syncRemovedItems() only
 * updates the marks on existing cards. The constructor leaves most texts empty and ends with
 * retranslate(), which fills them and sets off the first rebuild.
 */
#include "HighlightsNotebookView.h"

#include "HighlightsWidgets.h"
#include "LumiformTheme.h"
#include "PlimGlassComponents.h"
#include "PlimSquircle.h"
#include "PlimTextFit.h"
#include "PlimTypography.h"
#include "ReadStudioViewModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QStackedWidget>
#include <QVBoxLayout>

// One filter pill: All (no colour) or a highlight colour.
class HighlightsFilterPill : public QAbstractButton {
public:
    HighlightsFilterPill(std::optional<HighlightColor> color, QColor pillColor, QWidget* parent)
        : QAbstractButton(parent)
        , m_color(color)
        , m_pillColor(std::move(pillColor))
    {
        setCursor(Qt::PointingHandCursor);
        // Reached with Tab but not focused by a click, so picking a colour with the mouse leaves
        // the keyboard where it was, for instance in the search field.
        setFocusPolicy(Qt::TabFocus);
        setObjectName(QStringLiteral("filterPill-") + (color ? toString(*color) : QStringLiteral("all")));
    }
    std::optional<HighlightColor> filterColor() const { return m_color; }
    void setSelected(bool selected)
    {
        m_selected = selected;
        // The selected label uses a heavier font, so the pill's size hint changes with its state
        // and the layout has to ask for it again; update() alone would only repaint at the old
        // width.
        updateGeometry();
        update();
    }
    bool isSelected() const { return m_selected; }
    // Must match the steps in paintEvent: 9 pixels at each side, and for a colour pill a 7-pixel
    // dot with a 5-pixel gap. A label 30 wide and 14 high gives 60 by 22 with a dot and 48 by 22
    // without.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(labelFont());
        const int dot = m_color ? 7 + 5 : 0;
        return { 9 + dot + metrics.horizontalAdvance(text()) + 9, metrics.height() + 8 };
    }

protected:
    // Shared by sizeHint and paintEvent, so the text is drawn in the font it was measured in,
    // including the weight of the selected state.
    QFont labelFont() const { return plimFont(11, m_selected ? QFont::DemiBold : QFont::Medium); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(rect());
        // A selected pill is tinted with its own colour, at 32% for the fill and 80% for the edge;
        // the others take the neutral surface and border colours.
        QColor fill = m_selected ? m_pillColor : PlimGlassTokens::surface1();
        if (m_selected)
            fill.setAlphaF(0.32);
        QColor edge = m_selected ? m_pillColor : PlimGlassTokens::borderSubtle();
        if (m_selected)
            edge.setAlphaF(0.8);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawPath(PlimSquircle::capsule(area));
        PlimSquircle::innerBorder(painter, area, -1, edge);
        double x = 9;
        if (m_color) {
            painter.setBrush(m_pillColor);
            // Centres the dot vertically: in a pill 22 high its top lies at 7.5. The 12 added to x
            // afterwards is the dot plus its gap, as counted in sizeHint.
            painter.drawEllipse(QRectF(x, (height() - 7) / 2.0, 7, 7));
            x += 12;
        }
        painter.setFont(labelFont());
        painter.setPen(m_selected ? QColor(Qt::white) : PlimGlassTokens::textSecondary());
        painter.drawText(QRectF(x, 0, width() - x - 9, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        // Drawn last so that the ring lies over the fill and the border.
        if (hasFocus())
            PlimSquircle::focusRing(painter, area, -1, PlimGlassTokens::textPrimary());
    }

private:
    std::optional<HighlightColor> m_color;
    QColor m_pillColor;
    bool m_selected = false;
};

// Builds the fixed frame once: header, search field, divider and the stack of list and empty page.
// Cards are not made here but by rebuild().
HighlightsNotebookView::HighlightsNotebookView(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_accent(accent)
{
    setObjectName(QStringLiteral("HighlightsNotebookView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(18, 12, 18, 12);
    header->setSpacing(10);
    header->addWidget(new PlimSymbolView(QStringLiteral("highlighter"), 15, PlimGlassTokens::textPrimary(), this));
    m_title = plimLabel(QString(), plimFont(15, QFont::Bold), PlimGlassTokens::textPrimary(), this);
    m_title->setObjectName(QStringLiteral("notebookTitle"));
    m_title->setMinimumWidth(60);
    header->addWidget(m_title, 1);
    // Kept because placePills() later measures this row and moves the pills in and out of it.
    m_header = header;
    m_pillsBox = new QWidget(this);
    m_pillsBox->setObjectName(QStringLiteral("notebookFilterPills"));
    auto* pills = new QHBoxLayout(m_pillsBox);
    pills->setContentsMargins(0, 0, 0, 0);
    pills->setSpacing(5);
    // The pill without a colour stands for All and comes first; the colours follow in the order of
    // allCases.
    m_pills << new HighlightsFilterPill(std::nullopt, m_accent, this);
    for (HighlightColor color : allCases<HighlightColor>())
        m_pills << new HighlightsFilterPill(color, plimColor(hexColor(color)), this);
    for (HighlightsFilterPill* pill : m_pills) {
        pill->setParent(m_pillsBox);
        pills->addWidget(pill);
        connect(pill, &QAbstractButton::clicked, this, [this, pill] { setColorFilter(pill->filterColor()); });
    }
    header->addWidget(m_pillsBox);
    m_copy = new PlimGlassButton(QString(), false, this);
    m_copy->setObjectName(QStringLiteral("notebookCopyButton"));
    m_copy->setSymbol(QStringLiteral("doc.on.doc"));
    m_export = new PlimPrimaryButton(QString(), this);
    m_export->setObjectName(QStringLiteral("notebookExportButton"));
    m_export->setSymbol(QStringLiteral("square.and.arrow.up"));
    header->addWidget(m_copy);
    header->addWidget(m_export);
    column->addLayout(header);
    // Where the pills go when the header is too narrow for them.
    m_pillsRow = new QHBoxLayout;
    m_pillsRow->setContentsMargins(18, 0, 18, 12);
    m_pillsRow->setSpacing(0);
    column->addLayout(m_pillsRow);
    // Copy takes just the highlights that match the current colour and search. Export passes no
    // filter on, so it doesn't depend on what the page shows.
    connect(m_copy, &QAbstractButton::clicked, this, [this] { m_viewModel.copyNotebookMarkdown(matchingAnnotations()); });
    connect(m_export, &QAbstractButton::clicked, this, [this] { m_viewModel.exportFullNotebookMarkdown(); });

    auto* searchPlate = new HighlightsPlate(9, PlimGlassTokens::surface1(), PlimGlassTokens::borderSubtle(), this);
    auto* searchRow = new QHBoxLayout(searchPlate);
    searchRow->setContentsMargins(12, 7, 12, 7);
    searchRow->setSpacing(8);
    searchRow->addWidget(new PlimSymbolView(QStringLiteral("magnifyingglass"), 12.5, PlimGlassTokens::textMuted(), searchPlate));
    m_search = new QLineEdit(searchPlate);
    m_search->setObjectName(QStringLiteral("notebookSearchField"));
    m_search->setFrame(false);
    m_search->setFont(plimFont(12.5));
    QPalette searchPalette = m_search->palette();
    // The plate behind the field draws the background, so the field's own base is made
    // transparent; otherwise it would cover the plate.
    searchPalette.setColor(QPalette::Base, Qt::transparent);
    searchPalette.setColor(QPalette::Text, PlimGlassTokens::textPrimary());
    searchPalette.setColor(QPalette::PlaceholderText, PlimGlassTokens::textMuted());
    m_search->setPalette(searchPalette);
    m_search->setClearButtonEnabled(true);
    searchRow->addWidget(m_search, 1);
    auto* searchOuter = new QHBoxLayout;
    searchOuter->setContentsMargins(18, 0, 18, 12);
    searchOuter->addWidget(searchPlate);
    column->addLayout(searchOuter);
    // Fires on each edit and also when the clear button empties the field, so the list follows the
    // typing without a separate search step.
    connect(m_search, &QLineEdit::textChanged, this, &HighlightsNotebookView::rebuild);

    auto* line = new QWidget(this);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette linePalette = line->palette();
    linePalette.setColor(QPalette::Window, PlimGlassTokens::borderSubtle());
    line->setPalette(linePalette);
    column->addWidget(line);

    // Page 0 is the list and page 1 the empty notice. rebuild() switches by these numbers, so the
    // order of the two addWidget calls on this stack matters.
    m_listOrEmpty = new QStackedWidget(this);
    m_scroll = new PlimVerticalScrollArea(m_listOrEmpty);
    m_scroll->setObjectName(QStringLiteral("notebookList"));
    m_cards = new QWidget;
    m_cardsLayout = new QVBoxLayout(m_cards);
    m_cardsLayout->setContentsMargins(18, 18, 18, 18);
    m_cardsLayout->setSpacing(12);
    // The stretch at the end pushes a short list to the top. buildMoreCards() relies on it being
    // the last item and inserts in front of it.
    m_cardsLayout->addStretch(1);
    m_scroll->setContent(m_cards);
    m_listOrEmpty->addWidget(m_scroll);
    // Starts the next page 400 pixels before the end, so cards are there before the reader
    // arrives: with a maximum of 2000 that is from 1600 on. The new cards raise the maximum, which
    // moves the threshold down.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (value >= m_scroll->verticalScrollBar()->maximum() - 400)
            buildMoreCards();
    });

    auto* empty = new QWidget(m_listOrEmpty);
    empty->setObjectName(QStringLiteral("notebookEmpty"));
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setSpacing(10);
    emptyColumn->addStretch(1);
    auto* symbol = new PlimSymbolView(QStringLiteral("highlighter"), 32, PlimGlassTokens::textMuted(), empty);
    emptyColumn->addWidget(symbol, 0, Qt::AlignHCenter);
    m_emptyTitle = plimLabel(QString(), plimFont(PlimTextStyle::headline), PlimGlassTokens::textSecondary(), empty);
    m_emptyTitle->setObjectName(QStringLiteral("notebookEmptyTitle"));
    m_emptyTitle->setAlignment(Qt::AlignCenter);
    m_emptyTitle->setWordWrap(true);
    emptyColumn->addWidget(m_emptyTitle);
    m_emptyHint = plimLabel(QString(), plimFont(PlimTextStyle::caption), PlimGlassTokens::textMuted(), empty);
    m_emptyHint->setObjectName(QStringLiteral("notebookEmptyHint"));
    m_emptyHint->setWordWrap(true);
    m_emptyHint->setAlignment(Qt::AlignCenter);
    // At most 420 wide, centred: the row gives it the width and the label wraps its text
    // into it (a wrapped label aligned in its row would be sized for a guessed width and
    // cut at the bottom).
    auto* hintRow = new QHBoxLayout;
    hintRow->setContentsMargins(18, 0, 18, 0);
    hintRow->addStretch(1);
    m_emptyHint->setMaximumWidth(420);
    m_emptyHint->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The weight of 100 against 1 on either side gives the label nearly all the width until it
    // reaches its maximum of 420; what is left then goes to the two sides and centres it.
    hintRow->addWidget(m_emptyHint, 100);
    hintRow->addStretch(1);
    emptyColumn->addLayout(hintRow);
    emptyColumn->addStretch(1);
    m_listOrEmpty->addWidget(empty);
    column->addWidget(m_listOrEmpty, 1);

    // The matches depend on annotations but not on library items, so only the first signal needs
    // new cards. An item change just refreshes marks, which keeps the scroll position and the
    // keyboard focus.
    connect(&m_viewModel, &ReadStudioViewModel::annotationsChanged, this, &HighlightsNotebookView::rebuild);
    connect(&m_viewModel, &ReadStudioViewModel::itemsChanged, this, &HighlightsNotebookView::syncRemovedItems);
    connect(&m_viewModel, &ReadStudioViewModel::languageChanged, this, &HighlightsNotebookView::retranslate);
    // Has to stay last: it touches the title, pills, buttons, search field, empty page and card
    // layout, all of which must exist by then.
    retranslate();
}

// Works from size hints, so it has to run again after the header's texts change as well as on each
// resize.
void HighlightsNotebookView::placePills()
{
    // Title, pills and buttons on one row when they fit; otherwise the pills move under
    // the header, so the title is never cut.
    const QMargins margins = m_header->contentsMargins();
    const int spacing = m_header->spacing();
    // The four widgets named here are counted directly and skipped in the loop below, which adds
    // the rest of the header, such as the icon. The pills thus count even while they sit in their
    // own row, and the total doesn't depend on where they are now; otherwise they could jump back
    // and forth.
    int oneRow = margins.left() + margins.right() + m_title->sizeHint().width() + m_pillsBox->sizeHint().width()
        + m_copy->sizeHint().width() + m_export->sizeHint().width();
    int items = 4;
    for (int i = 0; i < m_header->count(); ++i)
        if (QWidget* widget = m_header->itemAt(i)->widget(); widget && widget != m_title && widget != m_pillsBox
            && widget != m_copy && widget != m_export && !widget->isHidden()) {
            oneRow += widget->sizeHint().width();
            ++items;
        }
    // One gap fewer than there are items. For example, margins 36, title 200, pills 300, buttons
    // 90 and 110, icon 15 and four gaps of 10 make 791, so a view 780 wide moves the pills down.
    oneRow += (items - 1) * spacing;
    const bool ownRow = width() > 0 && oneRow > width();
    // Nothing to do if the pills already are in the wanted row. indexOf gives -1 when they are in
    // neither layout yet, so the first call goes on and places them even though the flag may
    // already agree.
    if (ownRow == m_pillsOnOwnRow && (ownRow ? m_pillsRow->indexOf(m_pillsBox) : m_header->indexOf(m_pillsBox)) >= 0)
        return;
    m_pillsOnOwnRow = ownRow;
    // Taken out of both layouts without asking which one holds them; removing a widget from a
    // layout that doesn't contain it has no effect.
    m_header->removeWidget(m_pillsBox);
    m_pillsRow->removeWidget(m_pillsBox);
    if (ownRow) {
        m_pillsRow->addWidget(m_pillsBox);
        m_pillsRow->addStretch(1);
    } else {
        // The pills are already out, so only the stretch added for the own row is left. Without
        // removing it, each switch to a narrow width would add another one. Deleting a layout item
        // doesn't delete a widget.
        while (QLayoutItem* item = m_pillsRow->takeAt(0))
            delete item;
        // Directly after the title, which puts the pills back between it and the buttons.
        m_header->insertWidget(m_header->indexOf(m_title) + 1, m_pillsBox);
    }
}

void HighlightsNotebookView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placePills();
}

// Keeps the input order and depends on its arguments alone. An annotation must pass both tests:
// the colour, if one is set, and the query, found in its quote, note or item title; the chapter
// title is not searched.
QList<ReadingAnnotation> HighlightsNotebookView::matchingAnnotations(const QList<ReadingAnnotation>& annotations,
                                                                      std::optional<HighlightColor> colorFilter,
                                                                      const QString& search)
{
    // Spaces around the query are dropped and case is ignored, so " Dune " finds "dune messiah". A
    // search of spaces only becomes empty and lets everything through.
    const QString query = search.trimmed().toLower();
    QList<ReadingAnnotation> out;
    for (const ReadingAnnotation& annotation : annotations) {
        if (colorFilter && annotation.color != *colorFilter)
            continue;
        if (!query.isEmpty() && !annotation.quote.toLower().contains(query) && !annotation.note.toLower().contains(query)
            && !annotation.itemTitle.toLower().contains(query))
            continue;
        out << annotation;
    }
    return out;
}

// Used for the list and for the Copy button, so what is copied follows the same rules as what is
// shown.
QList<ReadingAnnotation> HighlightsNotebookView::matchingAnnotations() const
{
    return matchingAnnotations(m_viewModel.annotations(), m_colorFilter, m_search->text());
}

// No colour means All: an empty optional equals the empty one of the All pill, which is then the
// selected pill. Clicking the selected pill again leaves it selected. There is no early return for
// an unchanged colour, because retranslate() relies on the rebuild.
void HighlightsNotebookView::setColorFilter(std::optional<HighlightColor> color)
{
    m_colorFilter = color;
    for (HighlightsFilterPill* pill : m_pills)
        pill->setSelected(pill->filterColor() == color);
    rebuild();
}

void HighlightsNotebookView::retranslate()
{
    m_title->setText(m_viewModel.t(QStringLiteral("Highlights & Notes Notebook"), QStringLiteral("Vurgular & Not Defteri")));
    for (HighlightsFilterPill* pill : m_pills) {
        pill->setText(pill->filterColor() ? localizedName(*pill->filterColor(), m_viewModel.language())
                                          : m_viewModel.t(QStringLiteral("All"), QStringLiteral("Tümü")));
        pill->updateGeometry();
    }
    m_copy->setText(m_viewModel.t(QStringLiteral("Copy MD"), QStringLiteral("MD Kopyala")));
    m_export->setText(m_viewModel.t(QStringLiteral("Export .md"), QStringLiteral(".md Dışa Aktar")));
    // After the title, pill and button texts, whose new lengths decide whether one row is enough.
    placePills();
    m_search->setPlaceholderText(m_viewModel.t(QStringLiteral("Filter quotes, margin notes, or book titles…"),
                                               QStringLiteral("Alıntı, kenar notu veya kitap başlığı ara…")));
    m_emptyHint->setText(m_viewModel.t(
        QStringLiteral("Open any article or EPUB chapter and hover over a paragraph to save 4-color highlights and margin notes."),
        QStringLiteral("Herhangi bir makale veya EPUB bölümünü açın ve 4 renkli vurgu ile kenar notu eklemek için bir "
                       "paragrafın üzerine gelin.")));
    // Sets the filter to what it already is, for the rebuild this brings: card texts are fixed
    // when a card is made, so a new language needs new cards.
    setColorFilter(m_colorFilter);
}

// Starts the list over from its first page. The order matters: take the snapshot, note the
// keyboard's place while the old cards are still visible, clear, build, and then put the keyboard
// back.
void HighlightsNotebookView::rebuild()
{
    m_listed = matchingAnnotations();
    // The keyboard in a card is held here while the cards are built afresh.
    m_cardFocus.hold(builtCards(), this);
    while (m_cardsLayout->count() > 0) {
        QLayoutItem* item = m_cardsLayout->takeAt(0);
        if (QWidget* widget = item->widget()) {
            // deleteLater keeps the card alive until the event loop runs again, so a rebuild set
            // off by a button inside a card doesn't destroy that button during its own click.
            // Until then the old card must be out of sight, and its name is cleared so that
            // syncRemovedItems() can't find it in place of the new card for the same highlight.
            widget->hide();
            widget->setObjectName(QString());
            widget->deleteLater();
        }
        // Frees the layout's entry only; the widget is dealt with above. The final stretch goes
        // the same way and is added again after the loop.
        delete item;
    }
    m_cardsLayout->addStretch(1);
    m_built = 0;
    m_listOrEmpty->setCurrentIndex(m_listed.isEmpty() ? 1 : 0);
    // Highlights that the colour or the search leave out are not missing: say that
    // nothing matches, and keep the how-to for a notebook that has none at all.
    const bool none = m_viewModel.annotations().isEmpty();
    m_emptyTitle->setText(none ? m_viewModel.t(QStringLiteral("No highlights saved yet"), QStringLiteral("Henüz vurgu kaydedilmedi"))
                               : m_viewModel.t(QStringLiteral("No highlights match this filter."),
                                               QStringLiteral("Bu filtreyle eşleşen vurgu bulunamadı.")));
    m_emptyHint->setVisible(none);
    // The first page, then more while a held place lies beyond what is built. With pages of 20 and
    // a held index of 45, building stops at 60 cards. If the list has become shorter than that
    // index, the loop ends once every entry has its card.
    buildMoreCards();
    // The card now at the place of the one that had the keyboard may lie past the first page.
    while (m_cardFocus.isHolding() && m_built <= m_cardFocus.heldIndex() && m_built < m_listed.size())
        buildMoreCards();
    // With no card left, the search field: what changes the list is where the keyboard goes on.
    m_cardFocus.place(builtCards(), m_search);
}

// In layout order, which is the order of m_listed, so a position here is also an index into the
// snapshot. The stretch has no widget and is left out.
QList<QWidget*> HighlightsNotebookView::builtCards() const
{
    QList<QWidget*> cards;
    for (int i = 0; i < m_cardsLayout->count(); ++i)
        if (QWidget* card = m_cardsLayout->itemAt(i)->widget())
            cards << card;
    return cards;
}

void HighlightsNotebookView::buildMoreCards()
{
    // Never past the end of the snapshot: with pages of 20, 45 entries and 40 cards built, this
    // call makes 5, and a further call makes none.
    const int end = std::min<int>(m_listed.size(), m_built + cardsPerPage);
    // Inserted before the last layout item, the stretch, so new cards follow the earlier ones and
    // the stretch stays at the bottom.
    for (; m_built < end; ++m_built)
        m_cardsLayout->insertWidget(m_cardsLayout->count() - 1, notebookCard(m_listed[m_built]));
    // New cards come with the removed mark hidden and Open enabled, whatever the state of the
    // library, so they have to be brought up to date here.
    syncRemovedItems();
}

// Works in both directions: a card whose item has gone gets the mark, a disabled Open button and a
// tooltip, and all three are undone if the item is back.
void HighlightsNotebookView::syncRemovedItems()
{
    if (m_built == 0)
        return;
    // The ids are collected once, so each card needs one lookup and not a walk through the whole
    // library.
    QSet<QUuid> present;
    present.reserve(m_viewModel.items().size());
    for (const ReadingItem& item : m_viewModel.items())
        present.insert(item.id);
    for (int i = 0; i < m_built && i < m_listed.size(); ++i) {
        const ReadingAnnotation& annotation = m_listed.at(i);
        // Cards are found by object name, so the prefix and the id format must stay the same as in
        // notebookCard(); otherwise the marks would silently stop updating.
        auto* card = m_cards->findChild<QWidget*>(QStringLiteral("notebookCard-")
                                                  + annotation.id.toString(QUuid::WithoutBraces));
        if (!card)
            continue;
        const bool gone = !present.contains(annotation.itemID);
        if (auto* removed = card->findChild<QLabel*>(QStringLiteral("cardRemovedItem")))
            removed->setVisible(gone);
        if (auto* open = card->findChild<QAbstractButton*>(QStringLiteral("cardOpenButton"))) {
            open->setEnabled(!gone);
            open->setToolTip(gone ? plimToolTip(m_viewModel.t(
                                        QStringLiteral("Its article was removed from the library; the highlight is kept here."),
                                        QStringLiteral("Makalesi kütüphaneden kaldırıldı; vurgu burada saklanıyor.")))
                                  : QString());
        }
    }
}

// Makes the card for one highlight with m_cards as its parent; buildMoreCards() puts it into the
// layout. The object names of the card, its removed label and its Open button are looked up by
// syncRemovedItems(), so they are more than labels for tests.
QWidget* HighlightsNotebookView::notebookCard(const ReadingAnnotation& annotation)
{
    const QColor swatch = plimColor(hexColor(annotation.color));
    auto* card = new PlimGlassCard(14, 12, m_cards);
    card->setObjectName(QStringLiteral("notebookCard-") + annotation.id.toString(QUuid::WithoutBraces));
    QVBoxLayout* stack = card->contentLayout();
    stack->setSpacing(8);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* dot = new HighlightsPlate(4.5, swatch, Qt::transparent, card);
    dot->setFixedSize(9, 9);
    titleRow->addWidget(dot);
    QLabel* title = plimLabel(QString(), plimFont(12.5, QFont::Bold), PlimGlassTokens::textPrimary(), card);
    title->setObjectName(QStringLiteral("cardTitle"));
    title->setMinimumWidth(40);
    // The item's and the chapter's titles came from outside: each letter shows with its marks
    // bounded, as everywhere else.
    title->setText(plimBoundedMarks(annotation.itemTitle));
    // Maximum keeps the title from growing beyond its text, so the chapter and the removed mark
    // follow it closely and the stretch takes the free space. The minimum width set above still
    // lets it shrink in a narrow card.
    title->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    titleRow->addWidget(title);
    // A chapter title that is missing and one that is empty are treated alike: no label, and so no
    // lone dot after the title.
    if (annotation.chapterTitle && !annotation.chapterTitle->isEmpty()) {
        QLabel* chapter = plimLabel(QStringLiteral("· ") + plimBoundedMarks(*annotation.chapterTitle), plimFont(PlimTextStyle::caption),
                                    PlimGlassTokens::textMuted(), card);
        chapter->setObjectName(QStringLiteral("cardChapter"));
        chapter->setMinimumWidth(30);
        chapter->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
        titleRow->addWidget(chapter);
    }
    // A highlight outlives its item (a feed deleted with its articles): kept and marked.
    QLabel* removed = plimLabel(m_viewModel.t(QStringLiteral("· removed from library"),
                                              QStringLiteral("· kütüphaneden kaldırıldı")),
                                plimFont(PlimTextStyle::caption), PlimGlassTokens::textMuted(), card);
    removed->setObjectName(QStringLiteral("cardRemovedItem"));
    removed->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    // Hidden until syncRemovedItems() has compared the item with the library, which
    // buildMoreCards() does right after making the page.
    removed->hide();
    titleRow->addWidget(removed);
    titleRow->addStretch(1);
    auto* open = new PlimGlassButton(m_viewModel.t(QStringLiteral("Open"), QStringLiteral("Aç")), false, card);
    open->setObjectName(QStringLiteral("cardOpenButton"));
    open->setSymbol(QStringLiteral("arrow.up.right.square"));
    open->setCompactFont(true);
    auto* trash = new PlimSymbolButton(QStringLiteral("trash"), 11, PlimGlassTokens::danger(),
                                       m_viewModel.t(QStringLiteral("Delete highlight"), QStringLiteral("Vurguyu sil")), card);
    trash->setObjectName(QStringLiteral("cardDeleteButton"));
    titleRow->addWidget(open);
    titleRow->addWidget(trash);
    stack->addLayout(titleRow);
    // The click handlers run long after this call, when the annotation reference may point into a
    // snapshot that a rebuild has replaced, so they capture copies of the ids.
    const QUuid itemID = annotation.itemID;
    const QUuid id = annotation.id;
    connect(open, &QAbstractButton::clicked, this, [this, itemID] {
        // Switches to all items before selecting: a highlight can belong to any item, and the
        // current sidebar choice might not list it.
        m_viewModel.setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
        m_viewModel.selectItem(itemID);
    });
    // Only tells the view model. The card isn't removed here; the list follows annotationsChanged,
    // like any other change to the annotations.
    connect(trash, &QAbstractButton::clicked, this, [this, id] { m_viewModel.deleteHighlight(id); });

    auto* quoteRow = new QHBoxLayout;
    quoteRow->setContentsMargins(0, 4, 0, 4);
    quoteRow->setSpacing(10);
    quoteRow->addWidget(new HighlightsColorBar(3.5, swatch, card));
    QFont serif = plimFont(13.5);
    // The second entry is the generic family, used where DejaVu Serif is not installed.
    serif.setFamilies({ QStringLiteral("DejaVu Serif"), QStringLiteral("serif") });
    QLabel* quote = plimLabel(annotation.quote, serif, PlimGlassTokens::textPrimary(), card);
    quote->setObjectName(QStringLiteral("cardQuote"));
    quote->setWordWrap(true);
    // Lets the reader mark and copy part of a quote with the mouse; the note below allows the
    // same.
    quote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    quoteRow->addWidget(quote, 1);
    stack->addLayout(quoteRow);

    // A highlight without a note gets no plate at all, so the card shows no empty box below the
    // quote.
    if (!annotation.note.isEmpty()) {
        auto* plate = new HighlightsPlate(8, PlimGlassTokens::surface1(), Qt::transparent, card);
        auto* noteRow = new QHBoxLayout(plate);
        noteRow->setContentsMargins(8, 8, 8, 8);
        noteRow->setSpacing(6);
        noteRow->addWidget(new PlimSymbolView(QStringLiteral("note.text"), 10.5, m_accent, plate), 0, Qt::AlignTop);
        QLabel* note = plimLabel(annotation.note, plimFont(12.5), PlimGlassTokens::textSecondary(), plate);
        note->setObjectName(QStringLiteral("cardNote"));
        note->setWordWrap(true);
        note->setTextInteractionFlags(Qt::TextSelectableByMouse);
        noteRow->addWidget(note, 1);
        stack->addWidget(plate);
    }
    return card;
}
