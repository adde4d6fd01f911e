/*
 * Shows an application's version, release history and recent runtime log as a column of cards, and
 * provides a small version capsule that opens them in a window-modal dialog. The cards are built
 * once with empty lists; showing the view loads the records and log entries, and later actions
 * rebuild only the log rows. One minimum level, held by the view, governs both the listed entries
 * and the copied text. A close callback, when given, switches the view to its standalone look with
 * a header, painted ground and Escape handling.
 */
#include "PlimVersionAndLogsView.h"

#include "PlimAppIdentity.h"
#include "PlimFeedbackButton.h"
#include "PlimGlassComponents.h"
#include "PlimSquircle.h"
#include "PlimSymbol.h"
#include "PlimText.h"
#include "PlimTypography.h"

#include <QClipboard>
#include <QDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

// Maps a log level to the colour of its label. The switch has no default, so compilers can warn
// when a new enumerator is left out; the return after it covers a value that matches no case.
QColor levelColor(PlimLogLevel level)
{
    switch (level) {
    case PlimLogLevel::debug: return PlimGlassTokens::textMuted();
    case PlimLogLevel::info: return PlimGlassTokens::success();
    case PlimLogLevel::warn: return PlimGlassTokens::warning();
    case PlimLogLevel::error: return PlimGlassTokens::danger();
    }
    return PlimGlassTokens::textMuted();
}

// Empties a list before it is refilled. takeAt(0) detaches the first item and returns null once
// none is left, which ends the loop. A layout item does not own its widget, so both must be
// deleted. Nested layouts are not descended into: the two lists that use this hold widgets
// directly, and new rows should keep to that.
void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            delete widget; // rows hold no controls that could be mid-event
        }
        delete item;
    }
}

// Prepares a label for multi-line text and returns the same pointer, so the call can be nested
// inside addWidget. Height-for-width lets the layout ask how tall the text becomes at the width it
// gets, and AlignLeading follows the layout direction, so right-to-left text starts on the right.
QLabel* wrapped(QLabel* label)
{
    label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    label->setWordWrap(true);
    return label;
}

} // namespace

// --- badge ------------------------------------------------------------------------------------

PlimVersionBadge::PlimVersionBadge(PlimAppVersion version, bool showBuild, QWidget* parent) : QAbstractButton(parent)
{
    // The button's own text is the single source for both sizeHint and paintEvent, so what is
    // measured is what is drawn.
    setText(badgeText(version, showBuild));
    setFont(plimFont(10, QFont::DemiBold, true));
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Short version 1.2 with build 34 gives "v1.2 (34)" when the build is shown, and "v1.2" otherwise.
QString PlimVersionBadge::badgeText(const PlimAppVersion& version, bool showBuild)
{
    QString text = QStringLiteral("v") + version.shortVersion;
    if (showBuild) {
        text += QStringLiteral(" (") + version.buildNumber + QStringLiteral(")");
    }
    return text;
}

// The 6 added to each dimension is the 3 pixel margin that paintEvent cuts from every side; the 14
// and 5 are the padding around the text inside the capsule. Text 40.2 wide gives 60.2, rounded up
// to 61, which leaves a capsule 55 wide. Rounding up keeps a fractional text width from being cut
// off. Change these numbers together with the inset in paintEvent.
QSize PlimVersionBadge::sizeHint() const
{
    const QFontMetricsF fm(font());
    return QSizeF(std::ceil(fm.horizontalAdvance(text()) + 14 + 6), std::ceil(fm.height() + 5 + 6)).toSize();
}

void PlimVersionBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF shape = QRectF(rect()).adjusted(3, 3, -3, -3);
    if (hasFocus()) {
        PlimSquircle::focusRing(painter, shape, -1, plimColor(0xFFFFFF, 0.55));
    }
    // Set after the focus ring is drawn, so pressing dims the fill, edge and text but leaves the
    // ring at full strength.
    painter.setOpacity(isDown() ? 0.78 : 1.0);
    PlimSquircle::fill(painter, shape, -1, PlimGlassTokens::surface2());
    PlimSquircle::innerBorder(painter, shape, -1, PlimGlassTokens::borderSubtle());
    painter.setPen(PlimGlassTokens::textSecondary());
    painter.setFont(font());
    painter.drawText(shape, Qt::AlignCenter, text());
}

