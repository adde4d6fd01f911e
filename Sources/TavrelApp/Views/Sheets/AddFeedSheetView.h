#pragma once

// The add-feed sheet: a feed address and a folder, Subscribe, or an OPML import instead.
// It closes itself (the view model's showAddFeedSheet turns false) only when the
// subscription succeeded; a failure leaves the typed text for correction. When an outside
// command asked for a subscription, the sheet opens prefilled with its address and
// nothing is fetched until the user subscribes.

#include "StudioRequestSheet.h"

class QAbstractButton;
class QLineEdit;

class AddFeedSheetView : public StudioRequestSheet {
    Q_OBJECT
public:
    explicit AddFeedSheetView(ReadStudioViewModel& viewModel, QWidget* parent = nullptr);

    QLineEdit* urlField() const { return m_url; }
    QLineEdit* folderField() const { return m_folder; }
    QAbstractButton* subscribeButton() const;

    // Subscribe (the button, or Return in a field while the button is enabled).
    void submit();

protected:
    void setSheetShown(bool shown) override;
    bool isSheetShown() const override;
    void fillIn(const StudioConfirmationRequest& request) override;
    void updateControls() override;

private:
    void retranslate();
    bool canSubmit() const;

    QLabel* m_urlCaption;
    QLabel* m_folderCaption;
    QLineEdit* m_url;
    QLineEdit* m_folder;
    PlimGlassButton* m_importOPML;
    PlimPrimaryButton* m_subscribe;
};
