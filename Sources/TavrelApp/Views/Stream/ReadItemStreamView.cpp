/*
 * Builds the stream column: a header with search, sync and filter controls, above a stack that
 * shows either the item list or a placeholder. User actions are handed to the view model, and its
 * change signals come back to reloadItems and the sync functions, which bring the widgets into
 * line with it. The list's selection is therefore a copy of the view model's. Two flags, one for
 * selection changes made in code and one for the list taking focus, keep chooseRow from treating
 * such changes as the user's choice. The constructor creates the widgets first, then connects the
 * signals, and last runs the sync functions once for the starting state.
 */
#include "ReadItemStreamView.h"

#include "ItemStreamDelegate.h"
#include "ItemStreamModel.h"
#include "LumiformTheme.h"
#include "PlimGlassComponents.h"
#include "PlimSquircle.h"
#include "PlimSymbol.h"
#include "PlimTypography.h"
#include "ReadStudioViewModel.h"
#include "StudioContextMenu.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QContextMenuEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStackedWidget>
#include <QTimer>

#include <cmath>

// One stream filter: a capsule, filled with the accent while it is the chosen filter.
class StreamFilterPill : public QAbstractButton {
public:
    StreamFilterPill(StreamFilterMode mode, const QColor& accent, QWidget* parent)
        : QAbstractButton(parent), m_mode(mode), m_accent(accent)
    {
        setObjectName(QStringLiteral("filterPill_") + toString(mode));
        // A checkable button flips its own state on a click before it emits clicked, so the click
        // handler in buildHeader has to run syncFilters afterwards.
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    StreamFilterMode mode() const { return m_mode; }
    QSize sizeHint() const override
    {
        // Measured in the DemiBold face of the checked state, although unchecked text is painted
        // in Medium, so choosing a pill does not change its width. A text 30.2 wide gives
        // ceil(48.2) = 49.
        const QFontMetricsF metrics(plimFont(11, QFont::DemiBold));
        return QSizeF(std::ceil(metrics.horizontalAdvance(text()) + 18), std::ceil(metrics.height() + 7)).toSize();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        // The half-pixel inset keeps the smoothed edge of the capsule inside the widget, where it
        // is not clipped.
        const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(isChecked() ? m_accent : PlimGlassTokens::surface1());
        painter.drawPath(PlimSquircle::capsule(shape));
        if (hasFocus())
            PlimSquircle::focusRing(painter, shape, shape.height() / 2, plimColor(0xFFFFFF, 0.55));
        painter.setFont(plimFont(11, isChecked() ? QFont::DemiBold : QFont::Medium));
        // The chosen pill has the accent behind its text, so the text turns nearly opaque black:
        // int(0.88 * 255) is alpha 224.
        painter.setPen(isChecked() ? QColor(0, 0, 0, int(0.88 * 255)) : PlimGlassTokens::textSecondary());
        painter.drawText(shape, Qt::AlignCenter, text());
    }

private:
    StreamFilterMode m_mode;
    QColor m_accent;
};

// The header's sync button: the refresh symbol, or a turning arc while a sync runs.
class StreamSyncButton : public PlimGlassButton {
public:
    explicit StreamSyncButton(QWidget* parent) : PlimGlassButton(QString(), false, parent)
    {
        setObjectName(QStringLiteral("syncButton"));
        setSymbol(QStringLiteral("arrow.clockwise"));
        // One step of 30 degrees every 40 ms makes a full turn in 12 steps, about half a second.
        m_turn.setInterval(40);
        QObject::connect(&m_turn, &QTimer::timeout, this, [this] {
            // The modulo keeps the angle below 360: 330 + 30 wraps to 0.
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }
    // While a sync runs the button is disabled, so a second click cannot start another, and its
    // symbol is emptied to make room for the arc that paintEvent draws.
    void setSpinning(bool spinning)
    {
        m_spinning = spinning;
        setSymbol(spinning ? QString() : QStringLiteral("arrow.clockwise"));
        setEnabled(!spinning);
        // The timer runs only while the button can be seen. If a sync begins while it is hidden,
        // m_spinning remembers that and showEvent starts the turning.
        if (spinning && isVisible())
            m_turn.start();
        else
            m_turn.stop();
        update();
    }
    bool isSpinning() const { return m_spinning; }
    // Fixed, so that swapping the symbol for the arc does not move the rest of the search line.
    QSize sizeHint() const override { return QSize(34, 30); }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // The base class paints the button's surface first; the arc has to go on top of it.
        PlimGlassButton::paintEvent(event);
        if (!m_spinning)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        const QRectF box(QRectF(rect()).center() - QPointF(7, 7), QSizeF(14, 14));
        painter.setPen(QPen(PlimGlassTokens::borderSubtle(), 2));
        // A 2-pixel pen is centred on its path, so the circle is drawn 1 pixel inside the 14 by 14
        // box to keep the whole stroke within it.
        painter.drawEllipse(box.adjusted(1, 1, -1, -1));
        painter.setPen(QPen(PlimGlassTokens::textSecondary(), 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The minus sign makes
        // the growing angle turn clockwise: at m_angle 30 the arc starts at -480, which is -30
        // degrees, and spans 100 degrees.
        painter.drawArc(box.adjusted(1, 1, -1, -1), -m_angle * 16, 100 * 16);
    }
    void showEvent(QShowEvent* event) override
    {
        PlimGlassButton::showEvent(event);
        if (m_spinning)
            m_turn.start();
    }
    // Only the timer stops here; m_spinning stays as it is, so showEvent can carry on with a sync
    // that is still running.
    void hideEvent(QHideEvent* event) override
    {
        PlimGlassButton::hideEvent(event);
        m_turn.stop();
    }

private:
    QTimer m_turn;
    int m_angle = 0;
    bool m_spinning = false;
};

namespace {

// The glass search box: symbol, field and clear button on a rounded surface.
class StreamSearchBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        const QRectF shape = QRectF(rect());
        PlimSquircle::fill(painter, shape, 8, PlimGlassTokens::surface2());
        PlimSquircle::innerBorder(painter, shape, 8,
                                  hasFocusInside() ? PlimGlassTokens::borderStrong() : PlimGlassTokens::borderSubtle());
    }

private:
    // True when a widget within the box, such as the text field, has the focus. focusWidget() is
    // null when no widget of the application has it, and isAncestorOf() is false for the box
    // itself.
    bool hasFocusInside() const
    {
        const QWidget* focus = QApplication::focusWidget();
        return focus && isAncestorOf(focus);
    }
};

class HairlineDivider : public QWidget {
public:
    explicit HairlineDivider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), PlimGlassTokens::borderSubtle()); }
};

} // namespace

