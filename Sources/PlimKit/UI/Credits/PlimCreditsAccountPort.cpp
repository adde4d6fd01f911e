#include "PlimCreditsAccountPort.h"

#include "PlimCreditsAccountStore.h"

namespace {

class StorePort final : public PlimCreditsAccountPort {
public:
    StorePort(PlimCreditsAccountStore& store, QObject* parent) : PlimCreditsAccountPort(parent), m_store(store)
    {
        for (auto signal : {&PlimCreditsAccountStore::profileChanged, &PlimCreditsAccountStore::isSavingBudgetChanged,
                            &PlimCreditsAccountStore::lastErrorChanged, &PlimCreditsAccountStore::isSignedInChanged}) {
            connect(&m_store, signal, this, &PlimCreditsAccountPort::changed);
        }
    }

    QString currentAppName() const override { return m_store.currentAppName(); }
    std::optional<PlimAppBudgetStatus> currentAppBudget() const override { return m_store.currentAppBudget(); }
    QList<PlimBudgetWarning> budgetWarnings() const override { return m_store.budgetWarnings(); }
    bool isSavingBudget() const override { return m_store.isSavingBudget(); }
    std::optional<QString> lastError() const override { return m_store.lastError(); }

    void saveAppBudget(std::optional<double> daily, std::optional<double> monthly, std::function<void(bool)> done) override
    {
        m_store.saveAppBudget(std::nullopt, daily, monthly, std::nullopt, std::move(done));
    }
    void deleteAppBudget(std::function<void(bool)> done) override
    {
        m_store.deleteAppBudget(std::nullopt, std::move(done));
    }

private:
    PlimCreditsAccountStore& m_store;
};

} // namespace

std::unique_ptr<PlimCreditsAccountPort> PlimCreditsAccountPort::over(PlimCreditsAccountStore& store, QObject* parent)
{
    return std::make_unique<StorePort>(store, parent);
}