// --- view -------------------------------------------------------------------------------------

PlimVersionAndLogsView::PlimVersionAndLogsView(QString appName, PlimAppVersion version, PlimAppLogger& logger,
                                               PlimProductPalette palette, PlimLanguage language,
                                               QList<PlimReleaseLogRecord> fallbackReleases,
                                               std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), m_appName(std::move(appName)), m_version(std::move(version)), m_logger(logger),
      m_palette(palette), m_language(language), m_fallbackReleases(std::move(fallbackReleases)),
      m_onClose(std::move(onClose))
{
    // The logger is kept as a reference, so it must outlive this view: reloading, copying,
    // clearing and the default revealer all use it. Child widgets inherit the layout direction and
    // locale set here.
    setObjectName(QStringLiteral("plimVersionAndLogsView"));
    setLayoutDirection(language.isRTL() ? Qt::RightToLeft : Qt::LeftToRight);
    setLocale(language.locale());
    // Defaults that the two setters can replace. The loader first runs when the view is shown, not
    // here, so a replacement set between construction and showing is the one used.
    m_releaseLoader = [](const QString& name) { return PlimReleaseLogReader::loadBundled(name); };
    m_revealer = [this] { m_logger.revealInFinder(); };

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new PlimVerticalScrollArea(this);
    outer->addWidget(scroll);
    auto* column = new QWidget(scroll);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(16);
    // Whether a close callback was given decides the look for the view's whole life: the same test
    // controls the header here, the background in paintEvent and the key handling.
    if (m_onClose) {
        layout->addWidget(buildHeader());
        // The widget-with-children context makes Escape work while focus is in a descendant, such
        // as a log message or a button, and keeps it from firing for focus elsewhere in the
        // window.
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        connect(escape, &QShortcut::activated, this, [this] { m_onClose(); });
    }
    layout->addWidget(buildSummaryCard());
    layout->addWidget(buildHistoryCard());
    layout->addWidget(buildLogsCard());
    layout->addStretch(1);
    scroll->setContent(column);
}

// Picks between the two texts by the view's language. The literals are read as UTF-8 because the
// Turkish ones contain non-ASCII letters.
QString PlimVersionAndLogsView::t(const char* en, const char* tr) const
{
    return plimText(QString::fromUtf8(en), QString::fromUtf8(tr), {}, m_language);
}

// Takes effect at the next reloadAll; nothing is reloaded here. An empty function is allowed and
// makes reloadAll go straight to the fallback releases.
void PlimVersionAndLogsView::setReleaseLoader(std::function<QList<PlimReleaseLogRecord>(const QString&)> loader)
{
    m_releaseLoader = std::move(loader);
}

void PlimVersionAndLogsView::setRevealer(std::function<void()> revealer)
{
    m_revealer = std::move(revealer);
}

// For "T09:05:07Z" the T is at index 0, so mid(1, 8) gives "09:05:07"; this is why the test is >=
// 0 and not > 0. "09:05:07.123" has no T and is cut to the same text. Shorter strings yield
// whatever is there, since mid and left stop at the end.
QString PlimVersionAndLogsView::timeColumn(const QString& timestamp)
{
    const qsizetype t = timestamp.indexOf(QLatin1Char('T'));
    return t >= 0 ? timestamp.mid(t + 1, 8) : timestamp.left(8);
}

// Adds the colon itself, so callers pass the bare title. The fixed size policy keeps the chip at
// its natural size when the row has spare width.
QWidget* PlimVersionAndLogsView::infoChip(const QString& title, const QString& value, QWidget* parent)
{
    auto* chip = new PlimGlassPlate(PlimGlassTokens::surface2(), 6, parent);
    chip->setObjectName(QStringLiteral("plimInfoChip"));
    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(4);
    QLabel* titleLabel = plimLabel(title + QStringLiteral(":"), plimFont(PlimTextStyle::caption2), PlimGlassTokens::textMuted(), chip);
    titleLabel->setObjectName(QStringLiteral("plimInfoChipTitle"));
    QLabel* valueLabel = plimLabel(value, plimFont(PlimTextStyle::caption2, QFont::Bold, true), PlimGlassTokens::textPrimary(), chip);
    valueLabel->setObjectName(QStringLiteral("plimInfoChipValue"));
    row->addWidget(titleLabel);
    row->addWidget(valueLabel);
    chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return chip;
}

