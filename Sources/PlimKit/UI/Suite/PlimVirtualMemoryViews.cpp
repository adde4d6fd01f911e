/*
 * Draws the state of virtual memory in two forms, a small header pill and a larger card, both fed
 * with a summary and a language through setSummary. Static functions first turn the summary into
 * texts, fractions and colours; the pill then paints itself from them, while the card throws its
 * content away and builds new child widgets in rebuild. Those children keep copies of what they
 * draw, so a new summary reaches the screen only through another rebuild. Several of the static
 * functions return lists that rebuild reads by position, so their order is part of the contract.
 * Clicks run the other way: the pill calls its callback or launches Vantic, and the card's buttons
 * send commands over the bus and pass any resulting text to the feedback callback.
 */
#include "PlimVirtualMemoryViews.h"

#include "LumiformTheme.h"
#include "PlimCreditsUIFormatter.h"
#include "PlimSuiteCommandBus.h"
#include "PlimSuiteWidgetSupport.h"
#include "PlimSymbol.h"
#include "PlimText.h"
#include "PlimTypography.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using PlimSuiteWidgets::withAlpha;

namespace {

// Reads both literals as UTF-8, which the Turkish letters in them need.
QString tx(const char* en, const char* tr, PlimLanguage language)
{
    return plimText(QString::fromUtf8(en), QString::fromUtf8(tr), {}, language);
}

// The card's header: badges and buttons side by side when both fit at their natural
// widths (with at least 8 between them), else the badges above the buttons.
class HeaderLayout : public PlimSuiteWidgets::ItemListLayout {
public:
    // The order of insertion matters: the other methods take item 0 as the badges and item 1 as
    // the buttons. `buttons` may be null, which leaves a single item and a header that is never
    // stacked.
    HeaderLayout(QWidget* badges, QWidget* buttons, QWidget* parent) : ItemListLayout(parent)
    {
        addWidget(badges);
        if (buttons) {
            addWidget(buttons);
        }
    }
    // The width of the side-by-side form: badges of 300 and buttons of 200 give 508. isStacked is
    // false at exactly that width, so the height asked for here is that of one row.
    QSize sizeHint() const override
    {
        int width = m_items.value(0)->sizeHint().width();
        if (m_items.size() > 1) {
            width += 8 + m_items.at(1)->sizeHint().width();
        }
        return QSize(width, heightForWidth(width));
    }
    // A minimum width of 0 lets the card squeeze the header below its side-by-side width, which is
    // what brings the stacked form about. The height that form needs comes from heightForWidth.
    QSize minimumSize() const override { return QSize(0, heightForWidth(sizeHint().width())); }
    // The comparison is strict, so an exact fit stays on one row. sizeHint relies on this and must
    // use the same gap of 8.
    bool isStacked(int width) const
    {
        return m_items.size() > 1
               && m_items.at(0)->sizeHint().width() + 8 + m_items.at(1)->sizeHint().width() > width;
    }

private:
    // Measures and places in one pass, so the height promised by heightForWidth and the geometry
    // set later cannot drift apart. With `apply` unset no item is touched.
    int arrange(const QRect& rect, bool apply) const override
    {
        QLayoutItem* badges = m_items.value(0);
        QLayoutItem* buttons = m_items.value(1);
        const bool rtl = isRightToLeft();
        // Callers give x as if the text ran left to right, and the mirroring happens only here.
        // The + 1 is needed because QRect::right() is the last pixel inside: in a rect from 0 of
        // width 400, an item at x 0 of width 100 goes to 0 + 399 + 1 - 100 = 300.
        const auto place = [&](QLayoutItem* item, int x, int y, int w, int h) {
            if (apply) {
                const int left = rtl ? rect.left() + rect.right() + 1 - (x + w) : x;
                item->setGeometry(QRect(left, y, w, h));
            }
        };
        if (!buttons) {
            const int h = badges->heightForWidth(rect.width());
            place(badges, rect.left(), rect.top(), rect.width(), h);
            return h;
        }
        const QSize buttonsSize = buttons->sizeHint();
        if (!isStacked(rect.width())) {
            // On one row the badges get their natural width, and whichever part is lower is
            // centred on the taller one. With badges 20 high and buttons 28, the badges start 4
            // below the top.
            const int badgeWidth = badges->sizeHint().width();
            const int badgeHeight = badges->heightForWidth(badgeWidth);
            const int h = std::max(badgeHeight, buttonsSize.height());
            place(badges, rect.left(), rect.top() + (h - badgeHeight) / 2, badgeWidth, badgeHeight);
            place(buttons, rect.right() + 1 - buttonsSize.width(), rect.top() + (h - buttonsSize.height()) / 2,
                  buttonsSize.width(), buttonsSize.height());
            return h;
        }
        const int badgeHeight = badges->heightForWidth(rect.width());
        place(badges, rect.left(), rect.top(), rect.width(), badgeHeight);
        // In the stacked form the buttons keep their natural width unless the header is narrower,
        // in which case they are held to it rather than run past the edge.
        const int buttonsWidth = std::min(rect.width(), buttonsSize.width());
        place(buttons, rect.left(), rect.top() + badgeHeight + 8, buttonsWidth, buttonsSize.height());
        return badgeHeight + 8 + buttonsSize.height();
    }
};

// One line of text that shrinks to `minScale` of its font before it is cut (at the end or
// in the middle). The whole text stays readable as the "text" property.
class FitLabel : public QWidget {
public:
    // The horizontal policy is Ignored so that a long text cannot widen its cell; the label takes
    // the width it is given and fits the text at paint time. The height is fixed from the
    // full-size font, so shrinking the text does not move the rows around it.
    FitLabel(const QString& text, const QFont& font, const QColor& color, qreal minScale, Qt::TextElideMode elide,
             QWidget* parent)
        : QWidget(parent), m_text(text), m_font(font), m_color(color), m_minScale(minScale), m_elide(elide)
    {
        setProperty("text", text);
        setAccessibleName(text);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setFixedHeight(int(std::ceil(QFontMetricsF(font).height())));
    }
    // Rounds up and adds one pixel, so a label given its full hint does not start shrinking over a
    // fraction of a pixel.
    QSize sizeHint() const override
    {
        return QSize(int(std::ceil(QFontMetricsF(m_font).horizontalAdvance(m_text))) + 1, height());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        QFont font = m_font;
        const qreal full = QFontMetricsF(m_font).horizontalAdvance(m_text);
        // Scales by the ratio of available to full width, but not below m_minScale. A text 200
        // wide in 170 is drawn at 0.85 and fits; in 120 the ratio of 0.6 is raised to a minimum of
        // 0.8, and the remaining excess is elided below. A minimum of 1.0 turns shrinking off. The
        // font must be sized in points, since pointSizeF() is -1 for one sized in pixels.
        if (full > width() && full > 0) {
            font.setPointSizeF(m_font.pointSizeF() * std::max(m_minScale, width() / full));
        }
        painter.setFont(font);
        painter.setPen(m_color);
        // Measured with the shrunken font, not m_font; otherwise a text that fits after scaling
        // would still be cut.
        const QString shown = QFontMetricsF(font).elidedText(m_text, m_elide, width());
        painter.drawText(rect(), Qt::AlignVCenter | QStyle::visualAlignment(layoutDirection(), Qt::AlignLeft), shown);
    }

private:
    QString m_text;
    QFont m_font;
    QColor m_color;
    qreal m_minScale;
    Qt::TextElideMode m_elide;
};

// A 6-pixel capsule track with the gauge's gradient fill.
class GaugeTrack : public QWidget {
public:
    // Keeps the fraction as given, in the property too. It is brought into range only when
    // painted, by the card's fillWidth.
    GaugeTrack(double fraction, const QColor& tint, QWidget* parent) : QWidget(parent), m_fraction(fraction), m_tint(tint)
    {
        setFixedHeight(6);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setProperty("fraction", fraction);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const qreal radius = height() / 2.0;
        painter.setBrush(QColor(255, 255, 255, 20));
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
        // The card's static function decides the width, so its rules on minimum and overflow hold
        // here as well. At 0 only the empty track stays visible.
        const qreal fill = PlimVirtualMemoryGaugeCard::fillWidth(m_fraction, width());
        if (fill <= 0) {
            return;
        }
        // Right to left, the fill is anchored to the right edge and the gradient is turned with
        // it, so the solid colour sits at the start of the gauge and the faded end marks the
        // level.
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const QRectF shape(rtl ? width() - fill : 0, 0, fill, height());
        QLinearGradient gradient(rtl ? shape.topRight() : shape.topLeft(), rtl ? shape.topLeft() : shape.topRight());
        gradient.setColorAt(0, m_tint);
        gradient.setColorAt(1, withAlpha(m_tint, 0.55));
        painter.setBrush(gradient);
        painter.drawRoundedRect(shape, radius, radius);
    }

private:
    double m_fraction;
    QColor m_tint;
};

// A small capsule badge of text.
class Badge : public QWidget {
public:
    // Both size policies are Fixed, so the badge is exactly as large as sizeHint says and its text
    // needs no shrinking or eliding.
    Badge(const QString& text, const QFont& font, const QColor& color, const QColor& fill, int hPad, int vPad,
          QWidget* parent)
        : QWidget(parent), m_text(text), m_font(font), m_color(color), m_fill(fill), m_hPad(hPad), m_vPad(vPad)
    {
        setProperty("text", text);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // The paddings count on both sides, plus one spare pixel for rounding: a text 40.3 wide with a
    // padding of 7 gives 41 + 14 + 1 = 56.
    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(m_font);
        return QSize(int(std::ceil(metrics.horizontalAdvance(m_text))) + 2 * m_hPad + 1,
                     int(std::ceil(metrics.height())) + 2 * m_vPad);
    }

protected:
    // Half the height as radius turns the rectangle into a capsule at any font size.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill);
        const qreal radius = height() / 2.0;
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
        painter.setFont(m_font);
        painter.setPen(m_color);
        painter.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
    QFont m_font;
    QColor m_color;
    QColor m_fill;
    int m_hPad;
    int m_vPad;
};

// A stat pill's rounded surface.
class PillSurface : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(PlimGlassTokens::surface1());
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

// An empty list gives an empty text, which rebuild takes as the sign to leave out a pill's detail
// line.
QString joined(const QStringList& names)
{
    return names.join(QStringLiteral(", "));
}

} // namespace

