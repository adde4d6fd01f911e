#include "PlimCreditsAccountStore.h"

#include "PlimFeedbackService.h"
#include "PlimText.h"
#include "PlimTextUtils.h"
#include "PlimURLOpener.h"
#include "PlimWorkerPools.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>

namespace {

std::atomic<double> deviceTimeScale { 1.0 };

// Runs `apply` on the main thread, unless the store has gone by then.
template <typename Apply>
void postToStore(QPointer<PlimCreditsAccountStore> store, Apply apply)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        return;
    }
    QMetaObject::invokeMethod(
        app,
        [store, apply = std::move(apply)]() mutable {
            if (store) {
                apply(*store);
            }
        },
        Qt::QueuedConnection);
}

// Runs `work` on a pool thread and `then` with its result on the main thread.
template <typename Work, typename Then>
void runInBackground(PlimCreditsAccountStore* store, std::shared_ptr<PlimCreditsAccountManager> manager, Work work,
                     Then then)
{
    QPointer<PlimCreditsAccountStore> guard(store);
    PlimWorkerPools::blockingIO()->start([guard, manager, work = std::move(work), then = std::move(then)]() mutable {
        auto result = work(*manager);
        postToStore(guard, [result = std::move(result), then = std::move(then)](PlimCreditsAccountStore& s) mutable {
            then(s, std::move(result));
        });
    });
}

// Sleeps for `duration` unless the token is cancelled first (then false).
bool waitUnlessCancelled(const PlimCancellationToken& token, std::chrono::milliseconds duration)
{
    struct Waiter {
        std::mutex mutex;
        std::condition_variable condition;
        bool cancelled = false;
    };
    auto waiter = std::make_shared<Waiter>();
    const quint64 id = token.addCallback([waiter] {
        const std::lock_guard lock(waiter->mutex);
        waiter->cancelled = true;
        waiter->condition.notify_all();
    });
    {
        std::unique_lock lock(waiter->mutex);
        waiter->condition.wait_for(lock, duration, [&] { return waiter->cancelled; });
    }
    token.removeCallback(id);
    return !token.isCancelled();
}

std::chrono::milliseconds scaledSeconds(qint64 seconds)
{
    const double ms = static_cast<double>(seconds) * 1000.0 * deviceTimeScale.load();
    return std::chrono::milliseconds(static_cast<qint64>(std::clamp(ms, 0.0, 86'400'000.0)));
}

QString deviceDeniedText()
{
    return plimText(QStringLiteral("Device connection was denied."), QStringLiteral("Cihaz bağlantısı reddedildi."));
}

QString deviceExpiredText()
{
    return plimText(QStringLiteral("Device approval code expired."), QStringLiteral("Onay kodunun süresi doldu."));
}

QString invalidTokenText()
{
    return plimText(QStringLiteral("Please paste a valid Korvahn token."), QStringLiteral("Lütfen geçerli bir Korvahn jetonu yapıştırın."));
}

QString tokenNotSavedText()
{
    return plimText(QStringLiteral("The account token could not be saved on this computer. Please check the permissions "
                                   "of your data folder and try again."),
                    QStringLiteral("Hesap jetonu bu bilgisayara kaydedilemedi. Lütfen veri klasörünüzün izinlerini "
                                   "denetleyip yeniden deneyin."));
}

QString resolvedAppName()
{
    return PlimFeedbackService::resolvedCurrentAppName(QStringLiteral("Korvahn"));
}

} // namespace

PlimCreditsAccountStore::PlimCreditsAccountStore(std::shared_ptr<PlimCreditsAccountManager> manager, QObject* parent)
    : QObject(parent)
    , m_manager(std::move(manager))
{
    // A sign-in still waiting for the browser or the device approval ends with the program.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, &PlimCreditsAccountStore::cancelPendingSignIn);
    }
}

PlimCreditsAccountStore::~PlimCreditsAccountStore() = default;

PlimCreditsAccountStore& PlimCreditsAccountStore::shared()
{
    static PlimCreditsAccountStore* const store = [] {
        auto* created = new PlimCreditsAccountStore(PlimCreditsAccountManager::shared());
        if (QCoreApplication::instance() && created->thread() != QCoreApplication::instance()->thread()) {
            created->moveToThread(QCoreApplication::instance()->thread());
        }
        return created;
    }();
    return *store;
}

