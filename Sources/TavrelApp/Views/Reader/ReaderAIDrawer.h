#pragma once

// The AI side panel of the reader: five takeaways, a TL;DR or a question about the
// selected item's text, the provider and model that answer, and the request's progress,
// failure or answer (with a copy button). The requests run in the view model; the panel
// shows its AI fields, but only while they belong to the item selected now: an answer or
// error of an item no longer selected is never shown.

#include <QColor>
#include <QTextEdit>
#include <QUuid>
#include <QWidget>

#include <optional>

class PlimGlassButton;
class PlimPrimaryButton;
class QBoxLayout;
class QLabel;
class QLineEdit;
class QStackedWidget;
class ReadStudioViewModel;
class ReaderSymbolButton;
class ReaderToolButton;
class ReaderSpinner;

// Plain text, selectable, wrapping, with extra space between lines, as tall as its text at
// the width it is given.
class ReaderSelectableText : public QTextEdit {
    Q_OBJECT
public:
    explicit ReaderSelectableText(QWidget* parent = nullptr);
    void setText(const QString& text, const QFont& font, const QColor& color, qreal lineSpacing);
    QString text() const { return m_text; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_text;
};

// The provider line: a capsule with the provider's symbol and "provider · model".
class ReaderProviderLine : public QWidget {
    Q_OBJECT
public:
    ReaderProviderLine(const QColor& accent, QWidget* parent = nullptr);
    void setContent(const QString& symbol, const QString& text);
    QString symbolName() const { return m_symbol; }
    QString text() const { return m_text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_accent;
    QString m_symbol;
    QString m_text;
};

class ReaderAIDrawer : public QWidget {
    Q_OBJECT
public:
    ReaderAIDrawer(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent = nullptr);

    enum class State { placeholder, loading, error, answer };
    // What the result area shows now.
    State state() const;

    static constexpr int preferredWidth = 310;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void retranslate();
    void sync();
    // The two request buttons side by side when both labels fit whole, else one above the
    // other.
    void fitRequestButtons();
    // The AI fields now in the view model were produced for the item selected now.
    void claimForSelection();

    ReadStudioViewModel& m_viewModel;
    QColor m_accent;
    // The item the view model's answer and error belong to.
    std::optional<QUuid> m_resultOwner;

    ReaderToolButton* m_settingsButton;
    ReaderSymbolButton* m_closeButton;
    ReaderProviderLine* m_provider;
    PlimPrimaryButton* m_fiveButton;
    PlimGlassButton* m_tldrButton;
    QBoxLayout* m_requestButtons;
    QLineEdit* m_question;
    ReaderSymbolButton* m_sendButton;
    QStackedWidget* m_states;
    ReaderSpinner* m_spinner;
    QLabel* m_loadingText;
    QLabel* m_errorTitle;
    QLabel* m_errorText;
    ReaderSelectableText* m_answerText;
    ReaderToolButton* m_copyButton;
    QLabel* m_placeholder;
};