// --- Header pill ---

PlimVirtualMemoryHeaderPill::PlimVirtualMemoryHeaderPill(const PlimVirtualMemorySummary& summary, PlimLanguage language,
                                                         std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent)
    , m_summary(summary)
    , m_language(language)
    , m_onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("virtualMemoryHeaderPill"));
    setCursor(Qt::PointingHandCursor);
    // The pill is reached with Tab but does not take focus on a click, so the stronger border that
    // paintEvent draws for focus follows the keyboard.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The callback is tested at the time of the click. A pill made without one launches Vantic
    // itself.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onTap) {
            m_onTap();
        } else {
            PlimSuiteApp(PlimSuiteApp::vantic).launch();
        }
    });
    // The first fill goes through the same path as later ones, so text, tool tip and size are set
    // in one place.
    setSummary(summary, language);
}

// The title is stored as the button's text, which sizeHint and paintEvent read back. The size
// policy is Fixed, so updateGeometry is needed for a longer title to get its room; update covers a
// change of colour or symbol that leaves the title as it was.
void PlimVirtualMemoryHeaderPill::setSummary(const PlimVirtualMemorySummary& summary, PlimLanguage language)
{
    m_summary = summary;
    m_language = language;
    setText(title(summary, language));
    setToolTip(plimToolTip(plimText(QStringLiteral("Virtual Memory active — click to open Vantic"),
                                    QStringLiteral("Sanal Bellek aktif — Vantic ile yönetmek için tıklayın"), {},
                                    language)));
    updateGeometry();
    update();
}