// --- list ------------------------------------------------------------------------------------

ItemStreamListView::ItemStreamListView(ItemStreamDelegate* delegate, QWidget* parent)
    : QListView(parent), m_delegate(delegate)
{
    setObjectName(QStringLiteral("itemStreamList"));
    // A view does not take ownership of its delegate; here the delegate is a child of the column.
    // The list also keeps its own pointer, because starRect asks the delegate where the star is.
    setItemDelegate(delegate);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Rows are laid out 200 at a time with the event loop running in between, so a long list does
    // not block the window while it is measured.
    setLayoutMode(QListView::Batched);
    setBatchSize(200);
    setFrameShape(QFrame::NoFrame);
    // Without tracking, move events arrive only while a button is held down, and hovering over a
    // row would go unnoticed.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover, true);
    // Makes the list emit customContextMenuRequested, which the column connects to
    // showContextMenu.
    setContextMenuPolicy(Qt::CustomContextMenu);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Rows may differ in height, so the view must ask for the size of each one instead of reusing
    // the first row's.
    setUniformItemSizes(false);
    setSpacing(0);
    setViewportMargins(0, 5, 0, 5);
    plimGlassScrollArea(this);
}

// The star's area in viewport coordinates, the same ones mouse events on the list use, so the
// handlers below can compare positions directly. The delegate is told whether the row has an
// excerpt. An invalid index gives an empty rectangle, which contains no point.
QRect ItemStreamListView::starRect(const QModelIndex& index) const
{
    if (!index.isValid())
        return {};
    return m_delegate->starHitRect(visualRect(index), !index.data(ItemStreamModel::ExcerptRole).toString().isEmpty());
}

void ItemStreamListView::focusInEvent(QFocusEvent* event)
{
    // A list without a current row makes its first row current when focus arrives by the
    // keyboard or the window's activation; that would open (and mark read) an item nobody
    // chose.
    const QScopedValueRollback guard(m_takingFocus, true);
    // The base class changes the current row inside this call, so currentRowChanged reaches
    // chooseRow while the guard is still set and is ignored there.
    QListView::focusInEvent(event);
    // Sent after the base class has made its choice: syncSelectionFromViewModel then puts the view
    // model's selection back, or clears the list's when nothing is chosen.
    emit focusTaken();
}

