#pragma once

// The save-web-page sheet: one address, saved as a cleaned offline article. It opens with
// the clipboard's web address when there is one (as the clipboard holds it, trimmed), or
// with the address of an outside request waiting for confirmation. It closes itself only
// when the save succeeded. A save runs once: while it runs, neither the button nor Return
// starts another.

#include "StudioSheetFrame.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class PlimGlassButton;
class PlimPrimaryButton;
class ReadStudioViewModel;

class SaveWebURLSheetView : public StudioSheetFrame {
    Q_OBJECT
public:
    explicit SaveWebURLSheetView(ReadStudioViewModel& viewModel, QWidget* parent = nullptr);

    QLineEdit* urlField() const { return m_url; }
    QAbstractButton* saveButton() const;
    bool isRunning() const { return m_running; }
    bool isConfirmingRequest() const;

    // Starts the save (the Save Offline button, Return in the field).
    void triggerSave();
    // Puts the clipboard's text, trimmed, into the field (nothing when it holds no text).
    void pasteClipboard();
    void cancel();

private:
    void close();
    void finish(bool succeeded);
    void prefillFromClipboard();
    void applyPendingRequest();
    void retranslate();
    void updateControls();

    ReadStudioViewModel& m_viewModel;
    QLabel* m_description;
    QLabel* m_note;
    QLineEdit* m_url;
    PlimGlassButton* m_paste;
    PlimGlassButton* m_cancel;
    PlimPrimaryButton* m_save;
    bool m_running = false;
    bool m_closed = false;
};
