// Entry point of every test program: a private home, offscreen Qt, then GoogleTest.
#include "OtherUser.h"
#include "PlimHTTPClient.h"
#include "TestEnvironment.h"

#include <QGuiApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Started again as another user by a test: its environment is the test's.
    if (const auto status = OtherUser::playRoleIfAsked(argc, argv)) {
        return *status;
    }
    TestEnvironment::isolateHome();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // Qt Network tears connections down with deleteLater, in this thread and in its own
    // helper thread: the network manager goes while the application still runs (its
    // destructor waits for the helper thread), then what was queued here for deletion is
    // deleted, so the leak checker of the sanitizer build sees a clean exit.
    PlimHTTPClient::releaseThreadManager();
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    TestEnvironment::cleanUp();
    return status;
}
