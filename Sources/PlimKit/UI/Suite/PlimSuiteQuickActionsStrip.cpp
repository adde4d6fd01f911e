/*
 * Builds the row of suite action chips and carries out what a click asks for. One step turns the
 * host, the live counts, the language and the layout into a list of chip descriptions; a drawing
 * step then replaces the whole row of buttons from that list instead of editing it. Which siblings
 * are reachable is cached and read again only on refresh, so new counts or another language redraw
 * with the last known answer. A click goes either through the command bus, whose result arrives
 * later, or into an envelope for the target, whose delivery is known at once.
 */
#include "PlimSuiteQuickActionsStrip.h"

#include "LumiformTheme.h"
#include "PlimSuiteCommandBus.h"
#include "PlimSuiteWidgetSupport.h"
#include "PlimSymbol.h"
#include "PlimText.h"
#include "PlimTypography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

namespace {

// The literals of one chip in English and Turkish pairs. They are filled by position in chips(),
// so a new field or another order has to be matched in each initializer there.
struct ChipText {
    const char* titleEN;
    const char* titleTR;
    const char* helpEN;
    const char* helpTR;
    const char* toastEN;
    const char* toastTR;
};

// Decodes as UTF-8 because the Turkish literals hold letters such as "ı" and "ş", which Latin-1
// decoding would garble.
QString text(const char* en, const char* tr, PlimLanguage language)
{
    return plimText(QString::fromUtf8(en), QString::fromUtf8(tr), {}, language);
}

} // namespace

