/*
 * Turns the account's current values into one cached look and draws a capsule button from that
 * look alone. A change in the store or the interface language runs refresh(), which rebuilds the
 * look, then asks for a new layout and a repaint; sizeHint() and paintEvent() read the cached
 * result and never query the store. A click builds a fresh popup around the wallet or closes the
 * open one. The popup destroys itself on closing, and its destruction resets the presented state.
 */
#include "PlimCreditsHeaderPill.h"

#include "LumiformTheme.h"
#include "PlimCreditsAccountStore.h"
#include "PlimCreditsAuthBlock.h"
#include "PlimCreditsUIFormatter.h"
#include "PlimCreditsViewParts.h"
#include "PlimCreditsWalletPopover.h"
#include "PlimSquircle.h"
#include "PlimSymbol.h"
#include "PlimText.h"
#include "PlimTypography.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr qreal kHorizontalInset = 9;
constexpr qreal kVerticalInset = 4.5;
constexpr qreal kSpacing = 5;
constexpr qreal kDot = 7;
constexpr qreal kIcon = 10;
constexpr int kPopoverGap = 6;

QFont pillFont()
{
    return plimFont(11.5, QFont::DemiBold, false, true);
}

} // namespace

// ---- State ----

void PlimCreditsHeaderPillUIState::setPopoverPresented(bool presented)
{
    // Setting the value it already has emits nothing, so listeners hear only real transitions.
    if (presented == m_isPopoverPresented) {
        return;
    }
    m_isPopoverPresented = presented;
    emit popoverPresentedChanged();
}

// ---- Look ----

PlimCreditsPillLook PlimCreditsPillLook::make(bool isSignedIn, const std::optional<PlimCreditAccountProfile>& profile,
                                              PlimCreditsHealthStatus health, const QList<PlimBudgetWarning>& warnings,
                                              PlimLanguage language)
{
    PlimCreditsPillLook look;
    const QString host = PlimCreditsAuthBlock::portalHost();
    // A signed-in account without a profile yet takes the else branch: it has no amount to show,
    // so it reads like an unconnected one.
    if (isSignedIn && profile) {
        const QString amount = PlimCreditsUIFormatter::formatCredits(
                                   plimCreditsFromMicros(profile->availableMicros, profile->creditUnitMicros), language)
            + QLatin1Char(' ') + plimCreditsText("cr", "kr", language);
        look.label = amount;
        look.tooltip = amount + QStringLiteral(" · ") + (profile->email ? *profile->email : host);
        // Only the first warning's message reaches the tooltip; further ones still count for the
        // warning icon.
        if (!warnings.isEmpty()) {
            look.tooltip += QStringLiteral(" — ") + warnings.first().message;
        }
    } else {
        look.label = plimCreditsText("Credits", "Kredi", language);
        look.tooltip = plimText(QStringLiteral("Connect your %1 shared credits wallet"),
                                QStringLiteral("%1 ortak kredi cüzdanınızı bağlayın"), {}, language)
                           .arg(host);
    }
    look.dotColor = plimCreditsHealthColor(health);
    look.borderColor = health == PlimCreditsHealthStatus::warning    ? plimCreditsWithAlpha(PlimGlassTokens::warning(), 0.55)
                       : health == PlimCreditsHealthStatus::critical ? plimCreditsWithAlpha(PlimGlassTokens::danger(), 0.65)
                                                                     : PlimGlassTokens::borderSubtle();
    // Signed out, the triangle stays off whatever the health says. The border has no such
    // condition and follows health alone.
    look.showsWarningIcon = isSignedIn
        && ((profile && profile->lowBalance) || !warnings.isEmpty() || health == PlimCreditsHealthStatus::warning
            || health == PlimCreditsHealthStatus::critical);
    look.warningIconColor = health == PlimCreditsHealthStatus::critical ? PlimGlassTokens::danger() : PlimGlassTokens::warning();
    return look;
}

// ---- Pill ----

PlimCreditsHeaderPill::PlimCreditsHeaderPill(PlimCreditsAccountPort* store, const QColor& accentColor,
                                             std::optional<PlimLanguage> language, QWidget* parent)
    : QAbstractButton(parent), m_store(store), m_accent(accentColor), m_languageOverride(language)
{
    init();
}