// The order of the tests is the ranking: critical pressure wins over an active expansion, and that
// wins over a warning. A warning during an expansion is therefore violet. Levels are compared
// exactly, and an unlisted or empty one falls through to cyan.
QColor PlimVirtualMemoryHeaderPill::statusColor(const PlimVirtualMemorySummary& summary)
{
    if (summary.pressureLevel == QLatin1String("critical")) {
        return PlimGlassTokens::danger();
    }
    if (summary.isVanticVirtualExpansionActive()) {
        return PlimSuiteWidgets::violet();
    }
    if (summary.pressureLevel == QLatin1String("warning")) {
        return PlimGlassTokens::warning();
    }
    return PlimSuiteWidgets::cyan();
}

QString PlimVirtualMemoryHeaderPill::symbolName(const PlimVirtualMemorySummary& summary)
{
    return summary.isVanticVirtualExpansionActive() ? QStringLiteral("externaldrive.badge.timemachine")
                                                    : QStringLiteral("memorychip");
}

// With no badge text the head is followed by " ON", as in "VM ON". Otherwise the badge comes after
// a colon with its decimal points rewritten, because compactBadgeText takes no language: "1.5 GB"
// becomes "1,5 GB" in Turkish.
QString PlimVirtualMemoryHeaderPill::title(const PlimVirtualMemorySummary& summary, PlimLanguage language)
{
    const QString head = plimText(QStringLiteral("VM"), QStringLiteral("Sanal Bellek"), {}, language);
    const QString badge = summary.compactBadgeText();
    return badge.isEmpty() ? head + QStringLiteral(" ON")
                           : head + QStringLiteral(": ") + PlimSuiteWidgets::localizedFigures(badge, language);
}

// Left to right the sum is padding 9, dot 6, gap 5, symbol 10, gap 5, the text and padding 9. A
// title 60 wide thus gives 104. paintEvent repeats the resulting offsets 9, 20 and 35 and the same
// font, so a change here has to be made there too.
QSize PlimVirtualMemoryHeaderPill::sizeHint() const
{
    const QFontMetricsF metrics(plimFont(11, QFont::DemiBold, true));
    const qreal width = 9 + 6 + 5 + 10 + 5 + metrics.horizontalAdvance(text()) + 9;
    const qreal height = 4 + std::max<qreal>(10, metrics.height()) + 4;
    return QSize(int(std::ceil(width)), int(std::ceil(height)));
}

