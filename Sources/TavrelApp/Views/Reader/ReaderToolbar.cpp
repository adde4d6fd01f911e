/*
 * Builds a row of reader controls in two groups, leading and trailing, and keeps it in step with
 * the view model and the pane's state. Clicks do not touch the widgets: they change the model or
 * the pane's state, whose change signals lead back to sync(), or to syncSpeech() for the
 * read-aloud button alone. sync() copies the selected item, sets symbols, tooltips and visibility,
 * and then calls arrangeRows() and syncPopovers(), in that order because widths depend on what is
 * shown. arrangeRows() also runs on each resize and tries rising levels of compactness before it
 * falls back to two rows. The popovers are made on first use and follow flags in the pane's state.
 */
#include "ReaderToolbar.h"

#include "EPUBTOCPopover.h"
#include "LumiformTheme.h"
#include "PlimSquircle.h"
#include "PlimTypography.h"
#include "ReadStudioViewModel.h"
#include "ReaderControls.h"
#include "ReaderPaneUIState.h"
#include "ReaderTypographyPopover.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QUrl>

#include <algorithm>

namespace {

// The full gap between controls, in pixels; from compactness 2 on it is halved to 4.
constexpr int kSpacing = 8;
// Used both as the grid's margins and in the width sums of arrangeRows() and minimumSizeHint(), so
// that the two agree: 14 + 14 = 28 pixels of a given width are not available to the controls.
const QMargins kInsets(14, 9, 14, 9);

// Returns the new group and hands its layout back through `layout`. The layout has no margins, so
// the group's size hint is just its controls and the gaps between them, which is what rowWidth()
// adds up. applyCompactness() casts the layout of the leading and trailing groups to QHBoxLayout
// and so relies on the type made here.
QWidget* makeGroup(QWidget* parent, QHBoxLayout** layout, int spacing)
{
    auto* group = new QWidget(parent);
    *layout = new QHBoxLayout(group);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(spacing);
    return group;
}

} // namespace

// ----- ReaderThemeSwatch --------------------------------------------------------------------

ReaderThemeSwatch::ReaderThemeSwatch(ReaderTheme theme, const QColor& accent, QWidget* parent)
    : QAbstractButton(parent), m_theme(theme), m_accent(accent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus); // as the toolbar's buttons
    setFixedSize(sizeHint());
}

// sync() calls this for each swatch on every change it hears of, so a repaint is asked for only
// when the state really differs.
void ReaderThemeSwatch::setCurrent(bool current)
{
    if (current != m_current) {
        m_current = current;
        update();
    }
}

void ReaderThemeSwatch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The circle is 16 pixels wide inside the 20-pixel widget; the 2 pixels left on each side are
    // room for the focus ring.
    const QRectF circle(2, 2, 16, 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(plimColor(backgroundHex(m_theme)));
    painter.drawEllipse(circle);
    const qreal stroke = m_current ? 2.2 : 1.0;
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(m_current ? m_accent : PlimGlassTokens::borderStrong(), stroke));
    // A pen draws half its width to either side of the outline, so the outline moves in by half a
    // stroke: 2.2 gives 1.1. The outer edge then stays on the 16-pixel circle, and the ring grows
    // inwards when the theme becomes current.
    painter.drawEllipse(circle.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2));
    if (hasFocus()) {
        painter.setPen(QPen(plimColor(0xFFFFFF, 0.55), 1.2));
        // Drawn along the widget's edge, outside the theme circle; the inset of 0.6 is half the
        // 1.2 pen, which keeps the ring from being cut off.
        painter.drawEllipse(QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6));
    }
}

// ----- ReaderToolbar ------------------------------------------------------------------------

qint64 ReaderToolbar::clampedChapterIndex(const ReadingItem& item)
{
    // Without chapters the upper bound below would be -1, under the lower bound 0, which
    // std::clamp does not allow. Otherwise, with 12 chapters, a stored 15 gives 11 and a stored -2
    // gives 0.
    if (item.chapters.isEmpty())
        return 0;
    return std::clamp<qint64>(item.currentChapterIndex, 0, item.chapters.size() - 1);
}