// m_ownedPort is declared before m_store in the class and so is initialised first; swapping those
// declarations would make get() read an unbuilt pointer.
PlimCreditsHeaderPill::PlimCreditsHeaderPill(PlimCreditsAccountStore& store, const QColor& accentColor,
                                             std::optional<PlimLanguage> language, QWidget* parent)
    : QAbstractButton(parent)
    , m_ownedPort(PlimCreditsAccountPort::over(store))
    , m_store(m_ownedPort.get())
    , m_accent(accentColor)
    , m_languageOverride(language)
{
    init();
}

PlimCreditsHeaderPill::~PlimCreditsHeaderPill()
{
    // The popover goes first: it reads the port, and its closing reports to the state.
    if (m_popup) {
        // Deletes the popup while the members still exist. Left to the base destructor, this child
        // would go after m_state and m_ownedPort. Disconnecting first keeps its destroyed signal
        // from calling back into a pill that is being torn down.
        m_popup->disconnect(this);
        delete m_popup;
    }
}

void PlimCreditsHeaderPill::init()
{
    setObjectName(QStringLiteral("creditsHeaderPill"));
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab; a click opens the wallet without leaving a focus ring behind.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The font must be in place before the first refresh(), because the size hint measures the
    // label with it.
    setFont(pillFont());
    connect(this, &QAbstractButton::clicked, this, &PlimCreditsHeaderPill::togglePopover);
    connect(&m_state, &PlimLanguageAwareUIState::languageRevisionChanged, this, &PlimCreditsHeaderPill::refresh);
    if (m_store) {
        connect(m_store, &PlimCreditsAccountPort::changed, this, &PlimCreditsHeaderPill::refresh);
    }
    refresh();
}

PlimLanguage PlimCreditsHeaderPill::resolvedLanguage() const
{
    // Read anew on each call, so a language change is picked up by the next refresh() unless the
    // pill has a fixed language.
    return m_languageOverride.value_or(PlimLanguage::current());
}

PlimCreditsPillLook PlimCreditsHeaderPill::look() const
{
    return m_look;
}

PlimCreditsWalletPopover* PlimCreditsHeaderPill::popover() const
{
    // m_popup becomes null by itself when the popup is destroyed, so no stale pointer is searched.
    return m_popup ? m_popup->findChild<PlimCreditsWalletPopover*>() : nullptr;
}

void PlimCreditsHeaderPill::refresh()
{
    // Without a store, or after the store object has been destroyed, the pill falls back to the
    // disconnected look.
    if (m_store) {
        m_look = PlimCreditsPillLook::make(m_store->isSignedIn(), m_store->profile(), m_store->healthStatus(),
                                           m_store->budgetWarnings(), resolvedLanguage());
    } else {
        m_look = PlimCreditsPillLook::make(false, std::nullopt, PlimCreditsHealthStatus::disconnected, {},
                                           resolvedLanguage());
    }
    setText(m_look.label);
    setToolTip(plimToolTip(m_look.tooltip));
    setAccessibleName(m_look.label);
    setAccessibleDescription(m_look.tooltip);
    // The label and the icon both change the width, and the size policy is fixed, so the layout
    // has to ask for the size hint again.
    updateGeometry();
    update();
}

QSize PlimCreditsHeaderPill::sizeHint() const
{
    const QFontMetricsF fm(font());
    // The fixed parts take 9 + 9 + 7 + 5 = 30 before the label's width; the warning icon adds 5 +
    // 10 = 15. These sums must match the steps that place() takes in paintEvent(), or the items no
    // longer fit the capsule.
    qreal w = kHorizontalInset * 2 + kDot + kSpacing + fm.horizontalAdvance(text());
    if (m_look.showsWarningIcon) {
        w += kSpacing + kIcon;
    }
    const qreal h = std::max<qreal>(fm.height(), kIcon) + kVerticalInset * 2;
    // Rounds up so that a fractional text width is not cut: 71.2 becomes 72.
    return QSizeF(std::ceil(w), std::ceil(h)).toSize();
}

void PlimCreditsHeaderPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards on each side keeps the 1-pixel border, which is centred on its path,
    // inside the widget. A height of 23 gives a box of 22 and a radius of 11.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = box.height() / 2;
    painter.setPen(QPen(m_look.borderColor, 1));
    painter.setBrush(PlimGlassTokens::surface2());
    painter.drawRoundedRect(box, radius, radius);
    if (hasFocus()) {
        painter.setPen(QPen(plimCreditsWithAlpha(m_accent, 0.8), 1.5));
        painter.setBrush(Qt::NoBrush);
        // The focus ring sits one pixel further in, with the radius reduced by the same amount to
        // stay parallel to the border.
        painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }

    const QFontMetricsF fm(font());
    const qreal textWidth = fm.horizontalAdvance(text());
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const qreal cy = rect().height() / 2.0;
    // Items run from the leading edge: dot, label, icon.
    qreal x = rtl ? width() - kHorizontalInset : kHorizontalInset;
    // Returns the left edge for an item of width w and moves x past it, so calls must follow the
    // visual order, one per item. Left to right, the dot lands at 9 and the label at 9 + 7 + 5 =
    // 21. Right to left in a width of 100, x starts at 91, the dot lands at 84 and x moves on to
    // 79.
    const auto place = [&](qreal w) {
        const qreal left = rtl ? x - w : x;
        x = rtl ? x - w - kSpacing : x + w + kSpacing;
        return left;
    };
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_look.dotColor);
    painter.drawEllipse(QRectF(place(kDot), cy - kDot / 2, kDot, kDot));
    painter.setPen(PlimGlassTokens::textPrimary());
    painter.setFont(font());
    painter.drawText(QRectF(place(textWidth), 0, textWidth, rect().height()), Qt::AlignCenter | Qt::TextSingleLine, text());
    if (m_look.showsWarningIcon) {
        PlimSymbol::paint(painter, QRectF(place(kIcon), cy - kIcon / 2, kIcon, kIcon),
                          QStringLiteral("exclamationmark.triangle.fill"), m_look.warningIconColor);
    }
}

void PlimCreditsHeaderPill::showEvent(QShowEvent* event)
{
    QAbstractButton::showEvent(event);
    if (m_store) {
        m_store->refreshIfStale(300);
    }
}

void PlimCreditsHeaderPill::togglePopover()
{
    if (m_popup) {
        m_popup->close();
        return;
    }
    openPopover();
}

void PlimCreditsHeaderPill::openPopover()
{
    // The pill owns the popup as its parent, yet the popup flag makes it a separate window that
    // closes on a click outside.
    auto* popup = new QWidget(this, Qt::Popup | Qt::FramelessWindowHint);
    popup->setObjectName(QStringLiteral("creditsWalletPopup"));
    popup->setAttribute(Qt::WA_DeleteOnClose);
    // A click on the pill while the popover is open only closes it.
    popup->setAttribute(Qt::WA_NoMouseReplay);
    // A window does not inherit its parent widget's layout direction, so it is handed over here.
    popup->setLayoutDirection(layoutDirection());
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    // Keeps the popup at its content's size hint, also when the content later grows or shrinks.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Without a language of its own the content follows the interface language, live.
    layout->addWidget(new PlimCreditsWalletPopover(m_store, m_accent, m_languageOverride, popup));
    // Tied to destruction rather than to togglePopover(), so closing by an outside click resets
    // the state as well.
    connect(popup, &QObject::destroyed, this, [this] { m_state.setPopoverPresented(false); });
    m_popup = popup;

    popup->adjustSize();
    const QSize size = popup->sizeHint();
    // Centres the popup under the pill: 90 wide under a popup of 300 gives an offset of 45 - 150 =
    // -105.
    QPoint origin = mapToGlobal(QPoint(width() / 2 - size.width() / 2, height() + kPopoverGap));
    if (QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        // With a screen from 0 to 1919 and a popup of 300, x stops at 1619. The inner max keeps
        // the upper bound from falling below the lower one, which std::clamp requires; a popup
        // larger than the screen starts at its left or top edge.
        origin.setX(std::clamp(origin.x(), area.left(), std::max(area.left(), area.right() - size.width())));
        origin.setY(std::clamp(origin.y(), area.top(), std::max(area.top(), area.bottom() - size.height())));
    }
    popup->move(origin);
    m_state.setPopoverPresented(true);
    popup->show();
    popup->findChild<PlimCreditsWalletPopover*>()->setFocus(Qt::PopupFocusReason);
}
