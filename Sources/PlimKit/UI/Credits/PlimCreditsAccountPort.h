#pragma once

#include "PlimCreditsRecords.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class PlimCreditsAccountStore;

// What the credits views read from and ask of the shared credits account: a narrow face of
// PlimCreditsAccountStore, so that views can be driven by a stand-in in tests. `changed`
// is emitted whenever any value below may have changed. Main thread only.
class PlimCreditsAccountPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~PlimCreditsAccountPort() override = default;

    virtual QString currentAppName() const = 0;
    virtual std::optional<PlimAppBudgetStatus> currentAppBudget() const = 0;
    virtual QList<PlimBudgetWarning> budgetWarnings() const = 0;
    virtual bool isSavingBudget() const = 0;
    virtual std::optional<QString> lastError() const = 0;

    // Both report on the main thread whether the gateway accepted the change.
    virtual void saveAppBudget(std::optional<double> dailyLimitCredits, std::optional<double> monthlyLimitCredits,
                               std::function<void(bool)> done) = 0;
    virtual void deleteAppBudget(std::function<void(bool)> done) = 0;

    // The port over a real store (which must outlive the port).
    static std::unique_ptr<PlimCreditsAccountPort> over(PlimCreditsAccountStore& store, QObject* parent = nullptr);

signals:
    void changed();
};
