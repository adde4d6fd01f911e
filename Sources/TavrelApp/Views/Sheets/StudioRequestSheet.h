#pragma once

// What the add-feed and save-page sheets share: one submission at a time, closing only on
// success, an outside request of the sheet's kind shown for confirmation, and never a
// call into a sheet that was closed (or destroyed) while its work ran.

#include "ReadStudioViewModel.h"
#include "StudioSheetFrame.h"

class QLabel;
class PlimGlassButton;
class PlimPrimaryButton;

class StudioRequestSheet : public StudioSheetFrame {
    Q_OBJECT
public:
    using Kind = StudioConfirmationRequest::Kind;

    // Whether a submission started here is still running.
    bool isRunning() const { return m_running; }
    // Whether the sheet shows an outside request waiting for the user's confirmation.
    bool isConfirmingRequest() const;
    // Close without acting (close symbol, Cancel, Escape); an outside request is dismissed.
    void cancel();

protected:
    StudioRequestSheet(ReadStudioViewModel& viewModel, Kind kind, const QString& symbol, int width, QWidget* parent);

    ReadStudioViewModel& viewModel() const { return m_viewModel; }
    bool isClosed() const { return m_closed; }
    // The pending request when it is of this sheet's kind.
    std::optional<StudioConfirmationRequest> pendingRequest() const;

    // Starts one submission. When the pending request is the one the user confirms
    // (`confirms`), it runs through the view model's confirmation; otherwise the request
    // is dropped and `start` runs what was typed. Either way the outcome comes back to
    // finish() while this sheet is open.
    void run(bool confirms, const std::function<void(std::function<void(bool)>)>& start);

    // The note shown while an outside request waits, and the Cancel button.
    QLabel* confirmationNote() const { return m_note; }
    PlimGlassButton* cancelButton() const { return m_cancel; }

    virtual void setSheetShown(bool shown) = 0;
    virtual bool isSheetShown() const = 0;
    // Puts an outside request's values into the fields.
    virtual void fillIn(const StudioConfirmationRequest& request) = 0;
    virtual void updateControls() = 0;
    // Texts common to both sheets (close symbol, Cancel, the note).
    void retranslateCommon(const QString& noteEnglish, const QString& noteTurkish);
    // Call at the end of the subclass's constructor, once its fields exist.
    void applyPendingRequest();

private:
    void finish(bool succeeded);
    void close();

    ReadStudioViewModel& m_viewModel;
    Kind m_kind;
    QLabel* m_note;
    PlimGlassButton* m_cancel;
    bool m_running = false;
    bool m_closed = false;
};