void ItemStreamListView::mousePressEvent(QMouseEvent* event)
{
    // Only the primary button chooses a row; the secondary one opens the row's menu
    // (a context-menu event of its own) and leaves the selection and the item alone.
    if (event->button() != Qt::LeftButton) {
        // Accepting the event keeps it from travelling on to the parent widget.
        event->accept();
        return;
    }
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid() && starRect(index).contains(event->position().toPoint())) {
        // The base class does not see a press on the star, so the row is neither selected nor
        // reported as pressed. The index is persistent because rows may be inserted or removed
        // before the button is released; if this row is removed, it becomes invalid and the
        // release toggles nothing.
        m_starPress = index;
        event->accept();
        return;
    }
    // Forgets a star press whose release never arrived, so that the release of this press is not
    // taken for it.
    m_starPress = QPersistentModelIndex();
    QListView::mousePressEvent(event);
}

void ItemStreamListView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    if (m_starPress.isValid()) {
        const QModelIndex pressed = m_starPress;
        // Cleared before the signal goes out, because toggling the star can reload the rows while
        // the signal is still being handled.
        m_starPress = QPersistentModelIndex();
        // Works like a button: the star toggles only if the release is on the star of the row that
        // was pressed, so dragging away cancels it.
        if (indexAt(event->position().toPoint()) == pressed && starRect(pressed).contains(event->position().toPoint()))
            emit starClicked(pressed);
        event->accept();
        return;
    }
    QListView::mouseReleaseEvent(event);
}

void ItemStreamListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    // Qt replaces the second press of a fast pair with a double-click event, so the order is
    // press, release, double click, release. Handing the double click on as a press lets the last
    // release toggle the star a second time.
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && starRect(index).contains(event->position().toPoint())) {
        // A quick second click on the star is a second toggle, not a double click.
        mousePressEvent(event);
        return;
    }
    QListView::mouseDoubleClickEvent(event);
}

// --- column -------------------------------------------------------------------------------

