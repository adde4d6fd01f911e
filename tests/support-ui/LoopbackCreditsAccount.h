#pragma once

#include "LoopbackHttpServer.h"
#include "PlimCreditsAccountManager.h"
#include "PlimCreditsAccountPort.h"
#include "PlimCreditsAccountStore.h"
#include "PlimURLOpener.h"
#include "TestEnvironment.h"

#include <memory>

// The real credits account store over a gateway on this computer, with its token in a
// temporary folder, device sign-in waits shortened and the browser replaced by a recorder,
// and the views' port over it.
struct LoopbackCreditsAccount {
    LoopbackCreditsAccount()
    {
        QString base = gateway.url(QStringLiteral("/")).toString();
        base.chop(1);
        manager = std::make_shared<PlimCreditsAccountManager>(TestEnvironment::makeTempDirectory(QStringLiteral("credits")),
                                                              std::nullopt, base);
        store = std::make_unique<PlimCreditsAccountStore>(manager);
        port = PlimCreditsAccountPort::over(*store);
        PlimURLOpener::setHandler([this](const QUrl& url) { opened.append(url); });
        PlimCreditsAccountStore::setDeviceSignInTimeScale(0.001);
    }
    ~LoopbackCreditsAccount()
    {
        store->cancelPendingSignIn();
        PlimURLOpener::setHandler({});
        PlimCreditsAccountStore::setDeviceSignInTimeScale(1);
    }

    LoopbackHttpServer gateway;
    std::shared_ptr<PlimCreditsAccountManager> manager;
    std::unique_ptr<PlimCreditsAccountStore> store;
    std::unique_ptr<PlimCreditsAccountPort> port;
    // Addresses handed to the browser (on the main thread).
    QList<QUrl> opened;
};

#include <gtest/gtest.h>

// A test fixture with the account above as its members (gateway, manager, store, port).
class LoopbackCreditsTest : public ::testing::Test, protected LoopbackCreditsAccount { };