// Status colour and symbol are worked out from m_summary at each paint, while the title comes from
// text(), which setSummary has filled.
void PlimVirtualMemoryHeaderPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor status = statusColor(m_summary);
    const QRectF shape(rect());
    const qreal radius = shape.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(status, isDown() ? 0.3 : 0.2));
    painter.drawRoundedRect(shape, radius, radius);
    painter.setPen(QPen(withAlpha(status, hasFocus() ? 0.9 : 0.45), 1));
    painter.setBrush(Qt::NoBrush);
    // A 1-pixel pen is centred on its path, so the outline is moved in by half a pixel to stay
    // inside the widget; the radius shrinks by the same half to keep the curves parallel.
    painter.drawRoundedRect(shape.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);

    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // Turns a distance from the leading edge into an x. QRectF::right() is the true edge, so
    // unlike the QRect sums in HeaderLayout no + 1 is needed: in a pill 104 wide the dot lands at
    // 9, or at 104 - 9 - 6 = 89 when mirrored.
    const auto x = [&](qreal leading, qreal w) { return rtl ? shape.right() - leading - w : shape.left() + leading; };
    const qreal cy = shape.center().y();
    painter.setPen(Qt::NoPen);
    painter.setBrush(status);
    painter.drawEllipse(QRectF(x(9, 6), cy - 3, 6, 6));
    PlimSymbol::paint(painter, QRectF(x(20, 10), cy - 5, 10, 10), symbolName(m_summary), status);
    const QFont font = plimFont(11, QFont::DemiBold, true);
    const qreal textWidth = QFontMetricsF(font).horizontalAdvance(text());
    painter.setFont(font);
    painter.setPen(status);
    painter.drawText(QRectF(x(35, textWidth + 1), shape.top(), textWidth + 1, shape.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, text());
}

// --- Gauge card ---

PlimVirtualMemoryGaugeCard::PlimVirtualMemoryGaugeCard(const PlimVirtualMemorySummary& summary, PlimLanguage language,
                                                       const QColor& accentColor, PlimSuiteApp sourceApp,
                                                       Feedback onFeedback, QWidget* parent)
    : PlimGlassCard(14, 13, parent)
    , m_summary(summary)
    , m_language(language)
    , m_accent(accentColor)
    , m_sourceApp(sourceApp)
    , m_onFeedback(std::move(onFeedback))
    , m_bus(&PlimSuiteCommandBus::shared())
{
    setObjectName(QStringLiteral("virtualMemoryGaugeCard"));
    // The bus is already the shared one at this point. A bus set later still reaches the buttons
    // built here, since their handlers read m_bus when clicked.
    rebuild();
}

// Stores first, then rebuilds, because rebuild reads only the members. All child widgets are
// replaced even when the figures are unchanged, so a pointer to one must not be kept across this
// call.
void PlimVirtualMemoryGaugeCard::setSummary(const PlimVirtualMemorySummary& summary, PlimLanguage language)
{
    m_summary = summary;
    m_language = language;
    rebuild();
}

// Null goes back to the shared bus, so the click handlers can dereference m_bus without a test.
// The card does not own the bus: one passed in has to outlive the card's use of it.
void PlimVirtualMemoryGaugeCard::setCommandBus(PlimSuiteCommandBus* bus)
{
    m_bus = bus ? bus : &PlimSuiteCommandBus::shared();
}

// Ranks differently from the pill: after critical pressure and an active expansion it looks at
// swap use and ignores a warning level. A warning with swap in use is cyan here, and with no swap
// in use it has the success colour.
QColor PlimVirtualMemoryGaugeCard::statusColor(const PlimVirtualMemorySummary& summary)
{
    if (summary.pressureLevel == QLatin1String("critical")) {
        return PlimGlassTokens::danger();
    }
    if (summary.isVanticVirtualExpansionActive()) {
        return PlimSuiteWidgets::violet();
    }
    if (summary.swapUsedBytes >= 1) {
        return PlimSuiteWidgets::cyan();
    }
    return PlimGlassTokens::success();
}

// A level above zero is drawn at least 4 wide so that it can be seen, but not wider than the
// track. For a track of 200, 0.5 gives 100 and 0.01 gives 4 instead of 2; a track of 3 is filled
// with 3. Zero stays empty, and a width that is not finite or not positive gives 0.
qreal PlimVirtualMemoryGaugeCard::fillWidth(double fraction, qreal width)
{
    if (!std::isfinite(width) || width <= 0) {
        return 0;
    }
    const double unit = PlimCreditsUIFormatter::clampedUnit(fraction);
    if (unit <= 0) {
        return 0;
    }
    return std::min<qreal>(width, std::max<qreal>(4, unit * width));
}