QWidget* PlimVersionAndLogsView::buildHeader()
{
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("plimVersionHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // A name that resolves to no known identity falls back to the mark of the current application.
    const auto identity = PlimAppIdentities::resolve(m_appName);
    row->addWidget(new PlimBrandMark(24, identity ? PlimBrandMarkStyle::app(*identity) : PlimBrandMarkStyle::currentApp(),
                                     header));
    QLabel* title = plimLabel(m_appName + QStringLiteral(" · ") + t("Version & Logs", "Sürüm & Loglar"),
                              plimFont(16, QFont::Bold), Qt::white, header);
    title->setObjectName(QStringLiteral("plimVersionTitle"));
    // The stretch gives the title all spare width, which pushes the close button to the trailing
    // edge.
    row->addWidget(title, 1);
    auto* close = new PlimSymbolButton(QStringLiteral("xmark.circle.fill"), 18, PlimGlassTokens::textSecondary(),
                                       t("Close", "Kapat"), header);
    close->setObjectName(QStringLiteral("plimCloseButton"));
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (m_onClose) {
            m_onClose();
        }
    });
    row->addWidget(close);
    return header;
}

QWidget* PlimVersionAndLogsView::buildSummaryCard()
{
    auto* card = new PlimGlassCard(16, 14, this);
    card->setObjectName(QStringLiteral("plimVersionSummaryCard"));
    card->contentLayout()->setSpacing(10);
    const QColor accent = PlimProductPalettes::accentColor(m_palette);
    auto* top = new QHBoxLayout();
    top->setSpacing(10);
    top->addWidget(plimSymbolLabel(QStringLiteral("tag.fill"), t("Version & Release Info", "Sürüm Bilgileri"),
                                   plimFont(PlimTextStyle::headline), accent, accent, card), 1);
    auto* badge = new PlimVersionBadge(m_version, true, card);
    // Here the badge only displays the version and no click is connected, so it is taken out of
    // the tab order, undoing the strong focus its constructor sets.
    badge->setFocusPolicy(Qt::NoFocus);
    top->addWidget(badge);
    card->contentLayout()->addLayout(top);
    card->contentLayout()->addWidget(wrapped(plimLabel(
        t("Application version details, full release changelog from initial release to latest, and runtime logs.",
          "Uygulama sürüm bilgileri, ilk sürümden son sürüme kadar tüm değişiklik geçmişi ve çalışma logları."),
        plimFont(PlimTextStyle::caption), PlimGlassTokens::textSecondary(), card)));
    auto* chips = new QHBoxLayout();
    chips->setSpacing(12);
    chips->addWidget(infoChip(t("Version", "Sürüm"), QStringLiteral("v") + m_version.shortVersion, card));
    chips->addWidget(infoChip(QStringLiteral("Build"), QStringLiteral("#") + m_version.buildNumber, card));
    chips->addStretch(1);
    chips->addWidget(new PlimFeedbackButton(m_appName, m_version, PlimFeedbackPort::Kind::feature, m_language,
                                            PlimFeedbackButtonStyle::labeledPill, std::nullopt, card));
    // Only the file name is shown, without its directory; the folder is reached through the log
    // card's Folder button.
    QLabel* file = plimLabel(QFileInfo(m_logger.currentLogFile()).fileName(), plimFont(PlimTextStyle::caption2, {}, true),
                             PlimGlassTokens::textMuted(), card);
    file->setObjectName(QStringLiteral("plimLogFileName"));
    chips->addWidget(file);
    card->contentLayout()->addLayout(chips);
    return card;
}

QWidget* PlimVersionAndLogsView::buildHistoryCard()
{
    auto* card = new PlimGlassCard(16, 14, this);
    card->setObjectName(QStringLiteral("plimReleaseHistoryCard"));
    card->contentLayout()->setSpacing(12);
    card->contentLayout()->addWidget(plimSymbolLabel(QStringLiteral("clock.arrow.circlepath"),
                                                     t("Release History (CHANGELOG)", "Sürüm Geçmişi (Değişiklik Logu)"),
                                                     plimFont(PlimTextStyle::headline), PlimGlassTokens::textPrimary(),
                                                     PlimGlassTokens::textPrimary(), card));
    // Left empty until reloadAll fills it. It must be nested in the card's layout, because
    // showReleases calls parentWidget() on it to find the card that becomes the parent of the
    // rows.
    m_historyList = new QVBoxLayout();
    m_historyList->setSpacing(12);
    card->contentLayout()->addLayout(m_historyList);
    return card;
}

