#include "MainReadStudioView.h"

#include "AddFeedSheetView.h"
#include "BookImportProgressView.h"
#include "LumiformTheme.h"
#include "PlimAppVersion.h"
#include "PlimCreditsHeaderPill.h"
#include "PlimGlassComponents.h"
#include "PlimTypography.h"
#include "PlimUnifiedTitlebar.h"
#include "PlimVersionAndLogsView.h"
#include "ReadItemStreamView.h"
#include "ReadSettingsView.h"
#include "ReadSidebarView.h"
#include "ReadStudioViewModel.h"
#include "ReaderPaneView.h"
#include "SaveWebURLSheetView.h"
#include "StudioSheetHost.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QResizeEvent>
#include <QMimeData>
#include <QMoveEvent>
#include <QPainter>
#include <QScreen>
#include <QSplitter>
#include <QSplitterHandle>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

const QString addFeedKey = QStringLiteral("addFeed");
const QString saveURLKey = QStringLiteral("saveURL");
const QString settingsKey = QStringLiteral("settings");

// "(Ctrl+R)": the shortcut as this desktop writes it.
QString shortcutHint(const QKeySequence& sequence)
{
    return QStringLiteral(" (") + sequence.toString(QKeySequence::NativeText) + u')';
}

bool carriesLocalFile(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return false;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            return true;
    return false;
}

// The columns' dividers: a one-pixel line painted in the glass border colour. Drawn here,
// not through a style sheet: a style sheet on the splitter would restyle every field and
// list inside the columns as well (its text colours and transparent backgrounds lost).
class ColumnHandle : public QSplitterHandle {
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(255, 255, 255, 36)); }
};

class ColumnSplitter : public QSplitter {
public:
    using QSplitter::QSplitter;

protected:
    QSplitterHandle* createHandle() override { return new ColumnHandle(orientation(), this); }
};

// The header's subtitle: as wide as its text where the header has room, and on a narrow
// screen shortened with an ellipsis (the whole text in its tooltip) rather than holding the
// window wider than the screen.
class HeaderSubtitle : public QLabel {
public:
    explicit HeaderSubtitle(QWidget* parent) : QLabel(parent) {}

    // The whole text at once; shortened, where it must be, once the header has laid out
    // for it.
    void setFullText(const QString& text)
    {
        m_full = text;
        setText(text);
        setToolTip(QString());
        updateGeometry();
        QMetaObject::invokeMethod(this, [this] { fold(); }, Qt::QueuedConnection);
    }

    QSize sizeHint() const override
    {
        const QMargins margins = contentsMargins();
        return { fontMetrics().horizontalAdvance(m_full) + margins.left() + margins.right() + 2 * margin() + 1,
                 QLabel::sizeHint().height() };
    }
    QSize minimumSizeHint() const override { return { 0, QLabel::minimumSizeHint().height() }; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        fold();
    }

private:
    // The program's own short text in either language: Qt's elision is all it needs (the
    // kit's one-line fit is for texts from outside, which can be megabytes).
    void fold()
    {
        const QString shown = fontMetrics().elidedText(m_full, Qt::ElideRight, contentsRect().width());
        if (shown != text())
            setText(shown);
        setToolTip(shown == m_full ? QString() : plimToolTip(m_full));
    }

    QString m_full;
};

class HeaderDivider : public QWidget {
public:
    explicit HeaderDivider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), PlimGlassTokens::borderSubtle()); }
};

} // namespace