void PlimCreditsAccountStore::refreshSharedAndWait()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        return;
    }
    if (QThread::currentThread() == app->thread()) {
        shared().refresh();
        return;
    }
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> future = finished->get_future();
    QMetaObject::invokeMethod(
        app, [finished] { shared().refresh([finished] { finished->set_value(); }); }, Qt::QueuedConnection);
    future.wait_for(std::chrono::seconds(60));
}

// ---- Published fields ----

#define PLIM_STORE_SETTER(name, member, type, signal) \
    void PlimCreditsAccountStore::name(type value)     \
    {                                                  \
        if (member == value) {                         \
            return;                                    \
        }                                              \
        member = value;                                \
        emit signal();                                 \
        updateHealth();                                \
    }

PLIM_STORE_SETTER(setSignedIn, m_isSignedIn, bool, isSignedInChanged)
PLIM_STORE_SETTER(setProfile, m_profile, const std::optional<PlimCreditAccountProfile>&, profileChanged)
PLIM_STORE_SETTER(setActiveAIProviders, m_activeAIProviders, const QList<PlimGatewayAIProvider>&, activeAIProvidersChanged)
PLIM_STORE_SETTER(setRefreshing, m_isRefreshing, bool, isRefreshingChanged)
PLIM_STORE_SETTER(setSigningIn, m_isSigningIn, bool, isSigningInChanged)
PLIM_STORE_SETTER(setSavingBudget, m_isSavingBudget, bool, isSavingBudgetChanged)
PLIM_STORE_SETTER(setPendingDeviceSignIn, m_pendingDeviceSignIn, const std::optional<PlimDeviceSignInStart>&, pendingDeviceSignInChanged)
PLIM_STORE_SETTER(setLastSyncedAt, m_lastSyncedAt, const std::optional<QDateTime>&, lastSyncedAtChanged)
PLIM_STORE_SETTER(setLastError, m_lastError, const std::optional<QString>&, lastErrorChanged)

#undef PLIM_STORE_SETTER

void PlimCreditsAccountStore::updateHealth()
{
    const PlimCreditsHealthStatus health = healthStatus();
    if (health != m_lastHealth) {
        m_lastHealth = health;
        emit healthStatusChanged();
    }
}

// ---- Derived values ----

QString PlimCreditsAccountStore::currentAppName() const
{
    if (m_profile && m_profile->currentAppBudget && !m_profile->currentAppBudget->app.isEmpty()) {
        return m_profile->currentAppBudget->app;
    }
    return resolvedAppName();
}

std::optional<PlimAppBudgetStatus> PlimCreditsAccountStore::currentAppBudget() const
{
    if (!m_profile) {
        return std::nullopt;
    }
    if (m_profile->currentAppBudget) {
        return m_profile->currentAppBudget;
    }
    if (m_profile->appBudgets) {
        const QString name = resolvedAppName();
        for (const PlimAppBudgetStatus& budget : *m_profile->appBudgets) {
            if (budget.app.compare(name, Qt::CaseInsensitive) == 0) {
                return budget;
            }
        }
    }
    return std::nullopt;
}

QList<PlimBudgetWarning> PlimCreditsAccountStore::budgetWarnings() const
{
    if (m_profile && m_profile->budgetWarnings) {
        return *m_profile->budgetWarnings;
    }
    return {};
}

PlimCreditsHealthStatus PlimCreditsAccountStore::healthStatus() const
{
    if (!m_isSignedIn || !m_profile) {
        return PlimCreditsHealthStatus::disconnected;
    }
    if (m_profile->availableMicros <= 0) {
        return PlimCreditsHealthStatus::critical;
    }
    const auto budget = currentAppBudget();
    if (budget && budget->exceeded) {
        return PlimCreditsHealthStatus::critical;
    }
    const QList<PlimBudgetWarning> warnings = budgetWarnings();
    for (const PlimBudgetWarning& warning : warnings) {
        if (warning.isCritical()) {
            return PlimCreditsHealthStatus::critical;
        }
    }
    if (budget) {
        const auto daily = budget->effectiveDailyRatio();
        const auto monthly = budget->effectiveMonthlyRatio();
        if (budget->nearLimit || m_profile->lowBalance || (daily && *daily >= 0.8) || (monthly && *monthly >= 0.8)) {
            return PlimCreditsHealthStatus::warning;
        }
    } else if (m_profile->lowBalance) {
        return PlimCreditsHealthStatus::warning;
    }
    if (!warnings.isEmpty()) {
        return PlimCreditsHealthStatus::warning;
    }
    return PlimCreditsHealthStatus::healthy;
}

