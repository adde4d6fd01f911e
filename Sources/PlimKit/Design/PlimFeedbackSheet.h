#pragma once

#include "LumiformTheme.h"
#include "PlimAppVersion.h"
#include "PlimFeedbackPort.h"
#include "PlimLanguage.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class PlimGlassButton;
class PlimGlassCard;
class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QStackedWidget;
class QVBoxLayout;

// The kit's feedback form: kind, contact, title, details and up to five screenshots, sent
// through the feedback port, ending on a receipt with the server's reference code. A
// button opens the web page instead. Its owner closes it through `onClose` (close button,
// Escape, Done); without one the sheet shows neither button and binds nothing to Escape.
class PlimFeedbackSheet : public QWidget {
    Q_OBJECT
public:
    PlimFeedbackSheet(QString appName, PlimAppVersion version, PlimProductPalette palette, PlimLanguage language,
                      std::optional<QString> baseURL = std::nullopt, std::function<void()> onClose = {},
                      QWidget* parent = nullptr);
    ~PlimFeedbackSheet() override;

    // State, as the form shows it.
    PlimFeedbackPort::Kind kind() const { return m_kind; }
    void setKind(PlimFeedbackPort::Kind kind);
    const QList<PlimFeedbackPort::Screenshot>& screenshots() const { return m_screenshots; }
    bool isSubmitting() const { return m_submitting; }
    std::optional<QString> errorMessage() const { return m_error; }
    std::optional<QString> statusHint() const { return m_hint; }
    std::optional<PlimFeedbackPort::Receipt> receipt() const { return m_receipt; }

    QLineEdit* emailField() const { return m_email; }
    QLineEdit* nameField() const { return m_name; }
    QLineEdit* subjectField() const { return m_subject; }
    QPlainTextEdit* messageField() const { return m_message; }
    QAbstractButton* sendButton() const { return m_send; }

    // The actions of the form's buttons.
    void pasteFromClipboard();
    void pickScreenshotsFromDisk();
    void submitFeedback();
    void sendAnotherNote();
    void openInBrowser();
    void removeScreenshot(const QUuid& id);

    // Adds the files in order, as choosing them in the file dialog does: the size is checked
    // before a file is read; unreadable or empty files are skipped.
    void addScreenshotFiles(const QStringList& paths);
    // Replaces the file dialog (tests).
    void setFilePicker(std::function<QStringList()> picker);
    // The MIME type for a file name by its extension.
    static QString mimeTypeForFile(const QString& path);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString t(const char* en, const char* tr) const;
    QWidget* buildHeader();
    QWidget* buildForm();
    QWidget* buildKindCard();
    QWidget* buildContactCard();
    QWidget* buildScreenshotCard();
    QWidget* buildReceiptCard();
    void refresh();
    void refreshKinds();
    void refreshScreenshots();
    void refreshReceipt();
    void setError(std::optional<QString> error);

    QString m_appName;
    PlimAppVersion m_version;
    PlimProductPalette m_palette;
    PlimLanguage m_language;
    std::optional<QString> m_baseURL;
    std::function<void()> m_onClose;
    std::function<QStringList()> m_filePicker;

    PlimFeedbackPort::Kind m_kind = PlimFeedbackPort::Kind::feature;
    QList<PlimFeedbackPort::Screenshot> m_screenshots;
    bool m_submitting = false;
    std::optional<QString> m_error;
    std::optional<QString> m_hint;
    std::optional<PlimFeedbackPort::Receipt> m_receipt;
    // Shared with the completion of a send in flight: false once the sheet is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    QWidget* m_form = nullptr;
    // Send and Open in Browser, kept below the scrolling form so they never scroll away.
    QWidget* m_footer = nullptr;
    QList<QAbstractButton*> m_kindButtons;
    QLineEdit* m_email = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_subject = nullptr;
    QPlainTextEdit* m_message = nullptr;
    QLabel* m_hintLabel = nullptr;
    QWidget* m_thumbStrip = nullptr;
    QHBoxLayout* m_thumbRow = nullptr;
    QWidget* m_errorRow = nullptr;
    QLabel* m_errorLabel = nullptr;
    QAbstractButton* m_send = nullptr;
    QWidget* m_receiptCard = nullptr;
    QVBoxLayout* m_receiptLayout = nullptr;
};