MainReadStudioView::MainReadStudioView(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_accent(accent)
{
    setObjectName(QStringLiteral("MainReadStudioView"));
    setAcceptDrops(true);
    if (parent)
        parent->installEventFilter(this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("studioContent"));
    outer->addWidget(m_content);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(new HeaderDivider(m_content));

    m_splitter = new ColumnSplitter(Qt::Horizontal, m_content);
    m_splitter->setObjectName(QStringLiteral("studioColumns"));
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setHandleWidth(1);
    m_sidebar = new ReadSidebarView(m_viewModel, m_accent, m_splitter);
    m_sidebar->setMaximumWidth(280);
    connect(m_sidebar, &ReadSidebarView::idealWidthChanged, this, &MainReadStudioView::fitSidebar);
    m_stream = new ReadItemStreamView(m_viewModel, m_accent, m_splitter);
    m_stream->setMinimumWidth(streamMinimumWidth);
    m_stream->setMaximumWidth(390);
    m_reader = new ReaderPaneView(m_viewModel, m_accent, m_splitter);
    m_reader->setMinimumWidth(readerMinimumWidth);
    m_splitter->addWidget(m_sidebar);
    m_splitter->addWidget(m_stream);
    m_splitter->addWidget(m_reader);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 0);
    m_splitter->setStretchFactor(2, 1);
    column->addWidget(m_splitter, 1);

    m_sheets = new StudioSheetHost(this);
    connect(m_sheets, &StudioSheetHost::presentingChanged, this, [this](bool presenting) {
        // What is under an open sheet cannot be used, by mouse or keyboard.
        m_content->setEnabled(!presenting);
        if (presenting)
            m_toast->raise();
    });

    m_toast = new PlimToastBanner(QString(), false, this);
    m_toast->setObjectName(QStringLiteral("studioToast"));
    m_toast->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    auto* toastOpacity = new QGraphicsOpacityEffect(m_toast);
    toastOpacity->setOpacity(0);
    m_toast->setGraphicsEffect(toastOpacity);
    m_toast->hide();
    m_toastAnimation = new QVariantAnimation(this);
    m_toastAnimation->setDuration(200);
    m_toastAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_toastAnimation, &QVariantAnimation::valueChanged, this, [this, toastOpacity](const QVariant& value) {
        m_toastProgress = value.toReal();
        toastOpacity->setOpacity(m_toastProgress);
        placeToast();
    });
    connect(m_toastAnimation, &QVariantAnimation::finished, this, [this] {
        if (m_viewModel.toastMessageText().isEmpty())
            m_toast->hide();
    });

    connect(&m_viewModel, &ReadStudioViewModel::languageChanged, this, &MainReadStudioView::retranslate);
    connect(&m_viewModel, &ReadStudioViewModel::isSyncingFeedsChanged, this, &MainReadStudioView::updateSyncButton);
    connect(&m_viewModel, &ReadStudioViewModel::sidebarSelectionChanged, this, &MainReadStudioView::updateStreamColumn);
    connect(m_reader, &ReaderPaneView::requiredWidthChanged, this, &MainReadStudioView::fitColumns);
    connect(&m_viewModel, &ReadStudioViewModel::showAddFeedSheetChanged, this, &MainReadStudioView::syncSheets);
    connect(&m_viewModel, &ReadStudioViewModel::showSaveURLSheetChanged, this, &MainReadStudioView::syncSheets);
    connect(&m_viewModel, &ReadStudioViewModel::showSettingsSheetChanged, this, &MainReadStudioView::syncSheets);
    connect(&m_viewModel, &ReadStudioViewModel::pendingConfirmationChanged, this, &MainReadStudioView::presentPendingRequest);
    connect(&m_viewModel, &ReadStudioViewModel::toastMessageChanged, this, &MainReadStudioView::updateToast);
    connect(&m_viewModel, &ReadStudioViewModel::toastIsErrorChanged, this, &MainReadStudioView::updateToast);

    retranslate();
    updateStreamColumn();
    presentPendingRequest();
    syncSheets();
    updateToast();
}

const QList<PlimReleaseLogRecord>& MainReadStudioView::defaultReleaseRecords()
{
    static const QList<PlimReleaseLogRecord> records = [] {
        PlimReleaseLogRecord record;
        record.timestamp = QStringLiteral("2026-11-22T14:00:00Z");
        record.app = QStringLiteral("Tavrel");
        record.fromVersion = QStringLiteral("0.0.0");
        record.toVersion = QStringLiteral("1.0.0");
        record.fromBuild = 0;
        record.toBuild = 100;
        record.bumpKind = QStringLiteral("major");
        record.section = QStringLiteral("Added");
        record.summary = QStringLiteral("Initial production release of Tavrel for macOS (Lumiform Deep Amber Glass).");
        record.details = {
            QStringLiteral("Feed engine: RSS 2.0, Atom 1.0 and JSON Feed 1.1 parsing, OPML 2.0 import and export, "
                           "concurrent background synchronisation."),
            QStringLiteral("Offline Read-Later HTML readability extractor stripping scripts/nav/ads/cookie banners with "
                           "structured typography blocks and WPM reading time."),
            QStringLiteral("Native EPUB (container.xml, OPF manifest/spine/metadata/cover, NAV/NCX TOC, XHTML chapters) and "
                           "CBZ comic/manga archive reader with progress tracking."),
            QStringLiteral("Four-colour highlights and margin notes store with Markdown export carrying YAML front matter "
                           "for note-taking applications."),
            QStringLiteral("AVSpeechSynthesizer Audio Read-Aloud (0.75×–2.0×, TR/EN voices, live progress + "
                           "PlimLiveActivityTile) and PlimAIClient local Ollama/BYO-Key summaries & Q&A."),
            QStringLiteral("3-pane Deep Amber Glass Studio with 4 reading themes, Menu Bar popover, tavrel:// URL scheme, "
                           "and PlimSuiteCommandBus (.tavrelSaveURL) integration."),
        };
        return QList<PlimReleaseLogRecord> { record };
    }();
    return records;
}