QWidget* PlimVersionAndLogsView::buildLogsCard()
{
    auto* card = new PlimGlassCard(16, 14, this);
    card->setObjectName(QStringLiteral("plimRuntimeLogsCard"));
    card->contentLayout()->setSpacing(12);
    auto* top = new QHBoxLayout();
    top->setSpacing(8);
    QWidget* title = plimSymbolLabel(QStringLiteral("doc.text.magnifyingglass"),
                                     t("Rotating Runtime Logs", "Uygulama Çalışma Logları"),
                                     plimFont(PlimTextStyle::headline), PlimGlassTokens::textPrimary(),
                                     PlimGlassTokens::textPrimary(), card);
    top->addWidget(title, 1);

    // The level filter: a segmented picker, 230 wide.
    m_levels = {PlimLogLevel::debug, PlimLogLevel::info, PlimLogLevel::warn, PlimLogLevel::error};
    // The segments must stay in the same order as m_levels, since the selected index is looked up
    // there: index 2, "WARN+", gives warn. "All" stands for debug, the first level in the list.
    m_levelPicker = new PlimSegmentedControl({t("All", "Tümü"), QStringLiteral("INFO+"), QStringLiteral("WARN+"),
                                              QStringLiteral("ERROR")},
                                             card);
    m_levelPicker->setObjectName(QStringLiteral("plimLevelSegments"));
    m_levelPicker->setFixedWidth(230 + 6);
    m_levelPicker->setAccessibleName(t("Minimum level", "En düşük seviye"));
    connect(m_levelPicker, &PlimSegmentedControl::selectionChanged, this,
            [this](int index) { selectMinimumLevel(m_levels.at(index)); });
    top->addWidget(m_levelPicker);
    card->contentLayout()->addLayout(top);
    // The actions, on their own line at the trailing edge so the title never clips.
    auto* actions = new QHBoxLayout();
    actions->setSpacing(8);
    actions->addStretch(1);

    auto* refresh = plimCompactGlassButton(QString(), QStringLiteral("arrow.clockwise"),
                                           QStringLiteral("plimRefreshLogs"), card);
    refresh->setToolTip(plimToolTip(t("Refresh logs", "Logları yenile")));
    refresh->setAccessibleName(t("Refresh logs", "Logları yenile"));
    connect(refresh, &QAbstractButton::clicked, this, &PlimVersionAndLogsView::refresh);
    // Kept in a member, unlike the other three buttons, because copyLogs changes its label.
    m_copyButton = plimCompactGlassButton(t("Copy", "Kopyala"), QStringLiteral("doc.on.doc"),
                                          QStringLiteral("plimCopyLogs"), card);
    connect(m_copyButton, &QAbstractButton::clicked, this, &PlimVersionAndLogsView::copyLogs);
    auto* folder = plimCompactGlassButton(t("Folder", "Klasör"), QStringLiteral("folder"),
                                          QStringLiteral("plimRevealLogs"), card);
    connect(folder, &QAbstractButton::clicked, this, &PlimVersionAndLogsView::revealFolder);
    auto* clear = plimCompactGlassButton(t("Clear", "Temizle"), QStringLiteral("trash"),
                                         QStringLiteral("plimClearLogs"), card);
    connect(clear, &QAbstractButton::clicked, this, &PlimVersionAndLogsView::clearLogs);
    // The casts give the braced list one element type, which a range-based for needs. The order
    // here is the order on screen.
    for (QWidget* button : {static_cast<QWidget*>(refresh), static_cast<QWidget*>(m_copyButton),
                            static_cast<QWidget*>(folder), static_cast<QWidget*>(clear)}) {
        actions->addWidget(button);
    }
    card->contentLayout()->addLayout(actions);
    m_entryList = new QVBoxLayout();
    m_entryList->setSpacing(4);
    card->contentLayout()->addLayout(m_entryList);
    return card;
}