bool ReaderToolbar::hasSourcePage(const ReadingItem& item)
{
    // An item without an address has no source page. One with an address must also parse strictly
    // and name a host, so a bare "http:" is turned down as well as a foreign scheme.
    if (!item.url)
        return false;
    const QUrl url(*item.url, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Only web pages: whatever else a feed names (files, other programs' schemes) is not offered.
    return url.isValid() && (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) && !url.host().isEmpty();
}

QString ReaderToolbar::chapterCounterText(const ReadingItem& item)
{
    // The index counts from 0 and the text from 1: index 2 of 12 chapters reads "3/12". A book
    // without chapters reads "1/1", since the total is raised to at least 1.
    return QString::number(clampedChapterIndex(item) + 1) + u'/' + QString::number(std::max<qsizetype>(item.chapters.size(), 1));
}

ReaderToolbar::ReaderToolbar(ReadStudioViewModel& viewModel, ReaderPaneUIState& uiState, const QColor& accent,
                             QWidget* popoverHost, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel), m_uiState(uiState), m_accent(accent), m_popoverHost(popoverHost)
{
    setObjectName(QStringLiteral("readerToolbar"));
    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(kInsets);
    m_grid->setHorizontalSpacing(kSpacing);
    m_grid->setVerticalSpacing(6);

    QHBoxLayout* leading = nullptr;
    QHBoxLayout* trailing = nullptr;
    m_leading = makeGroup(this, &leading, kSpacing);
    m_trailing = makeGroup(this, &trailing, kSpacing);
    // Makes a button as a child of the widget that owns `row`, so the row must already be
    // installed on its group. Each button also goes into m_buttons, through which
    // applyCompactness() reaches it; a button made another way would keep its padding when the row
    // gets tight.
    const auto button = [this](QHBoxLayout* row, const QString& name, const QString& symbol) {
        auto* b = new ReaderToolButton(symbol, row->parentWidget());
        b->setObjectName(name);
        row->addWidget(b);
        m_buttons << b;
        return b;
    };

    // The buttons are added in the order of allCases(), and sync() later pairs button i with case
    // i. Both loops must keep the same order.
    for (ComicLayoutMode mode : allCases<ComicLayoutMode>()) {
        ReaderToolButton* b = button(leading, QStringLiteral("toolbarLayout_") + toString(mode), symbolName(mode));
        connect(b, &QAbstractButton::clicked, this, [this, mode] {
            m_viewModel.updateSettings([mode](ReadAppSettings& s) { s.comicLayoutMode = mode; });
        });
        m_layoutButtons << b;
    }

    // The click only flips the flag in the pane's state. Its change signal runs sync(), which
    // marks the button and lets syncPopovers() open or close the popover.
    m_contents = button(leading, QStringLiteral("toolbarContents"), QStringLiteral("list.bullet.indent"));
    connect(m_contents, &QAbstractButton::clicked, this,
            [this] { m_uiState.setShowTOCPopover(!m_uiState.showTOCPopover()); });

    QHBoxLayout* stepper = nullptr;
    // The stepper is a group of its own inside the leading one, so it is shown or hidden as a
    // whole. Its gap of 3 is not changed by applyCompactness().
    m_stepper = makeGroup(m_leading, &stepper, 3);
    leading->addWidget(m_stepper);
    m_previous = button(stepper, QStringLiteral("toolbarPreviousChapter"), QStringLiteral("chevron.left"));
    m_previous->setSymbolSize(11);
    m_counter = plimLabel(QString(), plimFont(11, QFont::DemiBold, true), PlimGlassTokens::textSecondary(), m_stepper);
    m_counter->setObjectName(QStringLiteral("toolbarChapterCounter"));
    m_counter->setContentsMargins(4, 0, 4, 0);
    stepper->addWidget(m_counter);
    m_next = button(stepper, QStringLiteral("toolbarNextChapter"), QStringLiteral("chevron.right"));
    m_next->setSymbolSize(11);
    // The stored index may lie outside the chapters (an older file): the steps start from
    // the chapter shown, so they always move.
    connect(m_previous, &QAbstractButton::clicked, this, [this] {
        // With a stored index of 15 in 12 chapters, the one shown is 11 and this asks for 10;
        // counting from 15 would ask for 14, which still shows as 11. The ends need no test here
        // because sync() disables the button at the first chapter, and the next one at the last.
        if (m_item)
            m_viewModel.setEPUBChapter(m_item->id, clampedChapterIndex(*m_item) - 1);
    });
    connect(m_next, &QAbstractButton::clicked, this, [this] {
        if (m_item)
            m_viewModel.setEPUBChapter(m_item->id, clampedChapterIndex(*m_item) + 1);
    });

    m_swatchRow = new QWidget(m_leading);
    m_swatchRow->setObjectName(QStringLiteral("toolbarThemeSwatches"));
    auto* swatches = new QHBoxLayout(m_swatchRow);
    // These margins are the space between the swatches and the edge of the capsule that
    // paintEvent() draws behind this row.
    swatches->setContentsMargins(8, 5, 8, 5);
    swatches->setSpacing(5);
    for (ReaderTheme theme : allCases<ReaderTheme>()) {
        auto* swatch = new ReaderThemeSwatch(theme, accent, m_swatchRow);
        swatch->setObjectName(QStringLiteral("toolbarTheme_") + toString(theme));
        connect(swatch, &QAbstractButton::clicked, this, [this, theme] {
            m_viewModel.updateSettings([theme](ReadAppSettings& s) { s.typography.theme = theme; });
        });
        swatches->addWidget(swatch);
        m_swatches << swatch;
    }
    leading->addWidget(m_swatchRow);

    m_typography = button(leading, QStringLiteral("toolbarTypography"), QStringLiteral("textformat.size"));
    connect(m_typography, &QAbstractButton::clicked, this,
            [this] { m_uiState.setShowTypographyPopover(!m_uiState.showTypographyPopover()); });

    m_star = button(trailing, QStringLiteral("toolbarStar"), QStringLiteral("star"));
    connect(m_star, &QAbstractButton::clicked, this, [this] {
        if (m_item)
            m_viewModel.toggleStar(m_item->id);
    });
    m_readState = button(trailing, QStringLiteral("toolbarReadState"), QStringLiteral("circle"));
    connect(m_readState, &QAbstractButton::clicked, this, [this] {
        if (m_item)
            m_viewModel.toggleRead(m_item->id);
    });
    m_readAloud = button(trailing, QStringLiteral("toolbarReadAloud"), QStringLiteral("speaker.wave.2.fill"));
    connect(m_readAloud, &QAbstractButton::clicked, this, [this] {
        StudioSpeechPort& speech = m_viewModel.speech();
        // Play and pause apply only when the speech under way belongs to the item shown. In the
        // other cases, such as another item being read, the selected item is started instead.
        if (m_item && speech.isSpeaking() && speech.currentItemID() == m_item->id)
            speech.togglePlayPause();
        else
            m_viewModel.playSelectedItemAloud();
    });
    m_highlights = button(trailing, QStringLiteral("toolbarHighlights"), QStringLiteral("highlighter"));
    connect(m_highlights, &QAbstractButton::clicked, this,
            [this] { m_viewModel.setShowHighlightsDrawer(!m_viewModel.showHighlightsDrawer()); });
    m_ai = button(trailing, QStringLiteral("toolbarAI"), QStringLiteral("sparkles"));
    connect(m_ai, &QAbstractButton::clicked, this, [this] { m_viewModel.setShowAIDrawer(!m_viewModel.showAIDrawer()); });
    m_source = button(trailing, QStringLiteral("toolbarSourcePage"), QStringLiteral("safari"));
    connect(m_source, &QAbstractButton::clicked, this, [this] {
        if (m_item)
            m_viewModel.openItemInBrowser(m_item->id);
    });

    m_grid->addWidget(m_leading, 0, 0);
    // The empty middle column takes the spare width, which pushes the trailing group to the far
    // end.
    m_grid->setColumnStretch(1, 1);
    m_grid->addWidget(m_trailing, 0, 2);

    ReadStudioViewModel* vm = &m_viewModel;
    // The loop needs signals of one and the same type, here those of the view model without
    // arguments; one with another signature has to be connected on its own.
    for (auto signal : { &ReadStudioViewModel::selectedItemIDChanged, &ReadStudioViewModel::itemsChanged,
                         &ReadStudioViewModel::settingsChanged, &ReadStudioViewModel::languageChanged,
                         &ReadStudioViewModel::annotationsChanged, &ReadStudioViewModel::showHighlightsDrawerChanged,
                         &ReadStudioViewModel::showAIDrawerChanged })
        connect(vm, signal, this, &ReaderToolbar::sync);
    // Speech changes refresh one button only, and do not measure the row or place the popovers
    // again.
    connect(vm, &ReadStudioViewModel::speechStateChanged, this, &ReaderToolbar::syncSpeech);
    connect(vm, &ReadStudioViewModel::showAudioTransportBarChanged, this, &ReaderToolbar::syncSpeech);
    connect(&m_uiState, &ReaderPaneUIState::showTypographyPopoverChanged, this, &ReaderToolbar::sync);
    connect(&m_uiState, &ReaderPaneUIState::showTOCPopoverChanged, this, &ReaderToolbar::sync);
    // Must come last: sync() uses the widgets made above, and their pointers have no initial value
    // in the class.
    sync();
}

void ReaderToolbar::sync()
{
    // m_item is a copy, so it goes stale when the model changes, until the next sync(). The click
    // handlers use this copy.
    m_item = m_viewModel.selectedItem();
    // With nothing selected a default item stands in, so the lines below can read its fields
    // without a test. m_item itself stays empty, which is what the handlers that need an item
    // check.
    const ReadingItem item = m_item.value_or(ReadingItem());
    const ReadingSourceKind kind = item.kind;
    const bool comic = kind == ReadingSourceKind::cbzComic;
    const bool book = kind == ReadingSourceKind::epubBook;
    const bool article = kind == ReadingSourceKind::rssFeed || kind == ReadingSourceKind::webArticle;
    const PlimLanguage language = m_viewModel.language();

    const ComicLayoutMode layoutMode = m_viewModel.settings().comicLayoutMode;
    for (qsizetype i = 0; i < m_layoutButtons.size(); ++i) {
        const ComicLayoutMode mode = allCases<ComicLayoutMode>()[i];
        m_layoutButtons[i]->setVisible(comic);
        m_layoutButtons[i]->setActive(layoutMode == mode);
        m_layoutButtons[i]->setToolTip(localizedTitle(mode, language));
    }

    m_contents->setVisible(book);
    // Kept in a member because applyCompactness() takes the text off the button and has to put it
    // back when the row is wide enough again.
    m_contentsLabel = m_viewModel.t(QStringLiteral("Contents"), QStringLiteral("İçindekiler"));
    m_contents->setToolTip(m_contentsLabel);
    m_contents->setActive(m_uiState.showTOCPopover());
    m_stepper->setVisible(book);
    const qint64 chapter = clampedChapterIndex(item);
    m_counter->setText(chapterCounterText(item));
    m_previous->setEnabled(chapter >= 1);
    // The size is signed, so for a book without chapters this compares 0 < -1 and the button is
    // disabled.
    m_next->setEnabled(chapter < item.chapters.size() - 1);

    // Not the last word: applyCompactness() decides again and hides the swatches at level 3 even
    // for an article.
    m_swatchRow->setVisible(article);
    const ReaderTheme theme = m_viewModel.settings().typography.theme;
    for (ReaderThemeSwatch* swatch : std::as_const(m_swatches)) {
        swatch->setCurrent(swatch->theme() == theme);
        swatch->setToolTip(localizedName(swatch->theme(), language));
    }

    m_typography->setVisible(!comic);
    m_typography->setActive(m_uiState.showTypographyPopover());
    m_typography->setToolTip(m_viewModel.t(QStringLiteral("Typography & Themes"), QStringLiteral("Tipografi & Temalar")));

    m_star->setSymbol(item.isStarred ? QStringLiteral("star.fill") : QStringLiteral("star"),
                      item.isStarred ? PlimGlassTokens::warning() : PlimGlassTokens::textPrimary());
    m_star->setActive(item.isStarred);
    m_star->setToolTip(m_viewModel.t(QStringLiteral("Star"), QStringLiteral("Yıldızla")));
    m_readState->setSymbol(item.isRead ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
                           item.isRead ? PlimGlassTokens::success() : PlimGlassTokens::textPrimary());
    m_readState->setToolTip(item.isRead ? m_viewModel.t(QStringLiteral("Mark as Unread"), QStringLiteral("Okunmadı İşaretle"))
                                        : m_viewModel.t(QStringLiteral("Mark as Read"), QStringLiteral("Okundu İşaretle")));

    m_readAloud->setVisible(!comic);
    m_readAloud->setToolTip(m_viewModel.t(QStringLiteral("Audio Read-Aloud (Ctrl+Alt+P)"), QStringLiteral("Sesli Okuma (Ctrl+Alt+P)")));
    m_highlights->setVisible(!comic);
    const qsizetype highlightCount = m_viewModel.annotationsForSelectedItem().size();
    // No highlights means no label rather than a "0". applyCompactness() leaves this label alone,
    // so the count adds to the width that arrangeRows() measures and has to be set before it.
    m_highlights->setLabel(highlightCount > 0 ? QString::number(highlightCount) : QString(),
                           plimFont(PlimTextStyle::caption2, QFont::Bold, true), 4);
    m_highlights->setActive(m_viewModel.showHighlightsDrawer());
    m_highlights->setToolTip(m_viewModel.t(QStringLiteral("Highlights & Margin Notes"), QStringLiteral("Vurgular & Kenar Notları")));
    m_ai->setVisible(!comic);
    m_ai->setActive(m_viewModel.showAIDrawer());
    m_ai->setToolTip(m_viewModel.t(QStringLiteral("AI Summary & Q&A"), QStringLiteral("AI Özet & Soru-Cevap")));
    m_source->setVisible(m_item && hasSourcePage(item));
    m_source->setToolTip(m_viewModel.t(QStringLiteral("Open Original URL"), QStringLiteral("Orijinal Adresi Aç")));

    // The order matters: arrangeRows() measures the symbols, labels and visibility set so far, and
    // the popovers are attached to buttons whose visibility and row are decided by then.
    syncSpeech();
    arrangeRows();
    syncPopovers();
}

void ReaderToolbar::syncSpeech()
{
    const StudioSpeechPort& speech = m_viewModel.speech();
    const bool speaking = speech.isSpeaking();
    // Paused speech still counts as speaking here: the symbol goes back to the speaker, but the
    // accent colour and the active look stay.
    m_readAloud->setSymbol(speaking && !speech.isPaused() ? QStringLiteral("pause.circle.fill")
                                                         : QStringLiteral("speaker.wave.2.fill"),
                           speaking ? m_accent : PlimGlassTokens::textPrimary());
    m_readAloud->setActive(m_viewModel.showAudioTransportBar() || speaking);
}

void ReaderToolbar::syncPopovers()
{
    // While this is set, a dismissal raised by the showing and hiding below does not clear the
    // flags in the pane's state. Only a dismissal from elsewhere, such as the user closing the
    // popover, is written back. So a popover hidden because the toolbar is hidden or the kind does
    // not offer it keeps its flag, and can come back.
    m_placingPopovers = true;
    const bool book = m_item && m_item->kind == ReadingSourceKind::epubBook;
    const bool comic = m_item && m_item->kind == ReadingSourceKind::cbzComic;

    // Typography: for every kind but comics.
    const bool wantTypography = m_uiState.showTypographyPopover() && m_item && !comic && isVisibleTo(window());
    // Made on first need and then kept, hidden or shown. The member is a QPointer, so if the
    // popover has been destroyed it reads as null and a new one is made.
    if (wantTypography && !m_typographyPopover) {
        m_typographyPopover = new ReaderPopover(m_popoverHost, new ReaderTypographyPopover(m_viewModel));
        m_typographyPopover->setObjectName(QStringLiteral("typographyPopover"));
        connect(m_typographyPopover, &ReaderPopover::dismissed, this, [this] {
            if (!m_placingPopovers)
                m_uiState.setShowTypographyPopover(false);
        });
    }
    if (m_typographyPopover) {
        // Asks about visibility relative to the host, which also holds while the window itself is
        // not shown yet. A popover that is already up is not popped up a second time by each
        // sync().
        if (wantTypography && !m_typographyPopover->isVisibleTo(m_popoverHost))
            m_typographyPopover->popUp(m_typography);
        else if (!wantTypography)
            m_typographyPopover->hide();
    }

    // Contents: books only, showing the book as it is now.
    const bool wantTOC = m_uiState.showTOCPopover() && book && isVisibleTo(window());
    if (wantTOC && !m_tocPopover) {
        // Choosing a chapter sets it first and then clears the flag, which closes the popover by
        // way of sync().
        m_tocContent = new EPUBTOCPopover(m_viewModel, *m_item, [this](qint64 chapter) {
            if (m_item)
                m_viewModel.setEPUBChapter(m_item->id, chapter);
            m_uiState.setShowTOCPopover(false);
        });
        m_tocPopover = new ReaderPopover(m_popoverHost, m_tocContent);
        m_tocPopover->setObjectName(QStringLiteral("tocPopover"));
        connect(m_tocPopover, &ReaderPopover::dismissed, this, [this] {
            if (!m_placingPopovers)
                m_uiState.setShowTOCPopover(false);
        });
    }
    if (m_tocPopover) {
        if (wantTOC) {
            // Runs on every pass and not only on opening, since the popover is reused and the
            // selected book or its current chapter may have changed meanwhile.
            m_tocContent->setItem(*m_item);
            if (!m_tocPopover->isVisibleTo(m_popoverHost))
                m_tocPopover->popUp(m_contents);
        } else {
            m_tocPopover->hide();
        }
    }
    m_placingPopovers = false;
}

void ReaderToolbar::applyCompactness(int level)
{
    // 0: everything; 1: the buttons keep their symbols only (the texts stay as tooltips);
    // 2: the buttons lose their side padding and the controls stand half as far apart;
    // 3: the theme swatches go too (the typography popover has the same themes).
    const QFont labelFont = plimFont(12.5, QFont::Medium);
    // Each level is set in full, not as a step from the one before, so the levels can be applied
    // in any order; arrangeRows() goes from 3 straight back to 0.
    m_contents->setLabel(level >= 1 ? QString() : m_contentsLabel, labelFont);
    m_typography->setLabel(level >= 1 ? QString() : QStringLiteral("Aa"), labelFont);
    m_ai->setLabel(level >= 1 ? QString() : QStringLiteral("AI"), labelFont);
    const int spacing = level >= 2 ? kSpacing / 2 : kSpacing;
    for (QWidget* group : { m_leading, m_trailing })
        static_cast<QHBoxLayout*>(group->layout())->setSpacing(spacing);
    m_grid->setHorizontalSpacing(spacing);
    for (ReaderToolButton* button : std::as_const(m_buttons))
        button->setCompact(level >= 2);
    const bool article = m_item && (m_item->kind == ReadingSourceKind::rssFeed || m_item->kind == ReadingSourceKind::webArticle);
    m_swatchRow->setVisible(article && level < 3);
    m_compactness = level;
}

int ReaderToolbar::rowWidth() const
{
    // Layouts cache their size hints, and a label or padding changed a moment ago may not have
    // reached them yet. Without this, arrangeRows() could measure the previous level.
    m_leading->layout()->invalidate();
    m_trailing->layout()->invalidate();
    return m_leading->sizeHint().width() + m_grid->horizontalSpacing() + m_trailing->sizeHint().width();
}

// Finds the lowest level that fits by applying each to the real controls and measuring. For
// example, a width of 500 leaves 500 - 28 = 472; if level 0 needs 520 and level 1 needs 460, it
// stops at level 1 with one row. If level 3 still needs more than 472, the trailing group goes to
// the second row and the controls stay at level 3.
void ReaderToolbar::arrangeRows()
{
    // What one row needs at its most compact, for the pane to keep room for it.
    applyCompactness(maximumCompactness);
    const int oneRow = rowWidth() + kInsets.left() + kInsets.right();
    // A narrow pane gives up the buttons' texts, their padding and the swatches, in that
    // order; two rows only when even that does not fit.
    const int available = width() - kInsets.left() - kInsets.right();
    // The measurement above left the controls at level 3, so the search has to apply level 0
    // before it compares. With a width of 0 there is nothing to fit into, and the row stays at
    // level 0 on one line.
    int level = 0;
    applyCompactness(level);
    while (width() > 0 && level < maximumCompactness && rowWidth() > available)
        applyCompactness(++level);
    const bool twoRows = width() > 0 && rowWidth() > available;
    if (twoRows != m_twoRows || m_grid->indexOf(m_trailing) < 0) {
        m_twoRows = twoRows;
        // Taken out of its old cell first, so that the grid holds the group once. On the second
        // row it spans all three columns.
        m_grid->removeWidget(m_trailing);
        if (twoRows)
            m_grid->addWidget(m_trailing, 1, 0, 1, 3, Qt::AlignTrailing);
        else
            m_grid->addWidget(m_trailing, 0, 2);
        // A second row changes the height the toolbar needs, so the layout around it is told to
        // ask again.
        updateGeometry();
    }
    // Last: the pane may give the row another width at once (and so arrange it again).
    if (oneRow != m_oneRowWidth) {
        // Stored before the signal: if a receiver resizes the toolbar, resizeEvent() enters
        // arrangeRows() again, which then finds the value unchanged and does not signal once more.
        m_oneRowWidth = oneRow;
        emit oneRowWidthChanged();
    }
}

QSize ReaderToolbar::minimumSizeHint() const
{
    // The wider group counts, not the sum, because the groups can stand on two rows. With 260 and
    // 180 pixels the minimum is 260 + 28 = 288; a minimum from the sum would ask for room that two
    // rows do not need.
    const int widest = std::max(m_leading->sizeHint().width(), m_trailing->sizeHint().width());
    return { widest + kInsets.left() + kInsets.right(), QWidget::minimumSizeHint().height() };
}

void ReaderToolbar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // syncPopovers() opens nothing while the toolbar is hidden, so a popover whose flag was set in
    // that time is opened here.
    syncPopovers();
}

void ReaderToolbar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Before the popovers, because a new level or a second row can move the buttons they are
    // attached to.
    arrangeRows();
    if (m_typographyPopover && m_typographyPopover->isVisible())
        m_typographyPopover->reposition();
    if (m_tocPopover && m_tocPopover->isVisible())
        m_tocPopover->reposition();
}

void ReaderToolbar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(rect(), plimColor(0x000000, 0.18));
    // The capsule is painted here, behind the swatches, since a parent is painted before its
    // children. The row sits inside the leading group, so its position has to be mapped to the
    // toolbar's coordinates.
    if (m_swatchRow->isVisible()) {
        const QRectF capsule(m_swatchRow->mapTo(this, QPoint(0, 0)), m_swatchRow->size());
        painter.fillPath(PlimSquircle::capsule(capsule), PlimGlassTokens::surface1());
    }
}