QWidget* MainReadStudioView::buildHeader()
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("studioHeaderRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    auto* left = new QHBoxLayout;
    left->setSpacing(10);
    left->addWidget(new PlimBrandMark(24, PlimBrandMarkStyle::currentApp(), row), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    m_titleRow = new QHBoxLayout;
    m_titleRow->setSpacing(8);
    // The product name is the same in every language.
    QLabel* title = plimLabel(QStringLiteral("Tavrel"), plimFont(16, QFont::Bold), PlimGlassTokens::textPrimary(), row);
    title->setObjectName(QStringLiteral("studioTitle"));
    m_titleRow->addWidget(title);
    m_titleRow->addStretch(1);
    texts->addLayout(m_titleRow);
    auto* subtitle = new HeaderSubtitle(row);
    plimMakePlainLabel(subtitle, PlimGlassTokens::textSecondary());
    subtitle->setFont(plimFont(11));
    m_subtitle = subtitle;
    m_subtitle->setObjectName(QStringLiteral("studioSubtitle"));
    texts->addWidget(m_subtitle);
    left->addLayout(texts);
    layout->addLayout(left);
    layout->addStretch(1);

    auto* right = new QHBoxLayout;
    right->setSpacing(8);
    right->addWidget(new BookImportProgressView(m_viewModel, row), 0, Qt::AlignVCenter);
    m_creditsSlot = new QWidget(row);
    m_creditsSlot->setObjectName(QStringLiteral("creditsPillSlot"));
    auto* slotLayout = new QHBoxLayout(m_creditsSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    slotLayout->setSpacing(0);
    right->addWidget(m_creditsSlot, 0, Qt::AlignVCenter);
    // The shared credits account's pill, when the application has the account (its texts
    // follow the interface language, which the view model sets).
    if (PlimCreditsAccountStore* credits = m_viewModel.creditsStore()) {
        auto* pill = new PlimCreditsHeaderPill(*credits, m_accent, std::nullopt, m_creditsSlot);
        pill->setObjectName(QStringLiteral("creditsHeaderPill"));
        slotLayout->addWidget(pill);
    }
    m_syncButton = new PlimGlassButton(QString(), false, row);
    m_syncButton->setObjectName(QStringLiteral("syncFeedsButton"));
    m_syncButton->setSymbol(QStringLiteral("arrow.clockwise"));
    m_saveButton = new PlimPrimaryButton(QString(), row);
    m_saveButton->setObjectName(QStringLiteral("saveURLButton"));
    m_saveButton->setSymbol(QStringLiteral("link.badge.plus"));
    m_importButton = new PlimGlassButton(QString(), false, row);
    m_importButton->setObjectName(QStringLiteral("importBookButton"));
    m_importButton->setSymbol(QStringLiteral("book.closed.fill"));
    m_settingsButton = new PlimGlassButton(QString(), false, row);
    m_settingsButton->setObjectName(QStringLiteral("settingsButton"));
    m_settingsButton->setSymbol(QStringLiteral("gearshape.fill"));
    for (QWidget* button : { static_cast<QWidget*>(m_syncButton), static_cast<QWidget*>(m_saveButton),
                             static_cast<QWidget*>(m_importButton), static_cast<QWidget*>(m_settingsButton) })
        right->addWidget(button, 0, Qt::AlignVCenter);
    layout->addLayout(right);

    connect(m_syncButton, &QAbstractButton::clicked, this, [this] { m_viewModel.refreshAllFeeds(false); });
    connect(m_saveButton, &QAbstractButton::clicked, this, [this] { m_viewModel.setShowSaveURLSheet(true); });
    connect(m_importButton, &QAbstractButton::clicked, this, [this] { m_viewModel.presentBookImportPanel(); });
    connect(m_settingsButton, &QAbstractButton::clicked, this, [this] { m_viewModel.setShowSettingsSheet(true); });

    auto* header = new PlimUnifiedHeaderBar(row, 52, 18, 8, Qt::transparent, m_content);
    header->setObjectName(QStringLiteral("studioHeader"));
    return header;
}

void MainReadStudioView::rebuildVersionBadge()
{
    // The badge takes its language when built: a language change builds a new one.
    if (m_versionBadge) {
        m_titleRow->removeWidget(m_versionBadge);
        m_versionBadge->deleteLater();
    }
    auto* badge = new PlimVersionBadgeButton(QStringLiteral("Tavrel"), PlimAppVersion::current(QStringLiteral("1.0.0"), QStringLiteral("100")),
                                             &m_viewModel.logger(), PlimProductPalette::deepAmber, m_viewModel.language(),
                                             false, true);
    badge->setObjectName(QStringLiteral("studioVersionBadge"));
    m_titleRow->insertWidget(1, badge, 0, Qt::AlignVCenter);
    m_versionBadge = badge;
}

void MainReadStudioView::retranslate()
{
    const ReadStudioViewModel& vm = m_viewModel;
    rebuildVersionBadge();
    static_cast<HeaderSubtitle*>(m_subtitle)
        ->setFullText(vm.t(QStringLiteral("RSS / Atom / JSON · Read-Later Offline · EPUB / CBZ · Highlights · Audio & AI"),
                           QStringLiteral("RSS / Atom / JSON · Çevrimdışı Okuma · EPUB / CBZ · Vurgular · Ses & AI")));
    m_saveButton->setText(vm.t(QStringLiteral("Save URL"), QStringLiteral("URL Kaydet")));
    m_saveButton->setToolTip(plimToolTip(vm.t(QStringLiteral("Archive a web page offline"), QStringLiteral("Web sayfasını çevrimdışı arşivle"))
                                         + shortcutHint(QKeySequence(Qt::CTRL | Qt::Key_L))));
    m_importButton->setText(vm.t(QStringLiteral("Import Book"), QStringLiteral("Kitap Aktar")));
    m_importButton->setToolTip(plimToolTip(vm.t(QStringLiteral("Import EPUB or CBZ"), QStringLiteral("EPUB veya CBZ içe aktar"))
                                           + shortcutHint(QKeySequence(Qt::CTRL | Qt::Key_I))));
    const QString settings = vm.t(QStringLiteral("Settings, OPML & Logs"), QStringLiteral("Ayarlar, OPML & Loglar"));
    m_settingsButton->setAccessibleName(settings);
    m_settingsButton->setToolTip(plimToolTip(settings + shortcutHint(QKeySequence(Qt::CTRL | Qt::Key_Comma))));
    m_syncButton->setToolTip(plimToolTip(vm.t(QStringLiteral("Refresh all feeds"), QStringLiteral("Tüm beslemeleri yenile"))
                                         + shortcutHint(QKeySequence(Qt::CTRL | Qt::Key_R))));
    updateSyncButton();
    fitSidebar();
}

void MainReadStudioView::setBaseMinimumSize(const QSize& size)
{
    m_baseMinimum = size;
    updateGeometry();
}

void MainReadStudioView::setScreenRoom(const QSize& room)
{
    if (room == m_screenRoom)
        return;
    m_screenRoom = room;
    updateGeometry();
    fitColumns();
}

QSize MainReadStudioView::minimumSizeHint() const
{
    QSize size = QWidget::minimumSizeHint();
    // Columns kept beside the drawers only because the window is wider than its screen has
    // room for do not hold it that wide: made narrower again, they fold away instead.
    if (m_sizesPlaced)
        size.setWidth(std::min(size.width(), std::max(screenRoom(), columnsNeed(false, false))));
    // Never below the floor, whatever the window's size or its screen: in a smaller window the
    // view keeps it and scrolls (its window's content area), and no column folds for it.
    return size.expandedTo(m_baseMinimum);
}

void MainReadStudioView::fitToScreen()
{
    // The minimum depends on the screen's room: the window's layout is told, and the columns
    // fold or come back for what the new screen has.
    updateGeometry();
    fitColumns();
}

void MainReadStudioView::fitColumns()
{
    // The reader's minimum is what its open drawers need beside the reading column; the
    // splitter (and through this view's minimum, the window) honours it.
    const int readerMinimum = std::max<int>(readerMinimumWidth, m_reader->requiredWidth());
    if (m_reader->minimumWidth() != readerMinimum)
        m_reader->setMinimumWidth(readerMinimum);
    // Beside open drawers the item stream may narrow to what its own controls need (its
    // cards shorten their texts) before the sidebar gives anything or a column folds.
    const int streamMinimum = readerMinimum > readerMinimumWidth
        ? std::min(streamMinimumWidth, m_stream->minimumSizeHint().width())
        : streamMinimumWidth;
    if (m_stream->minimumWidth() != streamMinimum)
        m_stream->setMinimumWidth(streamMinimum);
    if (!m_sizesPlaced)
        return;
    foldColumnsToScreen();
    QList<int> sizes = m_splitter->sizes();
    const bool stream = !m_stream->isHidden();
    // Up to `amount`, split between the item stream (first, up to `fromStream`) and the
    // sidebar (up to `fromSidebar`).
    const auto split = [](int amount, int fromStream, int fromSidebar) {
        const int first = std::clamp(fromStream, 0, amount);
        return std::pair(first, std::clamp(fromSidebar, 0, amount - first));
    };
    std::pair<int, int> moved; // towards the reader: from the stream, from the sidebar
    if (sizes[2] < readerMinimum) {
        // In a narrow window the item stream, then the sidebar, lend what they have above
        // their minimums.
        moved = split(readerMinimum - sizes[2], stream ? sizes[1] - m_stream->minimumWidth() : 0,
                      sizes[0] - m_sidebar->minimumWidth());
    } else if (m_streamLent + m_sidebarLent > 0) {
        // Given back, as far as the reader can spare it now.
        const auto back = split(sizes[2] - readerMinimum, stream ? m_streamLent : 0, m_sidebarLent);
        moved = { -back.first, -back.second };
    } else {
        return;
    }
    if (moved.first == 0 && moved.second == 0)
        return;
    sizes[1] -= moved.first;
    sizes[0] -= moved.second;
    sizes[2] += moved.first + moved.second;
    m_streamLent += moved.first;
    m_sidebarLent += moved.second;
    m_splitter->setSizes(sizes);
}

int MainReadStudioView::screenRoom() const
{
    // The widest the window may grow for this view with the window inside the screen's
    // available area (the window's frame and what sits beside this view taken off), never
    // less than its floor; none where the window does not grow for it.
    if (m_screenRoom.isValid())
        return m_screenRoom.width();
    const QWidget* top = window();
    const QScreen* shownOn = top->screen();
    if (!shownOn)
        return m_baseMinimum.width();
    const int around = std::max(0, top->frameGeometry().width() - width());
    return std::max(m_baseMinimum.width(), shownOn->availableGeometry().width() - around);
}

int MainReadStudioView::roomOnScreen() const
{
    // This view's own width where that is more: a window wider than that (made so by the
    // user, or by the compositor), or the view's floor kept inside a narrower window.
    return std::max(width(), screenRoom());
}

int MainReadStudioView::columnsNeed(bool sidebar, bool stream) const
{
    // This view's narrowest width with the reader pane (at its present minimum) and, when
    // asked, the sidebar and the item stream at theirs.
    const int handle = m_splitter->handleWidth();
    const int around = std::max(0, width() - m_splitter->width());
    return around + m_reader->minimumWidth() + (sidebar ? m_sidebar->minimumWidth() + handle : 0)
        + (stream ? m_stream->minimumWidth() + handle : 0);
}

void MainReadStudioView::foldColumnsToScreen()
{
    // The window grows for the drawers as far as its screen has room. Beyond that, the
    // sidebar and then the item stream fold away while the drawers need the room, so no
    // drawer ends up past the screen's edge; they come back once there is room again. Asked
    // again whenever the room may have changed: the drawers, the window's width, its screen.
    const int room = roomOnScreen();
    const bool streamWanted = !isNotebookShown();
    const bool sidebarFolded = columnsNeed(true, streamWanted) > room;
    const bool streamFolded = sidebarFolded && streamWanted && columnsNeed(false, true) > room;
    if (sidebarFolded == m_sidebarFolded && streamFolded == m_streamFolded)
        return;
    m_sidebarFolded = sidebarFolded;
    m_streamFolded = streamFolded;
    showColumns();
}

bool MainReadStudioView::isNotebookShown() const
{
    return m_viewModel.sidebarSelection() == ReadSidebarSelection::smart(SmartViewKind::highlightsNotebook);
}

void MainReadStudioView::showColumns()
{
    const bool sidebarShown = !m_sidebarFolded;
    // The notebook takes the whole reading side: no stream column beside it.
    const bool streamShown = !isNotebookShown() && !m_streamFolded;
    // Hiding a column that holds the keyboard focus makes Qt pass the focus down the
    // window's tab order, to a control the user never reached (a toolbar or drawer button,
    // then drawn with its focus ring): it goes to the page instead (held by the reader
    // pane while its layout has no room for the page yet).
    const QWidget* focus = window()->focusWidget();
    const auto folding = [focus](const QWidget* column, bool shown) {
        return !shown && focus && column->isVisible() && (column == focus || column->isAncestorOf(focus));
    };
    if (folding(m_sidebar, sidebarShown) || folding(m_stream, streamShown))
        m_reader->focusReading();
    m_sidebar->setVisible(sidebarShown);
    m_stream->setVisible(streamShown);
    // The splitter's sizes follow now, not at its next layout: the lending below reads them.
    m_splitter->refresh();
}

void MainReadStudioView::fitSidebar()
{
    // The sidebar never gets narrower than its texts need (its buttons' labels are longer
    // in some languages), within the column's 215 to 280.
    const int needed = std::clamp(m_sidebar->idealWidth(), 215, 280);
    m_sidebar->setMinimumWidth(needed);
    if (!m_sizesPlaced || m_sidebarFolded || m_sidebar->width() >= needed)
        return;
    QList<int> sizes = m_splitter->sizes();
    const int more = needed - sizes[0];
    sizes[0] = needed;
    sizes[2] = std::max(0, sizes[2] - more);
    m_splitter->setSizes(sizes);
}

void MainReadStudioView::updateSyncButton()
{
    const bool syncing = m_viewModel.isSyncingFeeds();
    m_syncButton->setText(syncing ? m_viewModel.t(QStringLiteral("Syncing…"), QStringLiteral("Yenileniyor…"))
                                  : m_viewModel.t(QStringLiteral("Sync Feeds"), QStringLiteral("Yenile")));
    m_syncButton->setEnabled(!syncing);
}

void MainReadStudioView::updateStreamColumn()
{
    showColumns();
    // Without the stream, folded columns may come back (or with it, need to fold).
    fitColumns();
}

void MainReadStudioView::syncSheets()
{
    // A newly raised flag puts its sheet on top; sheets already open keep their order.
    const auto follow = [this](const QString& key, bool shown, const std::function<QWidget*(QWidget*)>& make) {
        if (!shown)
            m_sheets->dismiss(key);
        else if (!m_sheets->sheet(key))
            m_sheets->present(key, make);
    };
    const ReadStudioViewModel& vm = m_viewModel;
    follow(settingsKey, vm.showSettingsSheet(),
           [this](QWidget* parent) { return new ReadSettingsView(m_viewModel, m_accent, parent); });
    follow(addFeedKey, vm.showAddFeedSheet(), [this](QWidget* parent) { return new AddFeedSheetView(m_viewModel, parent); });
    follow(saveURLKey, vm.showSaveURLSheet(), [this](QWidget* parent) { return new SaveWebURLSheetView(m_viewModel, parent); });
}

void MainReadStudioView::presentPendingRequest()
{
    // An outside command waits for the user: its sheet opens prefilled (the sheet itself
    // fills in the request when it is already open).
    const auto& pending = m_viewModel.pendingConfirmation();
    if (!pending)
        return;
    if (pending->kind == StudioConfirmationRequest::Kind::subscribeFeed)
        m_viewModel.setShowAddFeedSheet(true);
    else
        m_viewModel.setShowSaveURLSheet(true);
    // Already open under another sheet: bring it forward.
    const QString key = pending->kind == StudioConfirmationRequest::Kind::subscribeFeed ? addFeedKey : saveURLKey;
    if (m_sheets->sheet(key) && m_sheets->topSheet() != m_sheets->sheet(key))
        m_sheets->present(key, {});
}

void MainReadStudioView::updateToast()
{
    const QString message = m_viewModel.toastMessageText();
    m_toastAnimation->stop();
    if (message.isEmpty()) {
        if (!m_toast->isVisible())
            return;
        m_toastAnimation->setStartValue(m_toastProgress);
        m_toastAnimation->setEndValue(0.0);
        m_toastAnimation->start();
        return;
    }
    m_toast->setMessage(message, m_viewModel.toastIsError());
    m_toast->adjustSize();
    m_toast->show();
    m_toast->raise();
    placeToast();
    m_toastAnimation->setStartValue(m_toastProgress);
    m_toastAnimation->setEndValue(1.0);
    m_toastAnimation->start();
}

QRect MainReadStudioView::shownRect() const
{
    // The view inside a scroll area's viewport (the window's content area) is moved by the
    // scroll and may be larger than the viewport: only what lies inside its parent shows.
    const QWidget* parent = parentWidget();
    const QRect shown = parent ? rect() & QRect(-pos(), parent->size()) : rect();
    return shown.isEmpty() ? rect() : shown;
}

void MainReadStudioView::placeOverlays()
{
    m_sheets->setGeometry(shownRect());
    placeToast();
}

void MainReadStudioView::placeToast()
{
    const QRect shown = shownRect();
    const int width = std::min(m_toast->sizeHint().width(), std::max(120, shown.width() - 48));
    // A message wider than the window wraps rather than losing its end.
    const int toastHeight = m_toast->heightForWidth(width);
    m_toast->resize(width, toastHeight);
    // It slides up into its place as it fades in, never past the shown part's bottom edge.
    const int slide = qRound((1.0 - m_toastProgress) * 24);
    const int bottom = shown.top() + shown.height();
    const int top = std::max(shown.top(), std::min(bottom - 22 - toastHeight + slide, bottom - toastHeight));
    m_toast->move(shown.left() + (shown.width() - width) / 2, top);
}

void MainReadStudioView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PlimGroundBackground::paint(painter, QRectF(rect()), PlimProductPalette::deepAmber, layoutDirection());
}

void MainReadStudioView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeOverlays();
    // Wider, folded columns may come back (and lent widths return); narrower, they may fold.
    fitColumns();
}