// Replaces both lists. The fallback is used only when the loader is unset or returns nothing; the
// two sources are never merged. Runs synchronously on the calling thread.
void PlimVersionAndLogsView::reloadAll()
{
    QList<PlimReleaseLogRecord> records = m_releaseLoader ? m_releaseLoader(m_appName) : QList<PlimReleaseLogRecord>();
    if (records.isEmpty()) {
        records = m_fallbackReleases;
    }
    m_releases = records;
    showReleases();
    reloadEntries();
}

// Takes a fresh snapshot of at most listLimit entries, with the level filter applied by the
// logger. The view does not listen to the logger, so entries written later appear only after
// another call.
void PlimVersionAndLogsView::reloadEntries()
{
    m_entries = m_logger.recentEntries(listLimit, m_level);
    showEntries();
}

// Serves both the picker and direct callers, so it also moves the picker to the matching segment:
// warn is at index 2. m_level must be set before reloadEntries, which reads it.
void PlimVersionAndLogsView::selectMinimumLevel(PlimLogLevel level)
{
    m_level = level;
    m_levelPicker->setSelectedIndex(static_cast<int>(m_levels.indexOf(level)));
    reloadEntries();
}

// Reads the log again but not the release history, which is reloaded by reloadAll.
void PlimVersionAndLogsView::refresh()
{
    reloadEntries();
}

// Exports from the logger and not from the rows on screen, with the same minimum level but the
// larger copyLimit, so the clipboard can hold up to 250 entries while the list shows at most 120.
// It can also include entries written since the last refresh.
void PlimVersionAndLogsView::copyLogs()
{
    const QString text = m_logger.exportPlainText(copyLimit, m_level);
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
    m_copied = true;
    m_copyButton->setText(t("Copied", "Kopyalandı"));
    // The new label has a different width, so the layout is told to ask for the button's size
    // again.
    m_copyButton->updateGeometry();
}

void PlimVersionAndLogsView::revealFolder()
{
    if (m_revealer) {
        m_revealer();
    }
}

// Reads back from the logger after clearing instead of just emptying the rows, so the list shows
// what the logger still returns under the current filter.
void PlimVersionAndLogsView::clearLogs()
{
    m_logger.clear();
    reloadEntries();
}

// Rebuilds the history from m_releases. The old blocks are deleted first, so repeated calls do not
// pile up duplicates, and an empty list leaves a single message in their place.
void PlimVersionAndLogsView::showReleases()
{
    clearLayout(m_historyList);
    QWidget* card = m_historyList->parentWidget();
    if (m_releases.isEmpty()) {
        QLabel* empty = wrapped(plimLabel(t("No release log records found for this build.",
                                            "Bu derleme için sürüm geçmişi kaydı bulunamadı."),
                                          plimFont(PlimTextStyle::caption), PlimGlassTokens::textSecondary(), card));
        empty->setObjectName(QStringLiteral("plimNoReleases"));
        m_historyList->addWidget(empty);
        return;
    }
    const QColor accent = PlimProductPalettes::accentColor(m_palette);
    for (const PlimReleaseLogRecord& record : std::as_const(m_releases)) {
        auto* block = new PlimGlassPlate(PlimGlassTokens::surface1(), 10, card);
        block->setObjectName(QStringLiteral("plimReleaseBlock"));
        // Ties the block to its record, so it can be identified without parsing its labels.
        block->setProperty("plimRecordId", record.id());
        auto* column = new QVBoxLayout(block);
        column->setContentsMargins(10, 10, 10, 10);
        column->setSpacing(5);
        auto* head = new QHBoxLayout();
        head->setSpacing(8);
        head->addWidget(plimLabel(QStringLiteral("v") + record.toVersion,
                                  plimFont(PlimTextStyle::subheadline, QFont::Bold, true), accent, block));
        // Build 34 with bump kind "minor" and section "app" reads "Build 34 · minor/app". The
        // two-argument arg call fills both places in one pass, so a percent sign in the bump kind
        // is not taken for a placeholder.
        head->addWidget(plimLabel(QStringLiteral("Build %1 · %2/%3").arg(record.toBuild).arg(record.bumpKind, record.section),
                                  plimFont(PlimTextStyle::caption2, {}, true), PlimGlassTokens::textSecondary(), block));
        head->addStretch(1);
        // The first 10 characters are the date part of an ISO 8601 timestamp.
        head->addWidget(plimLabel(record.timestamp.left(10), plimFont(PlimTextStyle::caption2, {}, true),
                                  PlimGlassTokens::textMuted(), block));
        column->addLayout(head);
        const QString summary = record.localizedSummary(m_language);
        // An empty summary is skipped, so it leaves no blank line above the details.
        if (!summary.isEmpty()) {
            column->addWidget(wrapped(plimLabel(summary, plimFont(PlimTextStyle::caption, QFont::Medium),
                                                PlimGlassTokens::textPrimary(), block)));
        }
        for (const QString& detail : record.localizedDetails(m_language)) {
            column->addWidget(wrapped(plimLabel(QStringLiteral("• ") + detail, plimFont(PlimTextStyle::caption2),
                                                PlimGlassTokens::textSecondary(), block)));
        }
        column->addStretch(1);
        m_historyList->addWidget(block);
    }
}

