#include "LoopbackHttpServer.h"
#include "PlimFeedbackServicePort.h"
#include "PlimFeedbackSheet.h"
#include "PlimWorkerPools.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

// The sheet sending through the service-backed port, the port every build installs by
// default, against a feedback server on this computer.

namespace {

class ServicePortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PlimFeedbackPort::setShared(nullptr); // the default port: the real service
        PlimLanguage::setCurrent(PlimLanguage::en);
    }

    QString base() const
    {
        QString text = server.url(QStringLiteral("/")).toString();
        text.chop(1);
        return text;
    }

    std::unique_ptr<PlimFeedbackSheet> sheet(const QString& baseURL)
    {
        auto s = std::make_unique<PlimFeedbackSheet>(QStringLiteral("Tavrel"),
                                                     PlimAppVersion(QStringLiteral("1.4.0"), QStringLiteral("57")),
                                                     PlimProductPalette::deepAmber, PlimLanguage::en, baseURL);
        s->show();
        s->setKind(PlimFeedbackPort::Kind::bug);
        s->emailField()->setText(QStringLiteral("reader@example.org"));
        s->subjectField()->setText(QStringLiteral("Blank images"));
        s->messageField()->setPlainText(QStringLiteral("Images of one feed stay blank."));
        return s;
    }

    static QString errorText(const PlimFeedbackSheet& s)
    {
        const auto* label = s.findChild<QLabel*>(QStringLiteral("plimFeedbackErrorText"));
        return label ? label->text() : QString();
    }

    LoopbackHttpServer server;
};

QByteArray pngOfOnePixel()
{
    QImage image(1, 1, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace

TEST_F(ServicePortTest, SheetSendsThroughTheServiceAndShowsTheReceipt)
{
    server.route("/api/v1/feedback",
                 LoopbackResponse::json(R"({"reference_code":"FB-77","attachments_count":1,"message":"Got it"})"));
    auto s = sheet(base());

    // The clipboard is read through the service as well.
    auto* mime = new QMimeData;
    mime->setData(QStringLiteral("image/png"), pngOfOnePixel());
    QGuiApplication::clipboard()->setMimeData(mime);
    s->pasteFromClipboard();
    ASSERT_EQ(s->screenshots().size(), 1);
    EXPECT_EQ(s->screenshots()[0].mimeType, QStringLiteral("image/png"));

    s->submitFeedback();
    EXPECT_TRUE(s->isSubmitting()); // the send runs off the interface thread
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s->isSubmitting(); }, 60000));
    ASSERT_TRUE(s->receipt()) << errorText(*s).toStdString();
    EXPECT_EQ(s->receipt()->referenceCode, QStringLiteral("FB-77"));
    EXPECT_EQ(s->receipt()->attachmentsCount, 1);
    EXPECT_EQ(s->receipt()->message, QStringLiteral("Got it"));
    EXPECT_TRUE(s->findChild<QWidget*>(QStringLiteral("plimReceiptAttachments")));

    ASSERT_EQ(server.requestCount("/api/v1/feedback"), 1);
    const LoopbackRequest request = *server.lastRequest();
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_TRUE(request.header("Content-Type").startsWith("multipart/form-data; boundary="));
    EXPECT_TRUE(request.body.contains("name=\"type\"\r\n\r\nbug\r\n"));
    EXPECT_TRUE(request.body.contains("name=\"email\"\r\n\r\nreader@example.org\r\n"));
    EXPECT_TRUE(request.body.contains("name=\"subject\"\r\n\r\nBlank images\r\n"));
    EXPECT_TRUE(request.body.contains("name=\"screenshots[]\""));
}

TEST_F(ServicePortTest, ServiceErrorsReachTheSheetAsText)
{
    const struct {
        const char* name;
        bool local; // false: an address the service refuses, so nothing is sent
        QString baseURL;
        QString expected;
    } cases[] = {
        {"rejected", true, {}, QStringLiteral("Mailbox full")},
        {"plain http off this computer", false, QStringLiteral("http://feedback.example.org"),
         QStringLiteral("Feedback server address could not be resolved.")},
        {"user part in the address", false, QStringLiteral("https://user:secret@feedback.example.org"),
         QStringLiteral("Feedback server address could not be resolved.")},
    };
    server.route("/api/v1/feedback", LoopbackResponse::status(422, R"({"message":"Mailbox full"})"));
    for (const auto& row : cases) {
        server.clearRequests();
        auto s = sheet(row.local ? base() : row.baseURL);
        s->submitFeedback();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !s->isSubmitting(); }, 60000)) << row.name;
        EXPECT_FALSE(s->receipt()) << row.name;
        EXPECT_EQ(errorText(*s).toStdString(), row.expected.toStdString()) << row.name;
        EXPECT_EQ(server.requestCount(), row.local ? 1 : 0) << row.name;
        EXPECT_EQ(s->subjectField()->text(), QStringLiteral("Blank images")) << row.name;
    }
}

TEST_F(ServicePortTest, AnAnswerAfterTheSheetClosedTouchesNothing)
{
    LoopbackResponse held = LoopbackResponse::json(R"({"reference_code":"late"})");
    held.hold = true;
    server.route("/api/v1/feedback", held);
    auto s = sheet(base());
    s->submitFeedback();
    ASSERT_TRUE(server.waitForInFlight(1));
    s.reset();
    server.releaseHeld();
    ASSERT_TRUE(PlimWorkerPools::blockingIO()->waitForDone(20000));
    QCoreApplication::sendPostedEvents(); // the completion runs now, into no sheet
    EXPECT_EQ(server.requestCount("/api/v1/feedback"), 1);
}