ReadItemStreamView::ReadItemStreamView(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_accent(accent)
{
    setObjectName(QStringLiteral("ReadItemStreamView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildHeader();
    // buildHeader parents the header to the column but adds it to no layout, so it is fetched by
    // its object name. The name here and the one set there must stay the same, or addWidget gets a
    // null pointer.
    column->addWidget(findChild<QWidget*>(QStringLiteral("streamHeader")));
    column->addWidget(new HairlineDivider(this));

    m_model = new ItemStreamModel(this);
    m_delegate = new ItemStreamDelegate(accent, this);
    m_list = new ItemStreamListView(m_delegate, this);
    m_list->setModel(m_model);
    // Must exist before buildPlaceholder runs, which uses it as the placeholder's parent.
    m_stack = new QStackedWidget(this);
    m_stack->addWidget(m_list);
    buildPlaceholder();
    m_stack->addWidget(m_placeholder);
    column->addWidget(m_stack, 1);

    // The click only asks the view model to toggle; the row shows its new star once reloadItems
    // has fed the changed item to the model.
    connect(m_list, &ItemStreamListView::starClicked, this,
            [this](const QModelIndex& index) { m_viewModel.toggleStar(index.data(ItemStreamModel::IdRole).toUuid()); });
    // Both signals are needed. Arrow keys change the current row without a press, and a press on
    // the row that is already current does not change it. When one click sends both, chooseRow
    // drops the second because the item is already selected.
    connect(m_list, &QAbstractItemView::pressed, this, &ReadItemStreamView::chooseRow);
    // setModel has to come first: it creates the selection model that is connected here, and
    // setting another model would replace it and lose this connection.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { chooseRow(current); });
    connect(m_list, &QWidget::customContextMenuRequested, this, &ReadItemStreamView::showContextMenu);
    connect(m_list, &ItemStreamListView::focusTaken, this, &ReadItemStreamView::syncSelectionFromViewModel);

    ReadStudioViewModel* vm = &m_viewModel;
    // Looping over a braced list works only while these signals share one signature; a signal with
    // different parameters needs its own connect.
    for (auto signal : { &ReadStudioViewModel::itemsChanged, &ReadStudioViewModel::feedsChanged,
                         &ReadStudioViewModel::annotationsChanged, &ReadStudioViewModel::sidebarSelectionChanged,
                         &ReadStudioViewModel::streamFilterChanged, &ReadStudioViewModel::searchQueryChanged })
        connect(vm, signal, this, &ReadItemStreamView::reloadItems);
    connect(vm, &ReadStudioViewModel::listedItemsChanged, this, &ReadItemStreamView::reloadItems);
    connect(vm, &ReadStudioViewModel::isLoadedChanged, this, &ReadItemStreamView::updatePlaceholder);
    // The rows hold finished texts in the old language, so changing the labels is not enough: the
    // rows have to be made again too.
    connect(vm, &ReadStudioViewModel::languageChanged, this, [this] {
        retranslate();
        reloadItems();
    });
    connect(vm, &ReadStudioViewModel::selectedItemIDChanged, this, &ReadItemStreamView::syncSelectionFromViewModel);
    // This signal also leads to reloadItems above. Slots run in the order they were connected, so
    // the rows are renewed before the field and its clear button.
    connect(vm, &ReadStudioViewModel::searchQueryChanged, this, &ReadItemStreamView::syncSearchField);
    connect(vm, &ReadStudioViewModel::streamFilterChanged, this, &ReadItemStreamView::syncFilters);
    connect(vm, &ReadStudioViewModel::isSyncingFeedsChanged, this, &ReadItemStreamView::syncBusy);

    // Ages ("5m") move on by themselves.
    m_ageTimer = new QTimer(this);
    // One minute is the smallest step an age shows, so a text is late by at most about a minute: a
    // row at 4 min 50 s on one tick reads "4m" and changes to "5m" on the next, at 5 min 50 s.
    m_ageTimer->setInterval(60'000);
    connect(m_ageTimer, &QTimer::timeout, this, [this] {
        m_model->refreshRelativeDates(m_viewModel.language(), QDateTime::currentDateTimeUtc());
    });
    m_ageTimer->start();

    // Signals report only later changes, so the present state is fetched once here. The header and
    // the placeholder must be built by now, since these calls write into their widgets.
    retranslate();
    syncSearchField();
    syncFilters();
    syncBusy();
    reloadItems();
}

ReadItemStreamView::~ReadItemStreamView() = default;

// Creates the header's widgets and connects them, but gives them no texts: the placeholder text,
// tooltips and pill titles are set in retranslate, which runs again whenever the language changes.
void ReadItemStreamView::buildHeader()
{
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("streamHeader"));
    auto* lines = new QVBoxLayout(header);
    lines->setContentsMargins(10, 10, 10, 10);
    lines->setSpacing(8);

    auto* searchLine = new QHBoxLayout;
    searchLine->setSpacing(6);
    m_searchBox = new StreamSearchBox(header);
    m_searchBox->setObjectName(QStringLiteral("searchBox"));
    auto* box = new QHBoxLayout(m_searchBox);
    box->setContentsMargins(9, 6, 9, 6);
    box->setSpacing(6);
    box->addWidget(new PlimSymbolView(QStringLiteral("magnifyingglass"), 11.5, PlimGlassTokens::textMuted(), m_searchBox));
    m_search = new QLineEdit(m_searchBox);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setFrame(false);
    m_search->setFont(plimFont(12));
    // The search box draws its own border for focus, so the system's ring around the field is
    // turned off.
    m_search->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The field has no background or frame of its own, so the surface painted by the search box
    // shows through; only the text colours come from the palette.
    QPalette palette = m_search->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, PlimGlassTokens::textPrimary());
    palette.setColor(QPalette::PlaceholderText, PlimGlassTokens::textMuted());
    m_search->setPalette(palette);
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
    box->addWidget(m_search, 1);
    m_clearSearch = new PlimSymbolButton(QStringLiteral("xmark.circle.fill"), 11, PlimGlassTokens::textMuted(),
                                         QString(), m_searchBox);
    m_clearSearch->setObjectName(QStringLiteral("clearSearchButton"));
    box->addWidget(m_clearSearch);
    searchLine->addWidget(m_searchBox, 1);
    m_syncButton = new StreamSyncButton(header);
    searchLine->addWidget(m_syncButton);
    lines->addLayout(searchLine);

    auto* filterLine = new QHBoxLayout;
    filterLine->setSpacing(5);
    for (StreamFilterMode mode : allStreamFilterModes()) {
        auto* pill = new StreamFilterPill(mode, m_accent, header);
        m_pills << pill;
        filterLine->addWidget(pill);
        // The mode is captured by value because the loop variable is gone by the time the pill is
        // clicked.
        connect(pill, &QAbstractButton::clicked, this, [this, mode] {
            m_viewModel.setStreamFilter(mode);
            // Needed even when the filter stays the same: clicking the chosen pill has just
            // unchecked it, and if the view model sees no change, no signal would check it again.
            syncFilters();
        });
    }
    filterLine->addStretch(1);
    m_markVisible = new PlimSymbolButton(QStringLiteral("checkmark.circle"), 12, PlimGlassTokens::textSecondary(),
                                         QString(), header);
    m_markVisible->setObjectName(QStringLiteral("markVisibleReadButton"));
    filterLine->addWidget(m_markVisible);
    lines->addLayout(filterLine);

    // textEdited is sent only for the user's typing, not for setText, so the text written by
    // syncSearchField does not come back here as a new query.
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString& text) { m_viewModel.setSearchQuery(text); });
    // Only the query is cleared here; the field empties when searchQueryChanged reaches
    // syncSearchField.
    connect(m_clearSearch, &QAbstractButton::clicked, this, [this] { m_viewModel.setSearchQuery(QString()); });
    connect(m_syncButton, &QAbstractButton::clicked, this, &ReadItemStreamView::startSync);
    connect(m_markVisible, &QAbstractButton::clicked, this, [this] { m_viewModel.markVisibleItemsRead(); });
}