// Sets up only the frame that stays for the strip's lifetime, a scroll area in a layout without
// margins. The chips themselves come from the refresh() at the end.
PlimSuiteQuickActionsStrip::PlimSuiteQuickActionsStrip(PlimSuiteApp currentApp,
                                                       std::optional<PlimVirtualMemorySummary> vmSummary,
                                                       std::optional<SornetLiveStatus> killStatus, PlimLanguage language,
                                                       bool compact, Feedback onFeedback, QWidget* parent)
    : QWidget(parent)
    , m_currentApp(currentApp)
    , m_vmSummary(std::move(vmSummary))
    , m_killStatus(std::move(killStatus))
    , m_language(language)
    , m_compact(compact)
    , m_onFeedback(std::move(onFeedback))
    , m_bus(&PlimSuiteCommandBus::shared())
{
    setObjectName(QStringLiteral("suiteQuickActionsStrip"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("suiteQuickActionsScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // With both bars off the strip stays one row high; a row wider than the strip is cut at its
    // edge and can still be scrolled.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row keeps its own size instead of being fitted to the viewport, so chips are not
    // squeezed when the strip is narrow.
    m_scroll->setWidgetResizable(false);
    // Neither the scroll area nor its viewport fills its background, so the surface drawn by
    // paintEvent() shows between the chips.
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(m_scroll);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Has to follow the creation of m_scroll, which rebuild() uses without a check.
    refresh();
}

// Leaves m_reachable as it is, so status updates do not look up the siblings again. A sibling
// installed in the meantime appears only after refresh().
void PlimSuiteQuickActionsStrip::setInputs(std::optional<PlimVirtualMemorySummary> vmSummary,
                                           std::optional<SornetLiveStatus> killStatus, PlimLanguage language)
{
    m_vmSummary = std::move(vmSummary);
    m_killStatus = std::move(killStatus);
    m_language = language;
    rebuild();
}

// Starts from an empty list so that repeated calls add no duplicates. The order here does not set
// the order on screen; chips() fixes that.
void PlimSuiteQuickActionsStrip::refresh()
{
    m_reachable.clear();
    for (const PlimSuiteApp app : {PlimSuiteApp(PlimSuiteApp::vantic), PlimSuiteApp(PlimSuiteApp::sornet),
                                   PlimSuiteApp(PlimSuiteApp::fendra)}) {
        if (app != m_currentApp && PlimSuiteWidgets::isReachable(app)) {
            m_reachable.append(app);
        }
    }
    rebuild();
}

// Null goes back to the shared bus, so m_bus is never null. No redraw is needed: trigger() reads
// m_bus at the time of the click.
void PlimSuiteQuickActionsStrip::setCommandBus(PlimSuiteCommandBus* bus)
{
    m_bus = bus ? bus : &PlimSuiteCommandBus::shared();
}

// Depends on its arguments alone and creates no widget. For example, a compact strip in Vantic
// with only Sornet reachable and no kill status gets three chips: kill, crosshair and quick HUD.
// The groups come in a fixed order, and an empty list means there is nothing to draw.
QList<PlimSuiteQuickActionsStrip::Chip> PlimSuiteQuickActionsStrip::chips(
    PlimSuiteApp currentApp, const std::optional<PlimVirtualMemorySummary>& vmSummary,
    const std::optional<SornetLiveStatus>& killStatus, PlimLanguage language, bool compact,
    const std::function<bool(PlimSuiteApp)>& reachable)
{
    // An empty function counts as nothing reachable. The host is excluded here too, so a caller
    // may pass a predicate that accepts it.
    const auto shown = [&](PlimSuiteApp app) { return app != currentApp && reachable && reachable(app); };
    QList<Chip> result;
    // Of the two last flags, viaBus chooses the path taken in trigger(), and bringToFront is read
    // only on the envelope path, so it has no effect when viaBus is true.
    const auto add = [&](PlimSuiteCommandKind kind, PlimSuiteApp target, const QString& title, const char* symbol,
                         const QColor& tint, bool emphasized, const ChipText& texts, bool viaBus, bool bringToFront) {
        Chip chip;
        chip.kind = kind;
        chip.target = target;
        chip.title = title;
        chip.symbol = QString::fromLatin1(symbol);
        chip.tint = tint;
        chip.emphasized = emphasized;
        chip.helpText = text(texts.helpEN, texts.helpTR, language);
        chip.viaBus = viaBus;
        chip.bringToFront = bringToFront;
        chip.toast = text(texts.toastEN, texts.toastTR, language);
        result.append(chip);
    };
    const auto titled = [&](const ChipText& texts) { return text(texts.titleEN, texts.titleTR, language); };
    // Puts the count after the translated title: 3 frozen apps give "Thaw Apps (3)".
    const auto counted = [&](const ChipText& texts, qint64 count) {
        return titled(texts) + QStringLiteral(" (") + QString::number(count) + QLatin1Char(')');
    };

    if (shown(PlimSuiteApp::vantic)) {
        static const ChipText offload{"Smart RAM Offload", "Akıllı RAM Aç",
                                      "Trigger Vantic smart memory offload in the background",
                                      "Arka planda Vantic akıllı bellek rahatlatmayı çalıştır",
                                      "Sent Smart RAM Offload to Vantic", "Vantic Akıllı RAM Açma tetiklendi"};
        static const ChipText thaw{"Thaw Apps", "Donukları Uyandır", "Resume all apps frozen by Vantic",
                                   "Vantic tarafından dondurulan tüm uygulamaları uyandır",
                                   "Sent Thaw All command to Vantic", "Vantic tüm donukları uyandırma komutu gönderildi"};
        static const ChipText diskLab{"Virtual Disk Lab", "Sanal Disk Lab", "Open Vantic Virtual Disk & mmap Pool Lab",
                                      "Vantic Sanal Disk ve Bellek Havuzu Laboratuvarını aç",
                                      "Opening Vantic Virtual Disk Lab", "Vantic Sanal Disk Laboratuvarı açılıyor"};
        add(PlimSuiteCommandKind::vanticSmartOffload, PlimSuiteApp::vantic, titled(offload), "bolt.fill",
            PlimSuiteWidgets::violet(), false, offload, true, false);
        // Without a summary, or with a count of zero, there is nothing to thaw and the chip is
        // left out.
        if (vmSummary && vmSummary->frozenAppCount >= 1) {
            add(PlimSuiteCommandKind::vanticThawAll, PlimSuiteApp::vantic, counted(thaw, vmSummary->frozenAppCount),
                "sun.max.fill", PlimGlassTokens::warning(), false, thaw, true, false);
        }
        // The compact layout drops the chip that brings its target to the front; the two other
        // groups do the same with theirs.
        if (!compact) {
            add(PlimSuiteCommandKind::vanticOpenDiskLab, PlimSuiteApp::vantic, titled(diskLab),
                "externaldrive.badge.timemachine", PlimSuiteWidgets::violet(), false, diskLab, false, true);
        }
    }
    if (shown(PlimSuiteApp::sornet)) {
        static const ChipText kill{"Kill Frozen", "Donmuşları Öldür", "Terminate unresponsive or frozen apps via Sornet",
                                   "Yanıt vermeyen/donmuş uygulamaları Sornet ile sonlandır",
                                   "Sent Kill All Frozen command to Sornet",
                                   "Sornet'e donmuş uygulamaları öldürme komutu gönderildi"};
        static const ChipText crosshair{"Target Window", "Pencere Hedefle",
                                        "Activate Sornet crosshair to click-kill any frozen window",
                                        "Herhangi bir donmuş pencereyi tıklayıp öldürmek için Sornet nişangahını aç",
                                        "Sornet window targeter activated", "Sornet pencere hedefleme nişangahı açıldı"};
        static const ChipText hud{"Quick Kill HUD", "Hızlı Öldür HUD", "Toggle Sornet floating Quick Kill HUD",
                                  "Sornet yüzen Hızlı Öldürme panelini aç/kapat", "Toggled Sornet Quick HUD",
                                  "Sornet Hızlı Öldür HUD açıldı/kapatıldı"};
        static const ChipText analytics{"24h Usage", "24s Analiz", "Open Sornet 24h CPU / RAM / Disk analytics",
                                        "Sornet 24 saatlik CPU / RAM / Disk analizini aç",
                                        "Opening Sornet 24h Analytics", "Sornet 24 Saatlik Analiz açılıyor"};
        // Unlike the thaw chip, the kill chip stays without a count. A missing status or zero
        // gives a plain "Kill Frozen"; a count of 2 gives "Kill Frozen (2)" and the emphasized
        // look.
        const bool withCount = killStatus && killStatus->problematicCount >= 1;
        add(PlimSuiteCommandKind::sornetAllFrozen, PlimSuiteApp::sornet,
            withCount ? counted(kill, killStatus->problematicCount) : titled(kill), "xmark.octagon.fill",
            PlimGlassTokens::danger(), withCount, kill, true, false);
        // Sent without bringToFront, so a running Sornet gets the command but deliverEnvelope()
        // does not launch it to the front.
        add(PlimSuiteCommandKind::sornetOpenCrosshair, PlimSuiteApp::sornet, titled(crosshair), "scope",
            PlimSuiteWidgets::coral(), false, crosshair, false, false);
        add(PlimSuiteCommandKind::sornetToggleQuickHUD, PlimSuiteApp::sornet, titled(hud), "bolt.circle.fill",
            PlimSuiteWidgets::coral(), false, hud, false, false);
        if (!compact) {
            add(PlimSuiteCommandKind::sornetOpenAnalytics24h, PlimSuiteApp::sornet, titled(analytics),
                "chart.bar.xaxis", PlimSuiteWidgets::coral(), false, analytics, false, true);
        }
    }
    if (shown(PlimSuiteApp::fendra)) {
        static const ChipText hud{"Fendra HUD", "Fendra HUD", "Show or hide the Fendra floating desktop telemetry HUD",
                                  "Fendra masaüstü yüzen sensör HUD'unu aç/kapat", "Toggled Fendra Floating HUD",
                                  "Fendra Masaüstü HUD açıldı/kapatıldı"};
        static const ChipText thermals{"Thermals & Fan", "Sıcaklık & Fan",
                                       "Open Fendra live thermal sensors, fan RPM & power view",
                                       "Fendra canlı sıcaklık sensörleri, fan RPM ve güç ekranını aç",
                                       "Opening Fendra Thermals & Power", "Fendra Sıcaklık ve Fan ekranı açılıyor"};
        add(PlimSuiteCommandKind::fendraToggleHUD, PlimSuiteApp::fendra, titled(hud), "rectangle.inset.topright.filled",
            PlimSuiteWidgets::cyan(), false, hud, false, false);
        if (!compact) {
            add(PlimSuiteCommandKind::fendraOpenThermalsPower, PlimSuiteApp::fendra, titled(thermals),
                "thermometer.medium", PlimSuiteWidgets::cyan(), false, thermals, false, true);
        }
    }
    return result;
}

// A summary from the result wins whether the command succeeded or failed. The chip's own toast
// serves a success without one, and the text about the missing CLI is left for a failure that
// explains nothing.
QString PlimSuiteQuickActionsStrip::busFeedbackText(const Chip& chip, const PlimSuiteCommandResult& result,
                                                    PlimLanguage language)
{
    if (!result.summary.isEmpty()) {
        return result.summary;
    }
    if (result.succeeded) {
        return chip.toast;
    }
    const QString app = chip.target.rawValue();
    return plimText(app + QStringLiteral(" CLI is unavailable"), app + QStringLiteral(" CLI bulunamadı"), {}, language);
}

// Discards the old row and builds a new one from the members, so those must be up to date before
// the call. If no chip remains, m_row stays null, which the size hints and paintEvent() take as an
// empty strip.
void PlimSuiteQuickActionsStrip::rebuild()
{
    if (m_row) {
        // The row may hold the chip whose click led here: release it later.
        m_scroll->takeWidget();
        // takeWidget() has handed the row back without a parent, so it is hidden at once and has
        // to be deleted here; the scroll area no longer does it.
        m_row->hide();
        m_row->deleteLater();
        m_row = nullptr;
    }
    const QList<PlimSuiteApp> reachable = m_reachable;
    // The lambda refers to a local list, which is enough because chips() calls it only while it
    // runs and does not keep it.
    const QList<Chip> all = chips(m_currentApp, m_vmSummary, m_killStatus, m_language, m_compact,
                                  [&reachable](PlimSuiteApp app) { return reachable.contains(app); });
    m_scroll->setVisible(!all.isEmpty());
    if (all.isEmpty()) {
        updateGeometry();
        update();
        return;
    }
    // Created without a parent; setWidget() below makes the scroll area its owner.
    m_row = new QWidget;
    m_row->setObjectName(QStringLiteral("suiteQuickActionsRow"));
    m_row->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(m_row);
    row->setSpacing(m_compact ? 6 : 8);
    // Ties the row to its layout's size hint, so its width is the sum of its chips and not the
    // space on offer.
    row->setSizeConstraint(QLayout::SetFixedSize);
    if (m_compact) {
        row->setContentsMargins(2, 0, 2, 0);
    } else {
        row->setContentsMargins(14, 7, 14, 7);
        auto* header = new QWidget(m_row);
        header->setObjectName(QStringLiteral("suiteQuickActionsHeader"));
        auto* h = new QHBoxLayout(header);
        h->setContentsMargins(0, 0, 2, 0);
        h->setSpacing(5);
        auto* symbol = new QLabel(header);
        symbol->setPixmap(PlimSymbol::pixmap(QStringLiteral("square.grid.2x2.fill"), 10, PlimGlassTokens::textMuted(),
                                             devicePixelRatioF()));
        h->addWidget(symbol);
        auto* title = plimLabel(plimText(QStringLiteral("Suite Actions"), QStringLiteral("Suite Hızlı İşlemler"), {},
                                         m_language),
                                plimFont(10.5, QFont::Bold), PlimGlassTokens::textMuted(), header);
        title->setObjectName(QStringLiteral("suiteQuickActionsTitle"));
        h->addWidget(title);
        row->addWidget(header);
    }
    for (const Chip& chip : all) {
        auto* button = new PlimSuiteWidgets::Chip(chip.title, chip.symbol, chip.tint, chip.emphasized, m_compact, m_row);
        button->setObjectName(QStringLiteral("chip_") + chip.kind.rawValue());
        button->setToolTip(plimToolTip(chip.helpText));
        // The chip is captured by value because the list it comes from is gone when the click
        // arrives.
        connect(button, &QAbstractButton::clicked, this, [this, chip] {
            if (chip.kind == PlimSuiteCommandKind::sornetAllFrozen) {
                confirmThenTrigger(chip);
            } else {
                trigger(chip);
            }
        });
        row->addWidget(button);
    }
    m_row->adjustSize();
    m_scroll->setWidget(m_row);
    m_row->setAutoFillBackground(false); // setWidget turns it on
    // The scroll area takes its height from the new row, as the layouts differ in margins and chip
    // size.
    m_scroll->setFixedHeight(m_row->sizeHint().height());
    updateGeometry();
    update();
}

void PlimSuiteQuickActionsStrip::report(const QString& text) const
{
    if (m_onFeedback) {
        m_onFeedback(text);
    }
}

// Sends the chip's command by one of two paths. Neither path asks for confirmation, so a
// destructive chip has to come through confirmThenTrigger().
void PlimSuiteQuickActionsStrip::trigger(const Chip& chip)
{
    if (chip.viaBus) {
        // The result arrives later, so the callback holds copies of the chip and the language
        // instead of this strip, which may be gone or switched to another language by then.
        const PlimLanguage language = m_language;
        PlimSuiteWidgets::runBusCommand(
            *m_bus, chip.kind, m_currentApp, chip.target,
            [chip, language](const PlimSuiteCommandResult& result) { return busFeedbackText(chip, result, language); },
            m_onFeedback);
        return;
    }
    // An empty string means the command was delivered, not that the target has carried it out; the
    // toast is then reported in its place.
    const QString failure =
        PlimSuiteWidgets::deliverEnvelope(*m_bus, chip.kind, m_currentApp, chip.target, chip.bringToFront, m_language);
    report(failure.isEmpty() ? chip.toast : failure);
}

// Shows at most one dialog: a further click while it is open only raises it. The dialog deletes
// itself on closing, which clears the guarded pointer and lets the next click open a new one.
void PlimSuiteQuickActionsStrip::confirmThenTrigger(const Chip& chip)
{
    if (m_confirmation) {
        m_confirmation->raise();
        return;
    }
    // Killing applications loses their unsaved work: ask first, without blocking.
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("killFrozenConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(chip.title);
    box->setText(plimText(QStringLiteral("Kill all frozen apps?"),
                          QStringLiteral("Tüm donmuş uygulamalar sonlandırılsın mı?"), {}, m_language));
    box->setInformativeText(plimText(
        QStringLiteral("Sornet will terminate the apps that do not respond. Their unsaved work is lost."),
        QStringLiteral("Sornet yanıt vermeyen uygulamaları sonlandıracak. Kaydedilmemiş çalışmaları kaybolur."), {},
        m_language));
    QPushButton* kill = box->addButton(plimText(QStringLiteral("Kill Frozen"), QStringLiteral("Donmuşları Öldür"), {},
                                                m_language),
                                       QMessageBox::DestructiveRole);
    kill->setObjectName(QStringLiteral("confirmKill"));
    QPushButton* cancel =
        box->addButton(plimText(QStringLiteral("Cancel"), QStringLiteral("İptal"), {}, m_language), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelKill"));
    // Cancel is both the default and the escape button, so neither Enter on opening nor Escape
    // kills anything.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // Works on a copy of the chip, so a redraw while the dialog is open does not affect the
    // command. Any button other than the kill button ends without sending.
    connect(box, &QMessageBox::buttonClicked, this, [this, chip, kill](QAbstractButton* clicked) {
        if (clicked == kill) {
            trigger(chip);
        }
    });
    m_confirmation = box;
    // open() returns at once, so the answer comes through the connection above and m_confirmation
    // must already be set.
    box->open();
}

QSize PlimSuiteQuickActionsStrip::sizeHint() const
{
    if (!m_row) {
        return QSize(0, 0);
    }
    return QSize(m_row->sizeHint().width(), m_row->sizeHint().height());
}

// The width may shrink to zero because the row scrolls, but the height is kept so that chips are
// not cut off.
QSize PlimSuiteQuickActionsStrip::minimumSizeHint() const
{
    return QSize(0, m_row ? m_row->sizeHint().height() : 0);
}

// Only the full layout has a surface of its own; a compact or empty strip leaves the host's
// background visible.
void PlimSuiteQuickActionsStrip::paintEvent(QPaintEvent*)
{
    if (!m_row || m_compact) {
        return;
    }
    QPainter painter(this);
    painter.fillRect(rect(), PlimGlassTokens::surface1());
}
