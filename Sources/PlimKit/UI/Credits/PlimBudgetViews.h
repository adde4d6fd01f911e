#pragma once

#include "PlimCreditsAccountPort.h"
#include "PlimCreditsRecords.h"
#include "PlimLanguage.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QVBoxLayout;
class PlimPrimaryButton;
class PlimGlassButton;
class QAbstractButton;
class PlimCreditsDisclosureRow;

// The thin bar of a spending cap's used share: a surface2 capsule track and a capsule fill
// in `tint`, 5 pixels high. Any share above zero shows at least a 4-pixel stub; shares
// over the cap fill the bar.
class PlimCompactProgressBar : public QWidget {
    Q_OBJECT
public:
    PlimCompactProgressBar(double ratio, const QColor& tint, QWidget* parent = nullptr);
    double ratio() const { return m_ratio; }
    QColor tint() const { return m_tint; }
    // Width of the fill in a bar `width` wide.
    static qreal fillWidth(double ratio, qreal width);
    QSize sizeHint() const override { return {120, 5}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_ratio;
    QColor m_tint;
};

// What one spending row of the budget summary shows.
struct PlimBudgetSpendRow {
    QString amountText;
    bool hasCap = false;
    double ratio = 0;
    QColor tint;

    static PlimBudgetSpendRow make(double spent, std::optional<double> limit, std::optional<double> ratio,
                                   bool exceeded, PlimLanguage language);
};

// The read-only block of the application's spending today and this month against its caps,
// the gateway's near/over-cap badge and its budget warnings. Rebuilt by setContent().
class PlimAppBudgetSummaryBlock : public QWidget {
    Q_OBJECT
public:
    explicit PlimAppBudgetSummaryBlock(QWidget* parent = nullptr);
    void setContent(const QString& appName, const std::optional<PlimAppBudgetStatus>& budget,
                    const QList<PlimBudgetWarning>& warnings, PlimLanguage language);

private:
    QVBoxLayout* m_layout;
};

// The state of the caps editor: open or closed, the two typed caps and its one message.
class PlimBudgetEditorUIState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool isExpanded = false;
    QString dailyLimitText;
    QString monthlyLimitText;
    std::optional<QString> validationError;
    std::optional<QString> savedNotice;

    // Fills both fields from a stored budget and drops the validation message.
    void hydrate(const std::optional<PlimAppBudgetStatus>& budget);
    // Opening reloads the fields from the store and drops the saved notice.
    void toggle(const PlimCreditsAccountPort& store);
    // Validates both fields; when they read, asks the store to save them.
    void saveCaps(PlimCreditsAccountPort& store, PlimLanguage language);
    void clearCaps(PlimCreditsAccountPort& store, PlimLanguage language);

signals:
    void changed();
};

// The collapsible editor of the application's daily and monthly caps.
class PlimAppBudgetEditorBlock : public QWidget {
    Q_OBJECT
public:
    PlimAppBudgetEditorBlock(PlimCreditsAccountPort* store, PlimLanguage language, QWidget* parent = nullptr);
    PlimBudgetEditorUIState& uiState() { return m_state; }
    void setLanguage(PlimLanguage language);

private:
    void refresh();

    QPointer<PlimCreditsAccountPort> m_store;
    PlimLanguage m_language;
    PlimBudgetEditorUIState m_state;
    PlimCreditsDisclosureRow* m_header;
    QWidget* m_panel;
    QLabel* m_dailyLabel;
    QLabel* m_monthlyLabel;
    QLineEdit* m_daily;
    QLineEdit* m_monthly;
    QLabel* m_message;
    PlimPrimaryButton* m_save;
    PlimGlassButton* m_clear;
};