// Returns the physical gauge first and the virtual one second; rebuild names the cells by that
// order. The text shows a whole percentage while the bar keeps the finer value: 42.6 reads "(43%)"
// and fills 0.426 of the track.
QList<PlimVirtualMemoryGaugeCard::Gauge> PlimVirtualMemoryGaugeCard::gauges(const PlimVirtualMemorySummary& summary,
                                                                            PlimLanguage language, const QColor& accent)
{
    const auto bytes = [language](qint64 count) { return PlimSuiteWidgets::bytes(count, language); };
    const auto percentText = [](double value) {
        return QStringLiteral(" (") + QString::number(PlimSuiteWidgets::percent(value)) + QStringLiteral("%)");
    };
    Gauge physical;
    physical.title = tx("Physical RAM", "Fiziksel RAM", language);
    physical.value = bytes(summary.physicalUsedBytes) + QStringLiteral(" / ") + bytes(summary.physicalTotalBytes)
                     + percentText(summary.physicalUsedPercent());
    physical.fraction = PlimCreditsUIFormatter::clampedUnit(summary.physicalUsedPercent() / 100);
    physical.tint = accent;
    Gauge virtualArea;
    virtualArea.title = tx("Virtual RAM Area (Swap + Vantic)", "Sanal RAM Alanı (Swap + Vantic)", language);
    // With nothing allocated there is no total to compare with, so a standby text takes the place
    // of the two figures and the percentage.
    if (summary.totalVirtualAllocatedBytes() < 1) {
        virtualArea.value = tx("0 B (Standby)", "0 B (Boşta)", language);
    } else {
        virtualArea.value = bytes(summary.totalVirtualUsedBytes()) + QStringLiteral(" / ")
                            + bytes(summary.totalVirtualAllocatedBytes()) + percentText(summary.virtualUsedPercent());
    }
    virtualArea.fraction = PlimCreditsUIFormatter::clampedUnit(summary.virtualUsedPercent() / 100);
    // The same colour as the title's symbol and the state badge, so the three change together.
    virtualArea.tint = statusColor(summary);
    return {physical, virtualArea};
}

// The order of the result is fixed: rebuild takes each pill's object name from an array with one
// entry per position. Adding or moving a pill means changing that array as well.
QList<PlimVirtualMemoryGaugeCard::StatPill> PlimVirtualMemoryGaugeCard::statPills(const PlimVirtualMemorySummary& summary,
                                                                                  PlimLanguage language)
{
    const auto bytes = [language](qint64 count) { return PlimSuiteWidgets::bytes(count, language); };
    const QString off = tx("Off", "Kapalı", language);
    StatPill swap;
    swap.label = summary.swapFileCount < 1 ? QStringLiteral("macOS Swap")
                                           : QStringLiteral("macOS Swap (%1)").arg(summary.swapFileCount);
    swap.value = bytes(summary.swapUsedBytes) + QStringLiteral(" / ") + bytes(summary.swapTotalBytes);
    // The detail appears only when swap has a total. With 1 GB of 4 GB used in 3 encrypted files,
    // the label reads "macOS Swap (3)" and the detail "25% • AES-XTS".
    if (summary.swapTotalBytes >= 1) {
        swap.detail = QString::number(PlimSuiteWidgets::percent(summary.swapUsedPercent())) + QStringLiteral("% • ")
                      + (summary.swapEncrypted ? QStringLiteral("AES-XTS") : QStringLiteral("Plain"));
    }
    swap.tint = summary.swapUsedBytes >= 1 ? PlimSuiteWidgets::cyan() : PlimGlassTokens::textSecondary();

    StatPill pools;
    pools.label = tx("mmap Disk Pools", "Disk Bellek Havuzu", language);
    // The number of active pools decides between the off text and the figures, not the byte
    // counts. The first figure is the space taken on disk, the second the virtual size; the sparse
    // disks below follow the same pattern.
    pools.value = summary.activeDiskPoolCount < 1
                      ? off
                      : bytes(summary.diskPoolActualDiskBytes) + QStringLiteral(" / ") + bytes(summary.diskPoolVirtualBytes);
    pools.detail = joined(summary.diskPoolNames);
    pools.tint = summary.activeDiskPoolCount >= 1 ? PlimSuiteWidgets::violet() : PlimGlassTokens::textMuted();

    StatPill sparse;
    sparse.label = tx("Virtual APFS Disk", "Sanal APFS Disk", language);
    sparse.value = summary.mountedSparseDiskCount < 1
                       ? off
                       : bytes(summary.sparseDiskActualBytes) + QStringLiteral(" / ") + bytes(summary.sparseDiskVirtualBytes);
    sparse.detail = joined(summary.sparseDiskNames);
    sparse.tint = summary.mountedSparseDiskCount >= 1 ? PlimSuiteWidgets::teal() : PlimGlassTokens::textMuted();

    StatPill ramDisk;
    ramDisk.label = tx("RAM-Disk / Frozen", "RAM-Disk / Donuk", language);
    // Without a mounted RAM disk the value falls back to the number of frozen apps, with a
    // negative count shown as 0. With a disk mounted, its size takes the place of that number.
    ramDisk.value = summary.mountedRAMDiskCount < 1
                        ? QString::number(std::max<qint64>(0, summary.frozenAppCount)) + QLatin1Char(' ')
                              + tx("frozen", "donuk", language)
                        : bytes(summary.ramDiskTotalBytes);
    // Memory reclaimed from frozen apps has the first claim on the detail line; the disk names are
    // shown only when there is none.
    ramDisk.detail = summary.reclaimedFromFrozenBytes >= 1
                         ? QStringLiteral("↓ ") + bytes(summary.reclaimedFromFrozenBytes)
                         : joined(summary.ramDiskNames);
    // Either a mounted disk or a frozen app lights the pill, since both share it.
    ramDisk.tint = summary.mountedRAMDiskCount >= 1 || summary.frozenAppCount >= 1 ? PlimGlassTokens::warning()
                                                                                    : PlimGlassTokens::textMuted();
    return {swap, pools, sparse, ramDisk};
}

