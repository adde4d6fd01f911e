#pragma once

// The save-web-page sheet: one address, saved as a cleaned offline article. It opens with
// the clipboard's web address when there is one (as the clipboard holds it, trimmed), or
// with the address of an outside request waiting for confirmation. It closes itself only
// when the save succeeded. A save runs once: while it runs, neither the button nor Return
// starts another.

#include "StudioRequestSheet.h"

class QAbstractButton;
class QLineEdit;

class SaveWebURLSheetView : public StudioRequestSheet {
    Q_OBJECT
public:
    explicit SaveWebURLSheetView(ReadStudioViewModel& viewModel, QWidget* parent = nullptr);

    QLineEdit* urlField() const { return m_url; }
    QAbstractButton* saveButton() const;

    // Starts the save (the Save Offline button, Return in the field).
    void triggerSave();
    // Puts the clipboard's text, trimmed, into the field (nothing when it holds no text).
    void pasteClipboard();

protected:
    void setSheetShown(bool shown) override;
    bool isSheetShown() const override;
    void fillIn(const StudioConfirmationRequest& request) override;
    void updateControls() override;

private:
    void prefillFromClipboard();
    void retranslate();

    QLabel* m_description;
    QLineEdit* m_url;
    PlimGlassButton* m_paste;
    PlimPrimaryButton* m_save;
};
