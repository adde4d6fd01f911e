#include "RefusingPort.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

// Tests that need a server that is not there take this port: connections to it are
// refused, and nothing can listen on it while the test runs.
TEST(RefusingPort, RefusesConnectionsAndCannotBeTaken)
{
    const RefusingPort nobody;
    ASSERT_NE(nobody.port(), 0);
    EXPECT_EQ(nobody.url(QStringLiteral("/x")).toString(), QStringLiteral("http://127.0.0.1:%1/x").arg(nobody.port()));

    // QTcpServer allows its address to be reused, as most servers do.
    QTcpServer rival;
    EXPECT_FALSE(rival.listen(QHostAddress::LocalHost, nobody.port()));

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, nobody.port());
    EXPECT_FALSE(client.waitForConnected(60000));
    EXPECT_EQ(client.error(), QAbstractSocket::ConnectionRefusedError) << client.errorString().toStdString();
}