// The state text comes first in each case, so index 0 can be read without a test. The other two
// are optional and keep their order: with Vantic not running but memory allocated, the effective
// capacity moves up to index 1.
QStringList PlimVirtualMemoryGaugeCard::badgeTexts(const PlimVirtualMemorySummary& summary, PlimLanguage language)
{
    QStringList badges{summary.isAnyVirtualMemoryActive() ? tx("ACTIVE", "AÇIK", language)
                                                          : tx("STANDBY", "HAZIR", language)};
    if (summary.isVanticRunning) {
        badges.append(QStringLiteral("Vantic Live"));
    }
    if (summary.totalVirtualAllocatedBytes() >= 1) {
        badges.append(tx("Effective: ", "Efektif: ", language)
                      + PlimSuiteWidgets::bytes(summary.totalEffectiveMemoryCapacityBytes(), language));
    }
    return badges;
}

// Drops the text when no callback was given. It needs the card to be alive, so the bus actions,
// which may finish later, do not go through it.
void PlimVirtualMemoryGaugeCard::report(const QString& text) const
{
    if (m_onFeedback) {
        m_onFeedback(text);
    }
}

// Builds everything below m_content from the stored summary and language. Buttons, badges and
// detail lines come and go with the figures, which is why the tree is made anew and not patched.
void PlimVirtualMemoryGaugeCard::rebuild()
{
    if (m_content) {
        // The old content may hold the button whose click led here: release it later.
        m_content->hide();
        // deleteLater acts only once control is back in the event loop. Until then the old content
        // must already be out of the layout, or it would take up room beside the new one.
        contentLayout()->removeWidget(m_content);
        m_content->deleteLater();
    }
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("virtualMemoryCardContent"));
    contentLayout()->addWidget(m_content);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const PlimVirtualMemorySummary& summary = m_summary;
    const PlimLanguage language = m_language;
    const QColor status = statusColor(summary);

    // Header: title and badges in a flow, then the actions.
    auto* badges = new QWidget(m_content);
    badges->setObjectName(QStringLiteral("virtualMemoryBadges"));
    auto* flow = new PlimFlowLayout(7, 5, badges);
    flow->setContentsMargins(0, 0, 0, 0);
    auto* titleRow = new QWidget(badges);
    auto* titleLayout = new QHBoxLayout(titleRow);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(6);
    auto* titleSymbol = new QLabel(titleRow);
    titleSymbol->setPixmap(PlimSymbol::pixmap(QStringLiteral("externaldrive.badge.timemachine"), 13, status,
                                              devicePixelRatioF()));
    titleLayout->addWidget(titleSymbol);
    auto* title = plimLabel(tx("Virtual Memory & Vantic Pools", "Sanal Bellek & Vantic Havuzları", language),
                            plimFont(PlimTextStyle::subheadline, QFont::Bold), PlimGlassTokens::textPrimary(), titleRow);
    title->setObjectName(QStringLiteral("virtualMemoryTitle"));
    titleLayout->addWidget(title);
    flow->addWidget(titleRow);
    const QStringList badgeTexts = PlimVirtualMemoryGaugeCard::badgeTexts(summary, language);
    auto* state = new Badge(badgeTexts.at(0), plimFont(9.5, QFont::Bold, true), status, withAlpha(status, 0.22), 7, 2,
                            badges);
    state->setObjectName(QStringLiteral("virtualMemoryStateBadge"));
    flow->addWidget(state);
    // Index of the next unread optional text. The test for the live badge must match the one in
    // badgeTexts, or the live badge would show the capacity text or read past the end.
    int next = 1;
    if (summary.isVanticRunning) {
        auto* live = new Badge(badgeTexts.at(next++), plimFont(9.5, QFont::DemiBold), PlimGlassTokens::success(),
                               withAlpha(PlimGlassTokens::success(), 0.18), 6, 2, badges);
        live->setObjectName(QStringLiteral("virtualMemoryLiveBadge"));
        flow->addWidget(live);
    }
    // Anything still unread here is the effective capacity: index 2 when Vantic runs, else index
    // 1.
    if (next < badgeTexts.size()) {
        auto* effective = new Badge(badgeTexts.at(next), plimFont(9.5, QFont::DemiBold, true),
                                    PlimGlassTokens::textSecondary(), PlimGlassTokens::surface2(), 6, 2, badges);
        effective->setObjectName(QStringLiteral("virtualMemoryEffectiveBadge"));
        flow->addWidget(effective);
    }

    QWidget* buttons = nullptr;
    const PlimSuiteApp vantic = PlimSuiteApp::vantic;
    // Either the command-line tool or the installed app is enough for a row of actions. With
    // neither, `buttons` stays null and the header holds the badges alone.
    if (vantic.isCLIAvailable() || vantic.isInstalled()) {
        buttons = new QWidget(m_content);
        buttons->setObjectName(QStringLiteral("virtualMemoryActions"));
        auto* row = new QHBoxLayout(buttons);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        // Captures by reference, which is sound only because it is called while rebuild is still
        // running. The click handlers live longer and capture by value.
        const auto addButton = [&](const QString& text, const char* symbol, bool active, const char* name) {
            auto* button = plimCompactGlassButton(text, QString::fromLatin1(symbol), QString::fromLatin1(name), buttons,
                                                  active);
            row->addWidget(button);
            return button;
        };
        // Makes a click handler for one command. Bus, source app and language are read from the
        // card at the click, while the completion text was already translated when the card was
        // built.
        const auto busAction = [this](PlimSuiteCommandKind kind, QString completion) {
            return [this, kind, completion] {
                const PlimLanguage language = m_language;
                // The result may arrive after the card is gone, so the text function captures only
                // copies and not `this`. For the same reason m_onFeedback is handed over itself in
                // place of report.
                PlimSuiteWidgets::runBusCommand(
                    *m_bus, kind, m_sourceApp, PlimSuiteApp::vantic,
                    [completion, language](const PlimSuiteCommandResult& result) {
                        // The bus's own summary wins for success and failure alike. Only an empty
                        // one is replaced: by the completion text after a success, by the
                        // unavailable text after a failure.
                        if (!result.summary.isEmpty()) {
                            return result.summary;
                        }
                        if (result.succeeded) {
                            return completion;
                        }
                        // A failure is never an empty toast.
                        return plimText(QStringLiteral("Vantic CLI is unavailable"),
                                        QStringLiteral("Vantic CLI bulunamadı"), {}, language);
                    },
                    m_onFeedback);
            };
        };
        auto* offload = addButton(tx("Smart Offload", "Akıllı RAM Aç", language), "bolt.fill", true, "smartOffload");
        connect(offload, &QAbstractButton::clicked, this,
                busAction(PlimSuiteCommandKind::vanticSmartOffload,
                          tx("Completed Vantic Smart RAM Offload", "Vantic Akıllı RAM Açma tamamlandı", language)));
        // Offered only while something is frozen, with the number in its title, as in "Thaw (3)".
        // The number is that of the last summary and changes with the next setSummary.
        if (summary.frozenAppCount >= 1) {
            const QString count = QStringLiteral(" (") + QString::number(summary.frozenAppCount) + QLatin1Char(')');
            auto* thaw = addButton(tx("Thaw", "Uyandır", language) + count, "sun.max.fill", false, "thawAll");
            connect(thaw, &QAbstractButton::clicked, this,
                    busAction(PlimSuiteCommandKind::vanticThawAll,
                              tx("Thawed all frozen apps via Vantic CLI", "Vantic CLI ile donuk uygulamalar uyandırıldı",
                                 language)));
        }
        // Opening a window needs the app itself, so the command-line tool alone does not bring up
        // this button.
        if (vantic.isInstalled()) {
            auto* diskLab = addButton(QStringLiteral("Disk Lab"), "externaldrive.badge.timemachine", false, "diskLab");
            // Delivery is synchronous, so the card is still there when the failure text comes back
            // and report can be used directly.
            connect(diskLab, &QAbstractButton::clicked, this, [this] {
                // A delivered command opens the tool's window: nothing to report. A failure is.
                const QString failure = PlimSuiteWidgets::deliverEnvelope(
                    *m_bus, PlimSuiteCommandKind::vanticOpenDiskLab, m_sourceApp, PlimSuiteApp::vantic, true, m_language);
                if (!failure.isEmpty()) {
                    report(failure);
                }
            });
        }
    }
    auto* header = new QWidget(m_content);
    header->setObjectName(QStringLiteral("virtualMemoryHeader"));
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Passing `header` as the parent gives it the layout and its ownership, so no pointer is kept.
    new HeaderLayout(badges, buttons, header);
    // A layout sets geometry in the coordinates of its own widget, so badges and buttons, both
    // created under m_content, have to be children of the header.
    badges->setParent(header);
    if (buttons) {
        buttons->setParent(header);
    }
    column->addWidget(header);

    // Gauges.
    auto* gaugeGrid = new QWidget(m_content);
    // Two gauges share a row from a width of 2 × 256 + 14 = 526; at 525 they are stacked.
    auto* gaugeLayout = new PlimSuiteWidgets::AdaptiveGridLayout(256, 14, 10, gaugeGrid);
    int index = 0;
    for (const Gauge& gauge : gauges(summary, language, m_accent)) {
        auto* cell = new QWidget(gaugeGrid);
        cell->setObjectName(index++ == 0 ? QStringLiteral("physicalGauge") : QStringLiteral("virtualGauge"));
        auto* v = new QVBoxLayout(cell);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(5);
        auto* top = new QHBoxLayout;
        top->setSpacing(6);
        // The title takes the stretch and ignores its own width, so in a narrow cell it shrinks to
        // 0.8 and is then cut, while the value beside it keeps its natural width.
        auto* gaugeTitle = new FitLabel(gauge.title, plimFont(PlimTextStyle::caption2, QFont::Bold),
                                        PlimGlassTokens::textSecondary(), 0.8, Qt::ElideRight, cell);
        gaugeTitle->setObjectName(QStringLiteral("gaugeTitle"));
        top->addWidget(gaugeTitle, 1);
        auto* value = plimLabel(gauge.value, plimFont(10.5, QFont::DemiBold, true), PlimGlassTokens::textPrimary(), cell);
        value->setObjectName(QStringLiteral("gaugeValue"));
        top->addWidget(value);
        v->addLayout(top);
        auto* track = new GaugeTrack(gauge.fraction, gauge.tint, cell);
        track->setObjectName(QStringLiteral("gaugeTrack"));
        v->addWidget(track);
        gaugeLayout->addWidget(cell);
    }
    column->addWidget(gaugeGrid);

    // Stat pills.
    auto* statGrid = new QWidget(m_content);
    // Four pills fit in one row from 4 × 155 + 3 × 8 = 644. Below that the grid halves to two per
    // row, down to 2 × 155 + 8 = 318, and then to one.
    auto* statLayout = new PlimSuiteWidgets::AdaptiveGridLayout(155, 8, 8, statGrid);
    // One name for each entry of statPills, in the same order; the loop indexes it without a
    // bounds check.
    static const char* const names[] = {"swapPill", "diskPoolPill", "virtualDiskPill", "ramDiskPill"};
    index = 0;
    for (const StatPill& pill : statPills(summary, language)) {
        auto* cell = new PillSurface(statGrid);
        cell->setObjectName(QString::fromLatin1(names[index++]));
        auto* v = new QVBoxLayout(cell);
        v->setContentsMargins(9, 7, 9, 7);
        v->setSpacing(2);
        auto* label = new FitLabel(pill.label, plimFont(9.5), PlimGlassTokens::textMuted(), 1.0, Qt::ElideRight, cell);
        label->setObjectName(QStringLiteral("statLabel"));
        v->addWidget(label);
        auto* value = new FitLabel(pill.value, plimFont(10.5, QFont::Bold, true), pill.tint, 0.8, Qt::ElideRight, cell);
        value->setObjectName(QStringLiteral("statValue"));
        v->addWidget(value);
        if (!pill.detail.isEmpty()) {
            // Cut in the middle, so that a long list of names keeps both its beginning and its
            // end. The minimum scale of 1.0 means that this small font is not shrunk further.
            auto* detail = new FitLabel(pill.detail, plimFont(9, QFont::Normal, true), PlimGlassTokens::textSecondary(),
                                        1.0, Qt::ElideMiddle, cell);
            detail->setObjectName(QStringLiteral("statDetail"));
            v->addWidget(detail);
        }
        statLayout->addWidget(cell);
    }
    column->addWidget(statGrid);
    // The new content may need another height, for instance when a detail line appears or goes, so
    // the parent layout is told to ask again.
    updateGeometry();
    update();
}
