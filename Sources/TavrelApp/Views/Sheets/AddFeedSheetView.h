#pragma once

// The add-feed sheet: a feed address and a folder, Subscribe, or an OPML import instead.
// It closes itself (the view model's showAddFeedSheet turns false) only when the
// subscription succeeded; a failure leaves the typed text for correction. When an outside
// command asked for a subscription, the sheet opens prefilled with its address and
// nothing is fetched until the user subscribes.

#include "StudioSheetFrame.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class PlimGlassButton;
class PlimPrimaryButton;
class ReadStudioViewModel;

class AddFeedSheetView : public StudioSheetFrame {
    Q_OBJECT
public:
    explicit AddFeedSheetView(ReadStudioViewModel& viewModel, QWidget* parent = nullptr);

    QLineEdit* urlField() const { return m_url; }
    QLineEdit* folderField() const { return m_folder; }
    QAbstractButton* subscribeButton() const;
    // Whether a subscription started here is still running.
    bool isRunning() const { return m_running; }
    // Whether the sheet shows an outside request waiting for the user's confirmation.
    bool isConfirmingRequest() const;

    // Subscribe (the button, or Return in a field while the button is enabled).
    void submit();
    // Close without subscribing (close symbol, Cancel, Escape); an outside request is dismissed.
    void cancel();

private:
    void close();
    void finish(bool succeeded);
    void applyPendingRequest();
    void retranslate();
    void updateControls();
    bool canSubmit() const;

    ReadStudioViewModel& m_viewModel;
    QLabel* m_note;
    QLabel* m_urlCaption;
    QLabel* m_folderCaption;
    QLineEdit* m_url;
    QLineEdit* m_folder;
    PlimGlassButton* m_importOPML;
    PlimGlassButton* m_cancel;
    PlimPrimaryButton* m_subscribe;
    bool m_running = false;
    bool m_closed = false;
};