// Rebuilds the log rows from m_entries, in the order the logger returned them. Time, level and
// category have fixed widths, so they line up as columns although each row is a separate widget
// with its own layout; the message takes the rest.
void PlimVersionAndLogsView::showEntries()
{
    clearLayout(m_entryList);
    QWidget* card = m_entryList->parentWidget();
    if (m_entries.isEmpty()) {
        QLabel* empty = wrapped(plimLabel(t("No runtime log entries match the filter yet.",
                                            "Filtreye uyan çalışma logu henüz yok."),
                                          plimFont(PlimTextStyle::caption), PlimGlassTokens::textSecondary(), card));
        empty->setObjectName(QStringLiteral("plimNoEntries"));
        empty->setContentsMargins(0, 8, 0, 8);
        m_entryList->addWidget(empty);
        return;
    }
    const QColor accent = PlimProductPalettes::accentColor(m_palette);
    QColor categoryColor = accent;
    categoryColor.setAlphaF(0.9f);
    QColor rowColor = PlimGlassTokens::surface1();
    // Scales the token's own alpha instead of replacing it, so an alpha of 0.2 becomes 0.13. The
    // category colour above is set to a flat 0.9.
    rowColor.setAlphaF(rowColor.alphaF() * 0.65f);
    for (const PlimLogEntry& entry : std::as_const(m_entries)) {
        auto* row = new PlimGlassPlate(rowColor, 6, card);
        row->setObjectName(QStringLiteral("plimLogRow"));
        auto* cells = new QHBoxLayout(row);
        cells->setContentsMargins(6, 3, 6, 3);
        cells->setSpacing(8);
        QLabel* time = plimLabel(timeColumn(entry.timestamp), plimFont(10, QFont::Normal, true), PlimGlassTokens::textMuted(), row);
        time->setObjectName(QStringLiteral("plimLogTime"));
        time->setFixedWidth(66);
        QLabel* level = plimLabel(plimLogLevelLabel(entry.level), plimFont(9.5, QFont::Bold, true), levelColor(entry.level), row);
        level->setObjectName(QStringLiteral("plimLogLevel"));
        level->setFixedWidth(42);
        QLabel* category = plimLabel(QStringLiteral("[") + entry.category + QStringLiteral("]"),
                                     plimFont(10, QFont::Normal, true), categoryColor, row);
        category->setObjectName(QStringLiteral("plimLogCategory"));
        category->setFixedWidth(82);
        QLabel* message = wrapped(plimLabel(entry.message, plimFont(11), PlimGlassTokens::textPrimary(), row));
        message->setObjectName(QStringLiteral("plimLogMessage"));
        // Lets a reader select part of one message, where the Copy button takes the whole filtered
        // log.
        message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Top alignment keeps the three short cells level with the first line of a message that
        // wraps.
        for (QLabel* label : {time, level, category}) {
            cells->addWidget(label, 0, Qt::AlignTop);
        }
        cells->addWidget(message, 1, Qt::AlignTop);
        m_entryList->addWidget(row);
    }
}

// Paints the ground only when standing alone; an embedded view draws nothing here, so its host's
// background can show through.
void PlimVersionAndLogsView::paintEvent(QPaintEvent*)
{
    if (m_onClose) {
        QPainter painter(this);
        PlimGroundBackground::paint(painter, QRectF(rect()), m_palette, layoutDirection());
    }
}