void MainReadStudioView::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // Scrolled: the overlays keep to the part that shows.
    placeOverlays();
}

bool MainReadStudioView::event(QEvent* event)
{
    // The parent's size bounds the part that shows (a viewport resized with its window).
    if (event->type() == QEvent::ParentAboutToChange && parentWidget())
        parentWidget()->removeEventFilter(this);
    else if (event->type() == QEvent::ParentChange && parentWidget())
        parentWidget()->installEventFilter(this);
    return QWidget::event(event);
}

bool MainReadStudioView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        placeOverlays();
    return QWidget::eventFilter(watched, event);
}

void MainReadStudioView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_sizesPlaced) {
        m_sizesPlaced = true;
        // The sidebar's and the stream's ideal widths; the reader takes the rest.
        // A language whose titles need more room gets it, up to the column's maximum.
        const int sidebar = std::clamp(m_sidebar->idealWidth(), 235, 280);
        const int rest = std::max(460, m_splitter->width() - sidebar - 315 - 2 * m_splitter->handleWidth());
        m_splitter->setSizes({ sidebar, 315, rest });
        // Keyboard focus starts in the list of items (the reading side when the notebook
        // hides it), not on the first header button.
        (m_stream->isVisible() ? static_cast<QWidget*>(m_stream) : static_cast<QWidget*>(m_reader))->setFocus(Qt::OtherFocusReason);
        fitColumns();
    }
}

bool MainReadStudioView::handleDroppedFiles(const QList<QUrl>& urls)
{
    bool accepted = false;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        accepted = true;
        const QString path = url.toLocalFile();
        const QString extension = QFileInfo(path).suffix().toLower();
        if (extension == QStringLiteral("epub") || extension == QStringLiteral("cbz"))
            m_viewModel.importBookFiles({ path });
        else if (extension == QStringLiteral("opml") || extension == QStringLiteral("xml"))
            m_viewModel.importOPML(path);
    }
    return accepted;
}

void MainReadStudioView::dragEnterEvent(QDragEnterEvent* event)
{
    if (carriesLocalFile(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void MainReadStudioView::dragMoveEvent(QDragMoveEvent* event)
{
    if (carriesLocalFile(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void MainReadStudioView::dropEvent(QDropEvent* event)
{
    if (event->mimeData() && event->mimeData()->hasUrls() && handleDroppedFiles(event->mimeData()->urls()))
        event->acceptProposedAction();
    else
        event->ignore();
}