bool PlimCreditsAccountStore::hasWarningOrAlert() const
{
    const PlimCreditsHealthStatus health = healthStatus();
    return health == PlimCreditsHealthStatus::warning || health == PlimCreditsHealthStatus::critical;
}

QString PlimCreditsAccountStore::portalBase() const
{
    if (m_profile && PlimCreditsAccountManager::openableServerURL(m_profile->portalUrl)) {
        return PlimTextUtils::trimmedWhitespace(m_profile->portalUrl);
    }
    return QString::fromLatin1(PlimCreditsAccountManager::defaultPortalURL);
}

// ---- Refresh ----

namespace {

struct RefreshOutcome {
    bool hasToken = false;
    std::optional<PlimCreditsResult<PlimCreditAccountProfile>> profile;
    std::optional<PlimCreditsResult<PlimGatewayAIModelsResponse>> providers;
};

} // namespace

void PlimCreditsAccountStore::refresh(std::function<void()> done)
{
    if (m_isRefreshing) {
        if (done) {
            done();
        }
        return;
    }
    setRefreshing(true);
    const quint64 signOuts = m_signOuts;
    runInBackground(
        this, m_manager,
        [](PlimCreditsAccountManager& manager) {
            RefreshOutcome outcome;
            outcome.hasToken = manager.savedToken().has_value();
            if (!outcome.hasToken) {
                return outcome;
            }
            outcome.profile = manager.fetchProfile();
            if (*outcome.profile) {
                outcome.providers = manager.fetchAvailableAIProviders();
            }
            return outcome;
        },
        [done, signOuts](PlimCreditsAccountStore& store, RefreshOutcome outcome) {
            // Applied only when no sign-out came after the token was read: the gateway spoke of
            // a token that is gone.
            if (store.m_signOuts == signOuts) {
                if (!outcome.hasToken) {
                    store.showSignedOut();
                } else if (!*outcome.profile) {
                    const PlimCreditsCallError& error = outcome.profile->error();
                    if (error.isKind(PlimCreditsError::Kind::unauthorized)) {
                        store.setSignedIn(false);
                        store.setProfile(std::nullopt);
                    }
                    store.setLastError(error.errorDescription());
                } else {
                    store.setProfile(**outcome.profile);
                    store.setSignedIn(true);
                    store.setLastSyncedAt(QDateTime::currentDateTimeUtc());
                    store.setLastError(std::nullopt);
                    if (outcome.providers && *outcome.providers) {
                        store.setActiveAIProviders((*outcome.providers)->providers);
                    }
                }
            }
            store.setRefreshing(false);
            if (done) {
                done();
            }
        });
}

void PlimCreditsAccountStore::showSignedOut()
{
    setSignedIn(false);
    setProfile(std::nullopt);
    setActiveAIProviders({});
    setLastSyncedAt(QDateTime::currentDateTimeUtc());
    setLastError(std::nullopt);
}