void ReadItemStreamView::buildPlaceholder()
{
    m_placeholder = new QWidget(m_stack);
    m_placeholder->setObjectName(QStringLiteral("emptyStreamPlaceholder"));
    auto* stack = new QVBoxLayout(m_placeholder);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    // This stretch and the one at the end share the spare height, which centres the content
    // vertically.
    stack->addStretch(1);
    stack->addWidget(new PlimSymbolView(QStringLiteral("tray"), 28, PlimGlassTokens::textMuted(), m_placeholder), 0,
                     Qt::AlignHCenter);
    m_placeholderTitle = plimLabel(QString(), plimFont(PlimTextStyle::headline), PlimGlassTokens::textSecondary(),
                                   m_placeholder);
    m_placeholderTitle->setObjectName(QStringLiteral("emptyStreamPlaceholderTitle"));
    m_placeholderTitle->setAlignment(Qt::AlignCenter);
    m_placeholderTitle->setWordWrap(true);
    stack->addWidget(m_placeholderTitle);
    m_placeholderHint = plimLabel(QString(), plimFont(PlimTextStyle::caption), PlimGlassTokens::textMuted(),
                                  m_placeholder);
    m_placeholderHint->setAlignment(Qt::AlignCenter);
    m_placeholderHint->setWordWrap(true);
    m_placeholderHint->setContentsMargins(20, 0, 20, 0);
    stack->addWidget(m_placeholderHint);
    // A failed subscription says why it shows nothing.
    m_placeholderFeedError = plimLabel(QString(), plimFont(PlimTextStyle::caption), PlimGlassTokens::warning(),
                                       m_placeholder);
    m_placeholderFeedError->setObjectName(QStringLiteral("placeholderFeedError"));
    // Shows the status text character by character, so anything in it that looks like markup is
    // not interpreted.
    m_placeholderFeedError->setTextFormat(Qt::PlainText);
    m_placeholderFeedError->setAlignment(Qt::AlignCenter);
    m_placeholderFeedError->setWordWrap(true);
    m_placeholderFeedError->setContentsMargins(20, 0, 20, 0);
    // Lets the user select the message and copy it.
    m_placeholderFeedError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Stays hidden until syncFeedError has a text to show.
    m_placeholderFeedError->hide();
    stack->addWidget(m_placeholderFeedError);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_placeholderSync = new PlimGlassButton(QString(), false, m_placeholder);
    m_placeholderSync->setObjectName(QStringLiteral("placeholderSyncButton"));
    m_placeholderSave = new PlimPrimaryButton(QString(), m_placeholder);
    m_placeholderSave->setObjectName(QStringLiteral("placeholderSaveURLButton"));
    buttons->addWidget(m_placeholderSync);
    buttons->addWidget(m_placeholderSave);
    buttons->addStretch(1);
    stack->addLayout(buttons);
    stack->addStretch(1);
    connect(m_placeholderSync, &QAbstractButton::clicked, this, &ReadItemStreamView::startSync);
    connect(m_placeholderSave, &QAbstractButton::clicked, this, [this] { m_viewModel.setShowSaveURLSheet(true); });
}

