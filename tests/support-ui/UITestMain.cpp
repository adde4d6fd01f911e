// Entry point of the kit's widget tests: a private home, offscreen Qt with a QApplication
// (widgets need one), the kit's icon theme, then GoogleTest.
#include "TestEnvironment.h"

#include "PlimSymbol.h"

#include <QApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    TestEnvironment::isolateHome();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    PlimSymbol::ensureIconTheme();
    ::testing::InitGoogleMock(&argc, argv);
    const int status = RUN_ALL_TESTS();
    TestEnvironment::cleanUp();
    return status;
}
