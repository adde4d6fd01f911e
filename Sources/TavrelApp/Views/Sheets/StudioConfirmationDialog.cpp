/*
 * Asks a yes-or-no question in a frameless dialog that blocks its parent window: the confirm
 * button ends it with accept, the cancel button with reject. The caller learns the answer through
 * QDialog's usual result signals. Having no system frame, the dialog paints its own ground and
 * border.
 */
#include "StudioConfirmationDialog.h"

#include "LumiformTheme.h"
#include "PlimGlassComponents.h"
#include "PlimSquircle.h"
#include "PlimTypography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

StudioConfirmationDialog::StudioConfirmationDialog(const QString& title, const QString& message,
                                                   const QString& confirmTitle, const QString& cancelTitle,
                                                   QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(title);
    // The dialog deletes itself once closed, by either button too, since QDialog::done honours
    // this attribute. Create it with new and do not use a plain pointer to it afterwards.
    setAttribute(Qt::WA_DeleteOnClose, true);
    // With the width fixed and 20 px margins on both sides, the message has 360 px; longer text
    // wraps and makes the dialog taller.
    setFixedWidth(400);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new PlimSymbolView(QStringLiteral("exclamationmark.triangle.fill"), 16, PlimGlassTokens::warning(), this));
    QLabel* titleLabel = plimLabel(title, plimFont(PlimTextStyle::headline), PlimGlassTokens::textPrimary(), this);
    titleLabel->setObjectName(QStringLiteral("confirmationTitle"));
    titleLabel->setWordWrap(true);
    header->addWidget(titleLabel, 1);
    column->addLayout(header);
    QLabel* messageLabel = plimLabel(message, plimFont(PlimTextStyle::callout), PlimGlassTokens::textSecondary(), this);
    messageLabel->setObjectName(QStringLiteral("confirmationMessage"));
    messageLabel->setWordWrap(true);
    column->addWidget(messageLabel);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* cancel = new PlimGlassButton(cancelTitle, false, this);
    cancel->setObjectName(QStringLiteral("confirmationCancelButton"));
    auto* confirm = new PlimPrimaryButton(confirmTitle, this);
    confirm->setObjectName(QStringLiteral("confirmationConfirmButton"));
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    m_cancel = cancel;
    m_confirm = confirm;

    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(confirm, &QAbstractButton::clicked, this, &QDialog::accept);
    // Focus starts on the cancelling button, so Space pressed right after opening rejects instead
    // of confirming. The proxy below sends later focus requests on the dialog to the same button.
    cancel->setFocus();
    setFocusProxy(cancel);
}

void StudioConfirmationDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF shape = QRectF(rect());
    // The ground fills the whole rectangle, so it must be painted before the border, which it
    // would otherwise cover.
    PlimGroundBackground::paint(painter, shape, PlimProductPalette::deepAmber, layoutDirection());
    PlimSquircle::innerBorder(painter, shape, 0, PlimGlassTokens::borderStrong());
}