void ReadItemStreamView::retranslate()
{
    const auto t = [this](const char* en, const char* tr) {
        // The literals contain characters outside ASCII, such as "…" and "ş", so they must be
        // decoded as UTF-8.
        return m_viewModel.t(QString::fromUtf8(en), QString::fromUtf8(tr));
    };
    m_search->setPlaceholderText(t("Search title, author, tag…", "Başlık, yazar, etiket ara…"));
    // Written the way the platform writes it, such as Ctrl+R. It is only part of the tooltip; the
    // key is not bound here.
    const QString shortcut = QKeySequence(Qt::CTRL | Qt::Key_R).toString(QKeySequence::NativeText);
    m_syncButton->setToolTip(plimToolTip(t("Sync All Feeds", "Tüm Beslemeleri Yenile") + QStringLiteral(" (")
                                         + shortcut + u')'));
    m_syncButton->setAccessibleName(t("Sync All Feeds", "Tüm Beslemeleri Yenile"));
    m_clearSearch->setToolTip(plimToolTip(t("Clear Search", "Aramayı Temizle")));
    m_clearSearch->setAccessibleName(t("Clear Search", "Aramayı Temizle"));
    m_markVisible->setToolTip(plimToolTip(t("Mark visible items as read", "Görünenleri okundu işaretle")));
    m_markVisible->setAccessibleName(t("Mark visible items as read", "Görünenleri okundu işaretle"));
    for (StreamFilterPill* pill : std::as_const(m_pills)) {
        pill->setText(localizedTitle(pill->mode(), m_viewModel.language()));
        // A pill's width follows its title, so the layout is asked to measure it again.
        pill->updateGeometry();
    }
    m_placeholderHint->setText(t("Sync your RSS feeds, save a web URL offline, or import an EPUB/CBZ book.",
                                 "RSS beslemelerinizi yenileyin, bir web sayfasını çevrimdışı kaydedin veya EPUB/CBZ aktarın."));
    m_placeholderSync->setText(t("Sync Feeds", "Yenile"));
    m_placeholderSave->setText(t("Save URL", "URL Kaydet"));
    m_placeholderSync->updateGeometry();
    m_placeholderSave->updateGeometry();
    // The title depends on whether the library is loaded as well as on the language, so it is set
    // there.
    updatePlaceholder();
}

void ReadItemStreamView::updatePlaceholder()
{
    // While the library loads an empty stream is not "nothing here": it says it is loading,
    // without the ways to fill it.
    const bool loading = !m_viewModel.isLoaded();
    m_placeholderTitle->setText(loading ? m_viewModel.t(QStringLiteral("Loading the library…"),
                                                        QStringLiteral("Kütüphane yükleniyor…"))
                                        : m_viewModel.t(QStringLiteral("Nothing here yet"),
                                                        QStringLiteral("Burada henüz içerik yok")));
    m_placeholderHint->setVisible(!loading);
    m_placeholderSync->setVisible(!loading);
    m_placeholderSave->setVisible(!loading);
}

void ReadItemStreamView::reloadItems()
{
    // The list is read afresh from the view model on each call, so any signal may lead here, in
    // any order and more than once.
    const QList<ReadingItem> items = m_viewModel.filteredItems();
    {
        // Rows going away move the list's current row; that is not the user choosing one.
        const QScopedValueRollback guard(m_applyingSelection, true);
        // Language, time and feed formats go in together because the row texts are made from them;
        // a format learned in a sync reaches the badges this way.
        m_model->setItems(items, m_viewModel.language(), QDateTime::currentDateTimeUtc(),
                          ItemStreamModel::feedFormats(m_viewModel.feeds()));
    }
    // Decides the page to show: with no rows the placeholder takes the list's place, and marking
    // the visible items as read has nothing to act on.
    const bool empty = m_model->rowCount() == 0;
    m_stack->setCurrentWidget(empty ? m_placeholder : static_cast<QWidget*>(m_list));
    m_markVisible->setVisible(!empty);
    syncFeedError();
    // Comes after setItems because it looks the selected item up among the new rows. It sets its
    // own guard, as the one above has ended by now.
    syncSelectionFromViewModel();
}

// Shows the status text of the selected feed. With no feed selected, or no text for it, the label
// is hidden and takes up no room. It sits on the placeholder page, so it is seen only while the
// stream is empty.
void ReadItemStreamView::syncFeedError()
{
    const auto feed = m_viewModel.selectedFeed();
    const QString text = feed ? m_viewModel.feedStatusText(*feed) : QString();
    m_placeholderFeedError->setText(text);
    m_placeholderFeedError->setVisible(!text.isEmpty());
}