void PlimCreditsAccountStore::refreshIfStale(double maxAgeSeconds, std::function<void()> done)
{
    if (m_isRefreshing) {
        if (done) {
            done();
        }
        return;
    }
    if (!m_lastSyncedAt
        || static_cast<double>(m_lastSyncedAt->msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0 >= maxAgeSeconds) {
        refresh(std::move(done));
        return;
    }
    runInBackground(
        this, m_manager, [](PlimCreditsAccountManager& manager) { return manager.savedToken().has_value(); },
        [done](PlimCreditsAccountStore& store, bool hasToken) {
            if (hasToken != store.isSignedIn()) {
                store.refresh(done);
            } else if (done) {
                done();
            }
        });
}

// ---- Caps ----

void PlimCreditsAccountStore::runBudgetChange(
    const std::optional<QString>& app,
    std::function<PlimCreditsResult<void>(PlimCreditsAccountManager&, const QString&)> work,
    std::shared_ptr<PlimWorkerPools::Writing> writing, std::function<void(bool)> done)
{
    if (m_isSavingBudget) {
        if (done) {
            done(false);
        }
        return;
    }
    setSavingBudget(true);
    QString name = app ? PlimTextUtils::trimmedWhitespace(*app) : QString();
    if (name.isEmpty()) {
        name = currentAppName();
    }
    runInBackground(
        this, m_manager,
        [work, name, writing](PlimCreditsAccountManager& manager) {
            auto result = work(manager, name);
            // A change the quit stopped on its way is said unsaved, as one still waiting is.
            PlimHTTPClient::endWriting(*writing, !result);
            return result;
        },
        [done](PlimCreditsAccountStore& store, PlimCreditsResult<void> result) {
            if (!result) {
                store.setLastError(result.error().errorDescription());
                store.setSavingBudget(false);
                if (done) {
                    done(false);
                }
                return;
            }
            store.setLastError(std::nullopt);
            store.refresh([&store, done] {
                store.setSavingBudget(false);
                if (done) {
                    done(true);
                }
            });
        });
}

void PlimCreditsAccountStore::saveAppBudget(const std::optional<QString>& app, std::optional<double> dailyLimitCredits,
                                            std::optional<double> monthlyLimitCredits,
                                            std::optional<double> lowBalanceThresholdCredits, std::function<void(bool)> done)
{
    runBudgetChange(
        app,
        [=](PlimCreditsAccountManager& manager, const QString& name) -> PlimCreditsResult<void> {
            auto result = manager.saveAppBudget(name, dailyLimitCredits, monthlyLimitCredits, lowBalanceThresholdCredits);
            if (!result) {
                return std::unexpected(result.error());
            }
            return {};
        },
        std::make_shared<PlimWorkerPools::Writing>(
            QStringLiteral("The budget change may not have been saved on the server: the server did not answer in time."),
            QStringLiteral("Bütçe değişikliği sunucuya kaydedilmemiş olabilir: sunucu zamanında yanıt vermedi.")),
        std::move(done));
}

void PlimCreditsAccountStore::deleteAppBudget(const std::optional<QString>& app, std::function<void(bool)> done)
{
    runBudgetChange(
        app, [](PlimCreditsAccountManager& manager, const QString& name) { return manager.deleteAppBudget(name); },
        std::make_shared<PlimWorkerPools::Writing>(
            QStringLiteral("The budget removal may not have been saved on the server: the server did not answer in time."),
            QStringLiteral("Bütçenin kaldırılması sunucuya kaydedilmemiş olabilir: sunucu zamanında yanıt vermedi.")),
        std::move(done));
}

// ---- Sign-in ----

quint64 PlimCreditsAccountStore::beginSignIn()
{
    cancelPendingSignIn();
    setSigningIn(true);
    setLastError(std::nullopt);
    m_activeSignInCancellation = PlimCancellationToken();
    return ++m_signInGeneration;
}

bool PlimCreditsAccountStore::isCurrentSignIn(quint64 generation) const
{
    return m_isSigningIn && generation == m_signInGeneration;
}

void PlimCreditsAccountStore::endSignIn(quint64 generation, const std::optional<PlimCreditsCallError>& error)
{
    // A task that was cancelled, or replaced by a newer sign-in, leaves the state alone.
    if (!isCurrentSignIn(generation)) {
        return;
    }
    if (error && !error->isCancellation()) {
        setLastError(error->errorDescription());
    }
    setSigningIn(false);
    setPendingDeviceSignIn(std::nullopt);
    m_activeSignInCancellation.reset();
    emit signInEnded();
}

void PlimCreditsAccountStore::cancelPendingSignIn()
{
    if (m_activeSignInCancellation) {
        m_activeSignInCancellation->cancel();
        m_activeSignInCancellation.reset();
    }
    ++m_signInGeneration;
    setSigningIn(false);
    setPendingDeviceSignIn(std::nullopt);
}

void PlimCreditsAccountStore::startOneClickSignIn()
{
    const quint64 generation = beginSignIn();
    const PlimCancellationToken cancellation = *m_activeSignInCancellation;
    const QString base = portalBase();
    QPointer<PlimCreditsAccountStore> guard(this);
    std::shared_ptr<PlimCreditsAccountManager> manager = m_manager;
    QThread* thread = QThread::create([guard, manager, base, cancellation, generation] {
        auto result = manager->startOneClickSignIn(base, 180, true, false, {}, cancellation);
        postToStore(guard, [result = std::move(result), generation](PlimCreditsAccountStore& store) {
            if (!store.isCurrentSignIn(generation)) {
                return;
            }
            if (!result) {
                store.endSignIn(generation, result.error());
                return;
            }
            store.refresh([&store, generation] { store.endSignIn(generation, std::nullopt); });
        });
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

qint64 PlimCreditsAccountStore::initialDevicePollInterval(qint64 serverInterval)
{
    return std::clamp<qint64>(serverInterval, 3, 3600);
}

qint64 PlimCreditsAccountStore::slowedDevicePollInterval(qint64 interval)
{
    return std::min<qint64>(PlimCreditsMoney::saturatingAdd(interval, 3), 20);
}

qint64 PlimCreditsAccountStore::deviceSignInLifetime(qint64 expiresIn)
{
    return std::clamp<qint64>(expiresIn, 60, 86'400);
}

void PlimCreditsAccountStore::setDeviceSignInTimeScale(double scale)
{
    deviceTimeScale = std::isfinite(scale) && scale >= 0 ? scale : 1.0;
}

void PlimCreditsAccountStore::startDeviceSignIn()
{
    const quint64 generation = beginSignIn();
    const PlimCancellationToken cancellation = *m_activeSignInCancellation;
    QPointer<PlimCreditsAccountStore> guard(this);
    std::shared_ptr<PlimCreditsAccountManager> manager = m_manager;
    const QString clientName = resolvedAppName();
    QThread* thread = QThread::create([guard, manager, clientName, cancellation, generation] {
        using Clock = std::chrono::steady_clock;
        auto finish = [guard, generation](std::optional<PlimCreditsCallError> error) {
            postToStore(guard, [generation, error](PlimCreditsAccountStore& store) { store.endSignIn(generation, error); });
        };
        auto finishWithText = [guard, generation](QString text) {
            postToStore(guard, [generation, text](PlimCreditsAccountStore& store) {
                if (store.isCurrentSignIn(generation)) {
                    store.setLastError(text);
                    store.endSignIn(generation, std::nullopt);
                }
            });
        };

        auto start = manager->startDeviceSignIn(clientName, cancellation);
        if (!start) {
            finish(start.error());
            return;
        }
        const PlimDeviceSignInStart pending = *start;
        postToStore(guard, [generation, pending](PlimCreditsAccountStore& store) {
            if (!store.isCurrentSignIn(generation)) {
                return;
            }
            store.setPendingDeviceSignIn(pending);
            // Only a secure address from the gateway is opened.
            if (auto url = PlimCreditsAccountManager::openableServerURL(pending.verificationURIComplete)) {
                PlimURLOpener::open(*url);
            } else if (auto fallback = PlimCreditsAccountManager::openableServerURL(pending.verificationURI)) {
                PlimURLOpener::open(*fallback);
            }
        });

        const auto deadline = Clock::now() + scaledSeconds(deviceSignInLifetime(pending.expiresIn));
        qint64 interval = initialDevicePollInterval(pending.interval);
        while (Clock::now() < deadline) {
            if (cancellation.isCancelled() || !waitUnlessCancelled(cancellation, scaledSeconds(interval))) {
                finish(PlimCreditsCallError(PlimCreditsError::signInCancelled()));
                return;
            }
            auto poll = manager->pollDeviceSignIn(pending.deviceCode, cancellation);
            if (!poll) {
                finish(poll.error());
                return;
            }
            switch (poll->kind) {
            case PlimDevicePollResult::Kind::pending:
                continue;
            case PlimDevicePollResult::Kind::slowDown:
                interval = slowedDevicePollInterval(interval);
                continue;
            case PlimDevicePollResult::Kind::denied:
                finishWithText(deviceDeniedText());
                return;
            case PlimDevicePollResult::Kind::expired:
                finishWithText(deviceExpiredText());
                return;
            case PlimDevicePollResult::Kind::approved:
                postToStore(guard, [generation](PlimCreditsAccountStore& store) {
                    if (!store.isCurrentSignIn(generation)) {
                        return;
                    }
                    store.setPendingDeviceSignIn(std::nullopt);
                    store.refresh([&store, generation] { store.endSignIn(generation, std::nullopt); });
                });
                return;
            }
        }
        finishWithText(deviceExpiredText());
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void PlimCreditsAccountStore::saveManualToken(const QString& text, std::function<void(bool)> done)
{
    const QString token = PlimTextUtils::trimmedWhitespace(text);
    if (token.isEmpty() || !PlimCreditsAccountManager::isWellFormedToken(token)) {
        setLastError(invalidTokenText());
        if (done) {
            done(false);
        }
        return;
    }
    cancelPendingSignIn();
    // The reader's token, marked from the moment it is asked for: a quit that cannot wait for
    // it (queued behind calls that do not answer) says it may not have been saved.
    auto writing = std::make_shared<PlimWorkerPools::Writing>(
        QStringLiteral("The account token being saved may not have been saved: Tavrel quit before it was written."),
        QStringLiteral("Kaydedilen hesap jetonu kaydedilmemiş olabilir: Tavrel, jeton yazılmadan kapandı."));
    runInBackground(
        this, m_manager,
        [token, writing](PlimCreditsAccountManager& manager) {
            const bool saved = manager.saveToken(token);
            writing->end();
            return saved;
        },
        [done](PlimCreditsAccountStore& store, bool saved) {
            if (!saved) {
                store.setLastError(tokenNotSavedText());
                if (done) {
                    done(false);
                }
                return;
            }
            store.refresh([&store, done] {
                if (done) {
                    done(store.isSignedIn());
                }
            });
        });
}

// ---- Portal pages ----

void PlimCreditsAccountStore::openBudgetsPage(PlimLanguage language)
{
    if (auto url = PlimCreditsAccountManager::budgetsURL(portalBase(), language)) {
        PlimURLOpener::open(*url);
    }
}

void PlimCreditsAccountStore::openTopUpPage(PlimLanguage language)
{
    if (auto url = PlimCreditsAccountManager::topUpURL(portalBase(), language)) {
        PlimURLOpener::open(*url);
    }
}

// ---- Sign-out and live balance ----

void PlimCreditsAccountStore::signOut(std::function<void()> done)
{
    cancelPendingSignIn();
    // The saved token goes now, on this thread (a local file): neither a gateway that does
    // not answer the logout nor a quit meanwhile leaves it saved. The gateway is told after,
    // with the token held here, as best it can be.
    // The account shows signed out as soon as the token is gone, and a refresh that read the
    // token before (its answer still on its way) no longer shows it signed in.
    const std::optional<QString> token = m_manager->forgetSavedToken();
    ++m_signOuts;
    showSignedOut();
    runInBackground(
        this, m_manager,
        [token](PlimCreditsAccountManager& manager) {
            if (token) {
                manager.logOut(*token);
            }
            return true;
        },
        [done](PlimCreditsAccountStore&, bool) {
            if (done) {
                done();
            }
        });
}

void PlimCreditsAccountStore::applyLiveBillingBalance(std::optional<double> availableUSD, std::optional<double> creditsAvailable)
{
    if (QThread::currentThread() != thread()) {
        QPointer<PlimCreditsAccountStore> guard(this);
        postToStore(guard, [availableUSD, creditsAvailable](PlimCreditsAccountStore& store) {
            store.applyLiveBillingBalanceOnMainThread(availableUSD, creditsAvailable);
        });
        return;
    }
    applyLiveBillingBalanceOnMainThread(availableUSD, creditsAvailable);
}

void PlimCreditsAccountStore::applyLiveBillingBalanceOnMainThread(std::optional<double> availableUSD,
                                                                  std::optional<double> creditsAvailable)
{
    if (availableUSD && !std::isfinite(*availableUSD)) {
        availableUSD.reset();
    }
    if (creditsAvailable && !std::isfinite(*creditsAvailable)) {
        creditsAvailable.reset();
    }
    if (!availableUSD && !creditsAvailable) {
        return;
    }
    if (m_profile) {
        setProfile(m_profile->updatingBalance(availableUSD, creditsAvailable));
    } else {
        const qint64 amount = std::max<qint64>(
            0, availableUSD ? PlimCreditsMoney::saturatingMicros(*availableUSD, 1'000'000.0)
                            : PlimCreditsMoney::saturatingMicros(*creditsAvailable, 1000.0));
        PlimCreditAccountProfile minimal;
        minimal.availableMicros = amount;
        minimal.balanceMicros = amount;
        minimal.heldMicros = 0;
        minimal.creditUnitMicros = 1000;
        minimal.lowBalance = amount < 2'000'000;
        minimal.portalUrl = QString::fromLatin1(PlimCreditsAccountManager::defaultPortalURL);
        setProfile(minimal);
    }
    setSignedIn(true);
    setLastSyncedAt(QDateTime::currentDateTimeUtc());
}