// Spontaneous show events come from the window system, for example when a minimised window is
// restored, and do not reload. Each show made by the program does, and this is what first fills
// the lists.
void PlimVersionAndLogsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        reloadAll();
    }
}

// Handles an Escape that reaches the view as a plain key event. Without a close callback the key
// goes to the base class, which ignores it, so the parent widget gets its turn.
void PlimVersionAndLogsView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && m_onClose) {
        m_onClose();
        return;
    }
    QWidget::keyPressEvent(event);
}

// --- badge button -----------------------------------------------------------------------------

PlimVersionBadgeButton::PlimVersionBadgeButton(QString appName, PlimAppVersion version, PlimAppLogger* logger,
                                               PlimProductPalette palette, PlimLanguage language, bool showBuild,
                                               bool showFeedbackButton, QWidget* parent)
    : QWidget(parent), m_appName(std::move(appName)), m_version(std::move(version)),
      m_logger(logger ? *logger : PlimAppLogger::shared(m_appName)), m_palette(palette), m_language(language)
{
    // A null logger selects the shared one for this application. The initializer list looks it up
    // with m_appName, because the parameter has already been moved from; this relies on m_appName
    // being declared before m_logger. A logger passed in is kept by reference and must outlive
    // this widget and the sheet it opens.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    m_badge = new PlimVersionBadge(m_version, showBuild, this);
    m_badge->setObjectName(QStringLiteral("plimVersionBadge"));
    // The tooltip names the build even when the badge hides it, and the same text serves as the
    // accessible name.
    m_badge->setToolTip(plimToolTip(tooltipText(m_version, language)));
    m_badge->setAccessibleName(tooltipText(m_version, language));
    connect(m_badge, &QAbstractButton::clicked, this, [this] { presentSheet(); });
    row->addWidget(m_badge);
    // Without the button m_feedback stays null, so users of feedbackButton() must check for that.
    if (showFeedbackButton) {
        m_feedback = new PlimFeedbackButton(m_appName, m_version, PlimFeedbackPort::Kind::feature, language,
                                            PlimFeedbackButtonStyle::compactIcon, std::nullopt, this);
        row->addWidget(m_feedback);
    }
}

QString PlimVersionBadgeButton::tooltipText(const PlimAppVersion& version, PlimLanguage language)
{
    const QString detail = QStringLiteral("v") + version.shortVersion + QStringLiteral(" (") + version.buildNumber
                           + QStringLiteral(")");
    return plimText(QStringLiteral("Version ") + detail + QStringLiteral(" — Click to view Release History & Logs"),
                    QStringLiteral("Sürüm ") + detail + QStringLiteral(" — Sürüm Geçmişi ve Logları görmek için tıklayın"),
                    {}, language);
}

// Keeps to one sheet at a time: while a dialog exists it is returned as it is. The dialog deletes
// itself on closing, which clears the QPointer in m_sheet, so the next call builds a new view.
QWidget* PlimVersionBadgeButton::presentSheet()
{
    if (m_sheet) {
        return m_sheet;
    }
    // The parent is the top-level window, which is the one that window modality blocks while the
    // sheet is open.
    auto* dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("plimVersionSheet"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(m_appName);
    dialog->setMinimumSize(720, 560);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    // The close callback captures this guarded pointer by value, so a call made after the dialog
    // is gone does nothing.
    QPointer<QDialog> guard(dialog);
    // No fallback releases are passed, so when the bundled history is empty the sheet shows the
    // "no records" message.
    layout->addWidget(new PlimVersionAndLogsView(m_appName, m_version, m_logger, m_palette, m_language, {},
                                                 [guard] {
                                                     if (guard) {
                                                         guard->accept();
                                                     }
                                                 },
                                                 dialog));
    m_sheet = dialog;
    // open() returns at once instead of running a nested event loop, so the caller gets the dialog
    // while it is showing. Showing it also triggers the view's first load.
    dialog->open();
    return dialog;
}

// A dialog that exists but is hidden, as between closing and its deferred deletion, does not count
// as presented.
bool PlimVersionBadgeButton::isPresented() const
{
    return m_sheet && m_sheet->isVisible();
}