void ReadItemStreamView::syncSelectionFromViewModel()
{
    const auto& id = m_viewModel.selectedItemID();
    // An item that the filter or the search leaves out has no row and gives -1. The list's
    // selection is then cleared, but the view model keeps its choice, so the row is selected again
    // when it returns.
    const int row = id ? m_model->rowOf(*id) : -1;
    const QModelIndex current = m_list->selectionModel()->currentIndex();
    // Returning early also skips scrollTo, so a reload does not pull the list back to the selected
    // row while the user is reading further down. Both tests matter, since a row can be current
    // without being selected.
    if (row >= 0 && current.row() == row && m_list->selectionModel()->isSelected(current))
        return;
    const QScopedValueRollback guard(m_applyingSelection, true);
    if (row >= 0) {
        const QModelIndex index = m_model->index(row);
        m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        m_list->scrollTo(index);
    } else {
        // clear() drops the current row as well as the selection; clearSelection() would leave the
        // current row behind.
        m_list->selectionModel()->clear();
    }
}

// The one place where a row the user picked becomes the view model's selection. It ignores changes
// made by reloadItems or syncSelectionFromViewModel, the row the list picks when it takes focus,
// and the invalid index sent when the current row goes away.
void ReadItemStreamView::chooseRow(const QModelIndex& index)
{
    if (m_applyingSelection || m_list->isTakingFocus() || !index.isValid())
        return;
    const QUuid id = index.data(ItemStreamModel::IdRole).toUuid();
    // A row that is already the selection is not selected again (which would write again).
    if (m_viewModel.selectedItemID() == id)
        return;
    m_viewModel.selectItem(id);
}

void ReadItemStreamView::syncSearchField()
{
    // setText would move the cursor to the end. When the user types an "r" into the middle of
    // "cat", the query becomes "cart" and the signal comes back here with equal texts, so the
    // cursor stays where it is.
    if (m_search->text() != m_viewModel.searchQuery())
        m_search->setText(m_viewModel.searchQuery());
    m_clearSearch->setVisible(!m_viewModel.searchQuery().isEmpty());
}

void ReadItemStreamView::syncFilters()
{
    // The pills belong to no exclusive group, so this loop is what leaves just the chosen one
    // checked. setChecked does not emit clicked, so the filter is not set again.
    for (StreamFilterPill* pill : std::as_const(m_pills))
        pill->setChecked(pill->mode() == m_viewModel.streamFilter());
}

void ReadItemStreamView::syncBusy()
{
    m_syncButton->setSpinning(m_viewModel.isSyncingFeeds());
}

void ReadItemStreamView::startSync()
{
    // The view model answers at once while a sync runs, and reports the outcome in its toast.
    m_viewModel.refreshAllFeeds(false);
}

// Builds the menu for one item, or returns null if the item no longer has a row. Showing it and
// deleting it after use are left to the caller.
QMenu* ReadItemStreamView::createContextMenu(const QUuid& itemID, QWidget* parent)
{
    const int row = m_model->rowOf(itemID);
    if (row < 0)
        return nullptr;
    // A reference into the model's rows, good only until the list changes. The actions run later,
    // so they capture the item's id instead.
    const ItemStreamRow& item = m_model->rowAt(row);
    const auto t = [this](const char* en, const char* tr) {
        return m_viewModel.t(QString::fromUtf8(en), QString::fromUtf8(tr));
    };
    auto* menu = new QMenu(parent);
    studioStyleContextMenu(menu);
    menu->setObjectName(QStringLiteral("itemContextMenu"));
    // Becomes null when the column is destroyed; the entries test it first, because their actions
    // use a plain this.
    QPointer<ReadItemStreamView> self(this);
    const auto add = [&](const char* name, const QString& text, std::function<void()> action) {
        QAction* entry = menu->addAction(text);
        entry->setObjectName(QString::fromLatin1(name));
        connect(entry, &QAction::triggered, this, [self, action = std::move(action)] {
            if (self)
                action();
        });
        return entry;
    };
    add("markReadAction", item.isRead ? t("Mark as Unread", "Okunmadı İşaretle") : t("Mark as Read", "Okundu İşaretle"),
        [this, itemID] { m_viewModel.toggleRead(itemID); });
    add("starAction", item.isStarred ? t("Remove Star", "Yıldızı Kaldır") : t("Add Star", "Yıldızla"),
        [this, itemID] { m_viewModel.toggleStar(itemID); });
    add("readAloudAction", t("Read Aloud", "Sesli Oku"), [this, itemID] {
        // playSelectedItemAloud takes no item, so this one has to be selected first.
        m_viewModel.selectItem(itemID);
        m_viewModel.playSelectedItemAloud();
    });
    // Links open outside only when they are web addresses; others have no entry at all.
    if (!ItemStreamModel::openableURL(item).isEmpty()) {
        add("openInBrowserAction", t("Open Original in Browser", "Tarayıcıda Aç"),
            [this, itemID] { m_viewModel.openItemInBrowser(itemID); });
    }
    menu->addSeparator();
    add("deleteAction", t("Delete from Library", "Kütüphaneden Sil"), [this, itemID] { requestDelete(itemID); });
    return menu;
}

