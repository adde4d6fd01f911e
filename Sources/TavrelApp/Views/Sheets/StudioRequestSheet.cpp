/*
 * Guards a sheet's submission with two flags and the view model's pending request. run() raises
 * m_running and passes on a callback that ends in finish(), which either closes the sheet or frees
 * its controls. The pending request is read from the view model each time it is needed and no copy
 * is kept, while its change signal leads to applyPendingRequest(). Nothing here clears m_closed
 * once it is set, so a closed sheet cannot submit again.
 */
#include "StudioRequestSheet.h"

#include "LumiformTheme.h"
#include "PlimGlassComponents.h"
#include "PlimTypography.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

StudioRequestSheet::StudioRequestSheet(ReadStudioViewModel& viewModel, Kind kind, const QString& symbol, int width,
                                       QWidget* parent)
    : StudioSheetFrame(symbol, width, parent)
    , m_viewModel(viewModel)
    , m_kind(kind)
{
    m_note = plimLabel(QString(), plimFont(PlimTextStyle::caption), PlimGlassTokens::warning(), this);
    m_note->setObjectName(QStringLiteral("confirmationNote"));
    m_note->setWordWrap(true);
    m_note->hide();
    m_cancel = new PlimGlassButton(QString(), false, this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));

    connect(this, &StudioSheetFrame::closeRequested, this, &StudioRequestSheet::cancel);
    connect(m_cancel, &QAbstractButton::clicked, this, &StudioRequestSheet::cancel);
    connect(&m_viewModel, &ReadStudioViewModel::pendingConfirmationChanged, this, &StudioRequestSheet::applyPendingRequest);
    const auto flagChanged = kind == Kind::subscribeFeed ? &ReadStudioViewModel::showAddFeedSheetChanged
                                                         : &ReadStudioViewModel::showSaveURLSheetChanged;
    connect(&m_viewModel, flagChanged, this, [this] {
        // Closed from anywhere: whatever is still running reports to nobody.
        if (!isSheetShown())
            m_closed = true;
    });
}

std::optional<StudioConfirmationRequest> StudioRequestSheet::pendingRequest() const
{
    const auto& pending = m_viewModel.pendingConfirmation();
    if (pending && pending->kind == m_kind)
        return pending;
    return std::nullopt;
}

bool StudioRequestSheet::isConfirmingRequest() const
{
    return pendingRequest().has_value();
}

void StudioRequestSheet::run(bool confirms, const std::function<void(std::function<void(bool)>)>& start)
{
    if (m_running || m_closed)
        return;
    // Raised before updateControls() so that isRunning() already answers true there. While it is
    // set, a second run() returns at once and applyPendingRequest() leaves the fields as they are.
    m_running = true;
    updateControls();
    // The work may outlast the sheet: the QPointer turns null when the sheet is destroyed, and
    // m_closed covers one that is closed but still exists.
    QPointer<StudioRequestSheet> self(this);
    auto done = [self](bool succeeded) {
        if (self && !self->m_closed)
            self->finish(succeeded);
    };
    if (isConfirmingRequest()) {
        if (confirms) {
            m_viewModel.confirmPendingRequest(done);
            return;
        }
        // The user changed the request: what is typed runs instead.
        m_viewModel.dismissPendingRequest();
    }
    start(done);
}

void StudioRequestSheet::finish(bool succeeded)
{
    m_running = false;
    // A new outside request that arrived meanwhile keeps the sheet open for it.
    if (succeeded && !isConfirmingRequest()) {
        close();
        return;
    }
    updateControls();
}

void StudioRequestSheet::cancel()
{
    // Also makes a second Escape or click harmless: after the first, no request is dismissed and
    // the shown flag is not touched.
    if (m_closed)
        return;
    if (isConfirmingRequest())
        m_viewModel.dismissPendingRequest();
    close();
}

void StudioRequestSheet::close()
{
    // Set before the sheet is hidden, so code that runs in response to the hiding already finds it
    // closed.
    m_closed = true;
    setSheetShown(false);
}

void StudioRequestSheet::applyPendingRequest()
{
    // Runs virtual functions of the subclass, which is why the base constructor only connects it
    // and does not call it.
    const auto pending = pendingRequest();
    if (pending && !m_running)
        fillIn(*pending);
    m_note->setVisible(pending.has_value());
    updateControls();
}

void StudioRequestSheet::retranslateCommon(const QString& noteEnglish, const QString& noteTurkish)
{
    const QString close = m_viewModel.t(QStringLiteral("Close"), QStringLiteral("Kapat"));
    closeButton()->setAccessibleName(close);
    closeButton()->setToolTip(plimToolTip(close));
    m_note->setText(m_viewModel.t(noteEnglish, noteTurkish));
    m_cancel->setText(m_viewModel.t(QStringLiteral("Cancel"), QStringLiteral("Vazgeç")));
}
