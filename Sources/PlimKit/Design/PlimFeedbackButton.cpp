/*
 * Shows a button in one of two looks, a bare icon capsule or a labelled pill, and on a click
 * passes the stored application name, version, kind, language and base URL to the shared feedback
 * port, which opens the browser. The look is fixed at construction and decides font, insets, label
 * colour and corner radius.
 */
#include "PlimFeedbackButton.h"

#include "PlimSquircle.h"
#include "PlimText.h"
#include "PlimTypography.h"

#include <QPainter>

PlimFeedbackButton::PlimFeedbackButton(QString appName, PlimAppVersion version, PlimFeedbackPort::Kind kind,
                                       PlimLanguage language, PlimFeedbackButtonStyle style,
                                       std::optional<QString> baseURL, QWidget* parent)
    : PlimStyledButton(QString(), parent), m_appName(std::move(appName)), m_version(std::move(version)), m_kind(kind),
      m_language(language), m_style(style), m_baseURL(std::move(baseURL))
{
    setObjectName(QStringLiteral("plimFeedbackButton"));
    setSymbol(QStringLiteral("bubble.left.and.exclamationmark.bubble.right"));
    setToolTip(plimToolTip(invitationText(language)));
    // The compact look sets no text, so without the accessible name a screen reader would have no
    // label to announce; the pill is announced by its own text.
    if (style == PlimFeedbackButtonStyle::compactIcon) {
        setFont(plimFont(10, QFont::DemiBold));
        setAccessibleName(invitationText(language));
    } else {
        setFont(plimFont(PlimTextStyle::caption, QFont::Medium));
        setText(pillTitle(language));
    }
    connect(this, &QAbstractButton::clicked, this, [this] {
        PlimFeedbackPort::shared().openInBrowser(m_appName, m_version, m_kind, m_language, m_baseURL);
    });
}

QString PlimFeedbackButton::invitationText(PlimLanguage language)
{
    return plimText(QStringLiteral("Listening to you — Report a bug or share an idea"),
                    QStringLiteral("Sizi dinliyoruz — Hata bildir veya fikir paylaş"), {}, language);
}

QString PlimFeedbackButton::pillTitle(PlimLanguage language)
{
    return plimText(QStringLiteral("Send Feedback & Ideas"), QStringLiteral("Geri Bildirim & Fikir Gönder"), {}, language);
}

QMarginsF PlimFeedbackButton::insets() const
{
    return m_style == PlimFeedbackButtonStyle::compactIcon ? QMarginsF(6.5, 3, 6.5, 3) : QMarginsF(11, 6, 11, 6);
}

QColor PlimFeedbackButton::labelColor() const
{
    return m_style == PlimFeedbackButtonStyle::compactIcon ? PlimGlassTokens::textSecondary()
                                                           : PlimGlassTokens::textPrimary();
}

void PlimFeedbackButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF shape = shapeRect();
    // The compact look hands PlimSquircle -1 here, not the 999 that cornerRadius() reports; a
    // change to the capsule's shape has to consider both values.
    const qreal radius = m_style == PlimFeedbackButtonStyle::compactIcon ? -1 : cornerRadius();
    if (hasFocus()) {
        PlimSquircle::focusRing(painter, shape, radius, plimColor(0xFFFFFF, 0.55));
    }
    if (isDown()) {
        // Set after the focus ring is drawn, so a press dims the fill, border and label to 78
        // percent while the ring keeps its full strength.
        painter.setOpacity(0.78);
    }
    PlimSquircle::fill(painter, shape, radius, PlimGlassTokens::surface2());
    PlimSquircle::innerBorder(painter, shape, radius, PlimGlassTokens::borderSubtle());
    paintLabel(painter, shape.marginsRemoved(insets()));
}
