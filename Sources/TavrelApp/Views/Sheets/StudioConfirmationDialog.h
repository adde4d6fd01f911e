#pragma once

// A small window-modal question before something that cannot be undone: a title, what
// will be lost, Cancel (focused, Escape) and the destructive action. Opened with open();
// accepted() runs the action.

#include <QDialog>

class QAbstractButton;

class StudioConfirmationDialog : public QDialog {
    Q_OBJECT
public:
    StudioConfirmationDialog(const QString& title, const QString& message, const QString& confirmTitle,
                             const QString& cancelTitle, QWidget* parent);

    QAbstractButton* confirmButton() const { return m_confirm; }
    QAbstractButton* cancelButton() const { return m_cancel; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QAbstractButton* m_confirm;
    QAbstractButton* m_cancel;
};