void ReadItemStreamView::showContextMenu(const QPoint& position)
{
    // For a scroll area the position is given in viewport coordinates, which indexAt expects; this
    // is also why the viewport, not the list, maps it to the screen below.
    const QModelIndex index = m_list->indexAt(position);
    if (!index.isValid())
        return;
    QMenu* menu = createContextMenu(index.data(ItemStreamModel::IdRole).toUuid(), this);
    if (!menu)
        return;
    // popup() returns at once, so the menu has to delete itself when it closes; otherwise each one
    // would live on as a child of the column.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(m_list->viewport()->mapToGlobal(position));
}

void ReadItemStreamView::requestDelete(const QUuid& itemID)
{
    // The item may have left the list while its menu was open; then there is nothing to delete.
    const int row = m_model->rowOf(itemID);
    if (row < 0)
        return;
    const ItemStreamRow& item = m_model->rowAt(row);
    const auto highlights = std::count_if(m_viewModel.annotations().cbegin(), m_viewModel.annotations().cend(),
                                          [&](const ReadingAnnotation& annotation) { return annotation.itemID == itemID; });
    if (highlights == 0 && !item.hasBookFiles) {
        // Nothing that cannot be brought back is lost here, so no question is asked. The item
        // reference may be stale after this call, so the function returns straight away.
        m_viewModel.deleteItem(itemID);
        return;
    }
    // Highlights and unpacked book files cannot be brought back: ask first.
    if (m_confirmation)
        m_confirmation->close();
    const auto t = [this](const QString& en, const QString& tr) { return m_viewModel.t(en, tr); };
    // Names only what will be lost. An item with 3 highlights and book files gives two lines: "3
    // highlights will be deleted with it." and "Its imported book files will be removed."
    QString detail;
    if (highlights > 0)
        detail = t(QString::number(highlights) + QStringLiteral(" highlights will be deleted with it."),
                   QString::number(highlights) + QStringLiteral(" vurgu da silinecek."));
    if (item.hasBookFiles)
        detail += (detail.isEmpty() ? QString() : QStringLiteral("\n"))
            + t(QStringLiteral("Its imported book files will be removed."),
                QStringLiteral("İçe aktarılan kitap dosyaları kaldırılacak."));
    auto* box = new QMessageBox(QMessageBox::Warning,
                                t(QStringLiteral("Delete from Library"), QStringLiteral("Kütüphaneden Sil")),
                                t(QStringLiteral("Delete “") + item.title + QStringLiteral("”?"),
                                  QStringLiteral("“") + item.title + QStringLiteral("” silinsin mi?")),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("deleteItemConfirmation"));
    // The title is part of the question, so tags inside it must appear as plain characters instead
    // of formatting the text.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(detail);
    QPushButton* remove = box->addButton(t(QStringLiteral("Delete"), QStringLiteral("Sil")), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("confirmDeleteButton"));
    QPushButton* cancel = box->addButton(t(QStringLiteral("Cancel"), QStringLiteral("Vazgeç")), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelDeleteButton"));
    // Return and Escape both lead to Cancel, so deleting takes a deliberate choice of the other
    // button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // open() does not wait for an answer, so the deletion happens here, and only for the Delete
    // button. The id is captured because the row may have moved or gone by then.
    connect(box, &QMessageBox::buttonClicked, this, [this, itemID, remove](QAbstractButton* button) {
        if (button == remove)
            m_viewModel.deleteItem(itemID);
    });
    // The comparison matters when a newer question has replaced this one: an older box that
    // finishes late must not clear the pointer to the new box.
    connect(box, &QDialog::finished, this, [this, box] {
        if (m_confirmation == box)
            m_confirmation.clear();
    });
    m_confirmation = box;
    box->open();
}

void ReadItemStreamView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // A thin dark veil over whatever lies behind the column. 0.1 * 255 is 25.5, which lround takes
    // up to alpha 26 where a plain cast would give 25.
    painter.fillRect(rect(), QColor(0, 0, 0, int(std::lround(0.1 * 255))));
}
