/*
 * Covers the feedback service from validating a report, through the multipart request it sends and
 * the server's answer, to the web page it can open and the screenshots it reads from files and the
 * clipboard. The fixture's send() fills in the usual arguments and points the service at a local
 * server; a test then inspects the recorded request, which parts() can split into its fields, or
 * sets another route to provoke other answers. The base address can come from an environment
 * variable, so the fixture clears that variable around each test, and the test that switches the
 * process-wide language ends by setting English.
 */
#include "PlimFeedbackService.h"

#include "LoopbackHttpServer.h"
#include "MissingService.h"
#include "PlimPaths.h"
#include "PlimURLOpener.h"
#include "TestEnvironment.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QMimeData>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

QString baseOf(const LoopbackHttpServer& server)
{
    // Without its final slash the address can be joined to a path that starts with one.
    QString base = server.url(QStringLiteral("/")).toString();
    base.chop(1);
    return base;
}

// The bytes need not form a real picture: reports carrying plain text labelled image/png are
// expected to go through.
PlimFeedbackScreenshot shot(const QString& name, const QByteArray& data, const QString& mime = QStringLiteral("image/png"))
{
    return PlimFeedbackScreenshot { QUuid::createUuid(), name, mime, data };
}

// The parts of a multipart body: name -> (headers, content), in order.
struct Part {
    QByteArray headers;
    QByteArray content;
};

// Walks from delimiter to delimiter; at the top of each round, at points to the start of one. The
// body must finish with the closing delimiter, because the search for the next one relies on
// finding it.
QList<Part> parts(const QByteArray& body, const QByteArray& boundary)
{
    QList<Part> result;
    const QByteArray delimiter = "--" + boundary;
    qsizetype at = body.indexOf(delimiter);
    while (at >= 0) {
        const qsizetype start = at + delimiter.size();
        // Two dashes right after the boundary mark the closing delimiter, so no further part
        // follows.
        if (body.mid(start, 2) == "--") {
            break;
        }
        // The line break before a delimiter belongs to the delimiter. Searching for both together
        // keeps it out of the content and leaves line breaks inside the data alone.
        const qsizetype next = body.indexOf("\r\n" + delimiter, start);
        // Skips the line break after the delimiter and stops before the one at next. With start 10
        // and next 50 it takes 38 bytes, from 12 to 49.
        const QByteArray chunk = body.mid(start + 2, next - start - 2);
        const qsizetype split = chunk.indexOf("\r\n\r\n");
        result.push_back({ chunk.left(split), chunk.mid(split + 4) });
        // next points to the line break, so two bytes further on lies the delimiter that the next
        // round expects.
        at = next + 2;
    }
    return result;
}

class FeedbackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A value inherited from the shell would change what resolvedBaseURL() returns when no
        // address is passed.
        qunsetenv(PlimFeedbackService::baseURLEnvironmentVariable);
        server.route("/api/v1/feedback", LoopbackResponse::json(R"({"reference_code":"FB-42","attachments_count":1,"message":"Got it"})"));
    }
    void TearDown() override { qunsetenv(PlimFeedbackService::baseURLEnvironmentVariable); }

    // Without a base the report goes to the fixture's server. The blanks around the default sender
    // are there to show that the name is trimmed.
    std::expected<PlimFeedbackReceipt, PlimFeedbackError> send(const QString& email, const QString& message,
                                                               const QList<PlimFeedbackScreenshot>& shots = {},
                                                               const QString& subject = QStringLiteral("A subject"),
                                                               PlimFeedbackKind kind = PlimFeedbackKind::bug,
                                                               const QString& appName = QStringLiteral("Tavrel"),
                                                               const QString& sender = QStringLiteral(" Ada "),
                                                               std::optional<QString> base = std::nullopt)
    {
        return PlimFeedbackService::submit(appName, PlimAppVersion(QStringLiteral("2.1.0"), QStringLiteral("7")), kind, email,
                                           sender, subject, message, shots, PlimLanguage::en,
                                           base ? base : std::optional<QString>(baseOf(server)));
    }

    LoopbackHttpServer server;
};

} // namespace

TEST_F(FeedbackTest, ValidationOrder)
{
    using Kind = PlimFeedbackError::Kind;
    // One more than the five screenshots allowed.
    const QList<PlimFeedbackScreenshot> six(6, shot(QStringLiteral("a.png"), "x"));
    // A row without an error must succeed. The row with the blank-padded message breaks two rules,
    // nine characters after trimming and six screenshots, and must report the message, which shows
    // that it is checked first. The two big files set the size limit: 5 × 1024 × 1024 bytes pass
    // and one byte more does not.
    const struct {
        QString email;
        QString message;
        QList<PlimFeedbackScreenshot> shots;
        std::optional<QString> base;
        std::optional<Kind> error;
    } cases[] = {
        { QStringLiteral("  a@b.c  "), QStringLiteral("0123456789"), {}, std::nullopt, std::nullopt },
        { QStringLiteral("a@b."), QStringLiteral("0123456789"), {}, std::nullopt, Kind::invalidEmail },
        { QStringLiteral("ab.cd"), QStringLiteral("0123456789"), {}, std::nullopt, Kind::invalidEmail },
        { QStringLiteral("a@b.c"), QStringLiteral(" 012345678 "), six, std::nullopt, Kind::messageTooShort },
        { QStringLiteral("a@b.c"), QStringLiteral("0123456789"), six, std::nullopt, Kind::tooManyScreenshots },
        { QStringLiteral("a@b.c"), QStringLiteral("0123456789"), { shot(QStringLiteral("big.png"), QByteArray(5 * 1024 * 1024 + 1, 'x')) },
          std::nullopt, Kind::screenshotTooLarge },
        { QStringLiteral("a@b.c"), QStringLiteral("0123456789"), { shot(QStringLiteral("ok.png"), QByteArray(5 * 1024 * 1024, 'x')) },
          std::nullopt, std::nullopt },
        { QStringLiteral("a@b.c"), QStringLiteral("0123456789"), {}, QStringLiteral("ftp://x.test"), Kind::invalidEndpoint },
    };
    for (const auto& c : cases) {
        // The count starts from zero in each row, so a count of 0 after a refusal proves that
        // nothing was sent.
        server.clearRequests();
        const auto result = send(c.email, c.message, c.shots, QStringLiteral("Subject"), PlimFeedbackKind::bug,
                                 QStringLiteral("Tavrel"), QStringLiteral(""), c.base ? c.base : std::optional<QString>(baseOf(server)));
        if (c.error) {
            ASSERT_FALSE(result) << c.email.toStdString();
            EXPECT_EQ(result.error().kind, *c.error) << c.email.toStdString();
            EXPECT_EQ(server.requestCount(), 0);
        } else {
            ASSERT_TRUE(result) << result.error().errorDescription().toStdString();
        }
    }
    PlimLanguage::setCurrent(PlimLanguage::en);
    // The 5 is the limit that goes into the text, here a number of files and in the next check a
    // size in megabytes.
    EXPECT_EQ(PlimFeedbackError({ Kind::tooManyScreenshots, 5, {} }).errorDescription(), QStringLiteral("You can attach up to 5 screenshots."));
    EXPECT_EQ(PlimFeedbackError({ Kind::screenshotTooLarge, 5, {} }).errorDescription(),
              QStringLiteral("Each screenshot must be smaller than 5 MB."));
    PlimLanguage::setCurrent(PlimLanguage::tr);
    EXPECT_EQ(PlimFeedbackError({ Kind::messageTooShort, 0, {} }).errorDescription(),
              QStringLiteral("Lütfen en az 10 karakterlik kısa bir açıklama yazın."));
    EXPECT_EQ(PlimFeedbackError({ Kind::networkFailure, 0, QStringLiteral("refused") }).errorDescription(),
              QStringLiteral("korvahn.com adresine ulaşılamadı (refused). Dilerseniz tarayıcıdan göndermeyi deneyebilirsiniz."));
    // The language outlives this test, and later ones compare English texts.
    PlimLanguage::setCurrent(PlimLanguage::en);
}

TEST_F(FeedbackTest, RequestAndMultipartBody)
{
    // The file name holds a quote and a line break, and the type holds a line break; copied as
    // they are, they would break up the headers of the part. The data contains a zero byte, so its
    // length of 8 is passed explicitly instead of being found from the first zero.
    const auto receipt = send(QStringLiteral("a@b.c"), QStringLiteral("  Something broke badly \n"),
                              { shot(QStringLiteral("we\"ird\r\nname.png"), QByteArray("\x89PNG\r\n\x00\x01", 8), QStringLiteral("image/png\r\nX-Evil: 1")) },
                              QStringLiteral("ab"));
    ASSERT_TRUE(receipt);
    // These are the values of the route's answer, not ones worked out from the request.
    EXPECT_EQ(*receipt, (PlimFeedbackReceipt { QStringLiteral("FB-42"), 1, QStringLiteral("Got it") }));

    const auto request = server.lastRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->header("Accept"), "application/json");
    EXPECT_EQ(request->header("User-Agent"), "Korvahn/Tavrel PlimKit");
    const QByteArray contentType = request->header("Content-Type");
    ASSERT_TRUE(contentType.startsWith("multipart/form-data; boundary=PlimFeedback-"));
    const QByteArray boundary = contentType.mid(contentType.indexOf('=') + 1);
    // The prefix "PlimFeedback-" has 13 characters and a UUID without braces has 36.
    EXPECT_EQ(boundary.size(), 13 + 36);
    EXPECT_EQ(boundary.mid(13), boundary.mid(13).toUpper());
    EXPECT_TRUE(request->body.endsWith("--" + boundary + "--\r\n"));

    const QList<Part> body = parts(request->body, boundary);
    // Eleven text fields come first and the single screenshot last, at index 11.
    ASSERT_EQ(body.size(), 12);
    // The order counts, as the loop below compares by index. The name and the message arrive
    // trimmed, and the two-character subject "ab" gives way to one built from the app name and the
    // kind, joined by an em dash, which is written here as its three UTF-8 bytes.
    const QList<QPair<QByteArray, QByteArray>> expected {
        { "type", "bug" },
        { "program_slug", "tavrel" },
        { "program_name", "Tavrel" },
        { "email", "a@b.c" },
        { "sender_name", "Ada" },
        { "subject", "Tavrel \xE2\x80\x94 Bug Report" },
        { "message", "Something broke badly" },
        { "app_version", "2.1.0" },
        { "os_info", PlimFeedbackService::currentOSDescription().toUtf8() },
        { "locale", "en" },
        { "source", "desktop_app" },
    };
    for (qsizetype i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(body[i].headers, "Content-Disposition: form-data; name=\"" + expected[i].first + "\"") << i;
        EXPECT_EQ(body[i].content, expected[i].second) << expected[i].first.constData();
    }
    // Quote, carriage return and line feed are dropped from the file name, and a type with a line
    // break in it is replaced by the generic binary one.
    EXPECT_EQ(body[11].headers, "Content-Disposition: form-data; name=\"screenshots[]\"; filename=\"weirdname.png\"\r\n"
                                "Content-Type: application/octet-stream");
    // The content must arrive byte for byte, including its own line break and the zero byte.
    EXPECT_EQ(body[11].content, QByteArray("\x89PNG\r\n\x00\x01", 8));
}

TEST_F(FeedbackTest, EmptyFieldsAreLeftOut)
{
    // The sender is blank after trimming, and "!!!" has no letter or digit to make a slug from.
    ASSERT_TRUE(send(QStringLiteral("a@b.c"), QStringLiteral("0123456789"), {}, QStringLiteral("Hello"), PlimFeedbackKind::newApp,
                     QStringLiteral("!!!"), QStringLiteral("   ")));
    const QByteArray body = server.lastRequest()->body;
    EXPECT_FALSE(body.contains("name=\"sender_name\""));
    // For a new app idea the kind supplies a slug when the name gives none.
    EXPECT_TRUE(body.contains("name=\"program_slug\"\r\n\r\nnew_app\r\n"));
    ASSERT_TRUE(send(QStringLiteral("a@b.c"), QStringLiteral("0123456789"), {}, QStringLiteral("Hello"), PlimFeedbackKind::general,
                     QStringLiteral("!!!"), QStringLiteral("")));
    // Other kinds have no such substitute, so the field is left out altogether.
    EXPECT_FALSE(server.lastRequest()->body.contains("name=\"program_slug\""));
}

TEST_F(FeedbackTest, ServerAnswers)
{
    using Kind = PlimFeedbackError::Kind;
    // 201 counts as success as well. Each key missing from the answer has a substitute: a fixed
    // reference code, the number of screenshots sent, here 2, and a thank-you text.
    server.route("/api/v1/feedback", LoopbackResponse::status(201, "{}"));
    auto receipt = send(QStringLiteral("a@b.c"), QStringLiteral("0123456789"), { shot(QStringLiteral("a.png"), "1"), shot(QStringLiteral("b.png"), "2") });
    ASSERT_TRUE(receipt);
    EXPECT_EQ(*receipt, (PlimFeedbackReceipt { QStringLiteral("PLIM-FB-OK"), 2, QStringLiteral("Thank you! Your feedback has been received.") }));
    // With a success status even an unreadable body yields a receipt, since the status alone
    // decides that the report was accepted.
    server.route("/api/v1/feedback", LoopbackResponse::status(200, "not json"));
    EXPECT_EQ(send(QStringLiteral("a@b.c"), QStringLiteral("0123456789"))->referenceCode, QStringLiteral("PLIM-FB-OK"));

    // The server's own message is shown if there is one; an empty message or a body that is not
    // JSON falls back to the status code.
    const struct {
        int status;
        QByteArray body;
        QString text;
    } failures[] = {
        { 500, R"({"message":""})", QStringLiteral("HTTP 500") },
        { 422, R"({"message":"Spam detected"})", QStringLiteral("Spam detected") },
        { 400, "plain", QStringLiteral("HTTP 400") },
    };
    for (const auto& f : failures) {
        server.route("/api/v1/feedback", LoopbackResponse::status(f.status, f.body));
        const auto result = send(QStringLiteral("a@b.c"), QStringLiteral("0123456789"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, Kind::serverRejected);
        EXPECT_EQ(result.error().errorDescription(), f.text);
    }
    server.route("/api/v1/feedback", LoopbackResponse::status(500, "{\"message\":\"" + QByteArray(3000, 'z') + "\"}"));
    // The 3000 characters from the server are cut to at most 513 before they reach the error.
    EXPECT_LE(send(QStringLiteral("a@b.c"), QStringLiteral("0123456789")).error().text.size(), 513);

    // Nothing is expected to listen on port 1, so the connection is refused. That has to be told
    // apart from a server that answered with an error.
    const auto offline = send(QStringLiteral("a@b.c"), QStringLiteral("0123456789"), {}, QStringLiteral("Subject"), PlimFeedbackKind::bug,
                              QStringLiteral("Tavrel"), QString(), QStringLiteral("http://127.0.0.1:1"));
    ASSERT_FALSE(offline);
    EXPECT_EQ(offline.error().kind, Kind::networkFailure);
}

TEST_F(FeedbackTest, BaseAddressAndWebPage)
{
    // Blanks go first and then all the slashes at the end, so a path can be appended without
    // doubling them.
    EXPECT_EQ(PlimFeedbackService::resolvedBaseURL(QStringLiteral("  https://fb.test/// ")), QStringLiteral("https://fb.test"));
    qputenv(PlimFeedbackService::baseURLEnvironmentVariable, "https://env.test/");
    // A blank argument counts as none, so the environment variable is next in line; once it is
    // unset, the built-in default follows.
    EXPECT_EQ(PlimFeedbackService::resolvedBaseURL(QStringLiteral("   ")), QStringLiteral("https://env.test"));
    qunsetenv(PlimFeedbackService::baseURLEnvironmentVariable);
    EXPECT_EQ(PlimFeedbackService::resolvedBaseURL(), QString::fromLatin1(PlimFeedbackService::defaultBaseURL));

    const PlimAppVersion version(QStringLiteral("3.0.1"), QStringLiteral("9"));
    auto url = PlimFeedbackService::webFeedbackURL(QStringLiteral("Tavrel Reader"), version, PlimFeedbackKind::feature,
                                                   PlimLanguage::tr, QStringLiteral("https://fb.test"));
    ASSERT_TRUE(url);
    // Turkish has a translated page name, while the other languages tried below use "feedback"
    // after their own code.
    EXPECT_EQ(url->path(), QStringLiteral("/tr/geri-bildirim"));
    const QUrlQuery query(*url);
    QStringList names;
    for (const auto& item : query.queryItems()) {
        names << item.first;
    }
    EXPECT_EQ(names, (QStringList { QStringLiteral("type"), QStringLiteral("source"), QStringLiteral("os"), QStringLiteral("app"), QStringLiteral("version") }));
    // The page gets the slug and not the name: lower case, with the space removed.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("app")), QStringLiteral("tavrelreader"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("os"), QUrl::FullyDecoded), PlimFeedbackService::currentOSDescription());

    // Three dots give an empty slug and the version text is empty, so both parameters must be
    // absent rather than sent without a value.
    url = PlimFeedbackService::webFeedbackURL(QStringLiteral("..."), PlimAppVersion(QStringLiteral(""), QStringLiteral("1")),
                                              PlimFeedbackKind::bug, PlimLanguage::ptBR, QStringLiteral("https://fb.test"));
    EXPECT_EQ(url->path(), QStringLiteral("/pt-BR/feedback"));
    EXPECT_FALSE(QUrlQuery(*url).hasQueryItem(QStringLiteral("app")));
    EXPECT_FALSE(QUrlQuery(*url).hasQueryItem(QStringLiteral("version")));

    QList<QUrl> opened;
    // Collects addresses instead of starting a browser.
    PlimURLOpener::setHandler([&](const QUrl& u) { opened << u; });
    PlimFeedbackService::openInBrowser(QStringLiteral("Tavrel"), version, PlimFeedbackKind::general, PlimLanguage::en,
                                       QStringLiteral("https://fb.test"));
    PlimURLOpener::open(QUrl(QStringLiteral("file:///etc/passwd")));
    PlimURLOpener::open(QUrl(QStringLiteral("javascript:alert(1)")));
    // The handler refers to the local list, so it is removed before the assertion below, which
    // could leave the test early.
    PlimURLOpener::setHandler({});
    ASSERT_EQ(opened.size(), 1) << "only web addresses are opened";
    EXPECT_EQ(opened.first().path(), QStringLiteral("/en/feedback"));
}

TEST_F(FeedbackTest, NamesSlugsAndMimeTypes)
{
    // Letters outside ASCII are kept and put in lower case; only spaces and punctuation disappear.
    EXPECT_EQ(PlimFeedbackService::normalizedAppSlug(QStringLiteral("Çalışma Masası 2!")), QStringLiteral("çalışmamasası2"));
    EXPECT_EQ(PlimFeedbackService::normalizedAppSlug(QStringLiteral("-- ..")), QString());
    // The candidates are tried in order. The first is blank and is passed over, and the second is
    // returned trimmed.
    EXPECT_EQ(PlimFeedbackService::resolvedAppName(QStringLiteral("  "), QStringLiteral(" Tavrel "), QStringLiteral("tavrel"), QStringLiteral("K")),
              QStringLiteral("Tavrel"));
    // A number is not accepted as a name, even though the variant could be converted to text. The
    // last argument is the fallback and comes back untouched, blanks included.
    EXPECT_EQ(PlimFeedbackService::resolvedAppName(QVariant(5), QVariant(), QStringLiteral(" "), QStringLiteral(" K ")), QStringLiteral(" K "));
    EXPECT_FALSE(PlimFeedbackService::resolvedCurrentAppName().isEmpty());
    EXPECT_FALSE(PlimFeedbackService::currentOSDescription().contains(QStringLiteral("macOS")));
    EXPECT_EQ(feedbackKindTitle(PlimFeedbackKind::newApp, PlimLanguage::tr), QStringLiteral("Yeni Program Fikri"));
    EXPECT_EQ(feedbackKindFromString(QStringLiteral("new_app")), PlimFeedbackKind::newApp);
    // A usable type is trimmed, put in lower case and cut at the semicolon. It needs exactly one
    // slash and no line break; otherwise the generic binary type takes its place.
    for (const auto& [in, out] : { std::pair { "image/png", "image/png" }, { " Image/JPEG ; q=1", "image/jpeg" },
                                   { "image/png\r\nX: y", "application/octet-stream" }, { "png", "application/octet-stream" },
                                   { "", "application/octet-stream" }, { "a/b/c", "application/octet-stream" } }) {
        EXPECT_EQ(PlimFeedbackService::sanitizedMimeType(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
    }
}

TEST_F(FeedbackTest, ScreenshotFromFileChecksSizeFirst)
{
    const QString folder = TestEnvironment::makeTempDirectory(QStringLiteral("shots"));
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString small = folder + QStringLiteral("/small.png");
    ASSERT_TRUE(image.save(small, "PNG"));
    const auto read = PlimFeedbackService::readScreenshotFromFile(small);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->mimeType, QStringLiteral("image/png"));
    // Only the last part of the path is kept, so the user's folders do not go out with the report.
    EXPECT_EQ(read->filename, QStringLiteral("small.png"));

    // A sparse file beyond the limit is refused from its size alone.
    const QString big = folder + QStringLiteral("/big.png");
    {
        // resize() sets the length without writing 2 GiB of data, and the enclosing block closes
        // the file before the service looks at it.
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(2LL * 1024 * 1024 * 1024));
    }
    const auto refused = PlimFeedbackService::readScreenshotFromFile(big);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, PlimFeedbackError::Kind::screenshotTooLarge);
    // A missing file has a kind of its own and is not mistaken for one that is too large.
    EXPECT_EQ(PlimFeedbackService::readScreenshotFromFile(folder + QStringLiteral("/none.png")).error().kind,
              PlimFeedbackError::Kind::unreadableScreenshot);
}

// The clipboard of the offscreen platform lives in this process, which is all this needs:
// what another program offers arrives as the same formats (PNG bytes, TIFF bytes, or an
// image Qt decoded).
TEST_F(FeedbackTest, ScreenshotFromClipboard)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The unequal sides would expose a picture with width and height swapped.
    QImage image(5, 3, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    const auto encoded = [&](const char* format) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(image.save(&buffer, format)) << format;
        return bytes;
    };
    // The clipboard takes ownership of the QMimeData, so it is not deleted here. Qt's own image
    // type holds a QImage rather than bytes, which is why that branch ignores the bytes argument.
    // A failed assertion leaves only this lambda, not the whole test.
    const auto offer = [&](const QString& mimeType, const QByteArray& bytes) {
        auto* mime = new QMimeData;
        if (mimeType == QLatin1String("application/x-qt-image")) {
            mime->setImageData(image);
        } else {
            mime->setData(mimeType, bytes);
        }
        clipboard->setMimeData(mime);
        ASSERT_NE(clipboard->mimeData(), nullptr);
        ASSERT_TRUE(clipboard->mimeData()->hasFormat(mimeType)) << "the clipboard keeps what was put on it";
    };
    // Compares the decoded size and a pixel rather than the encoded bytes, because encoding the
    // same picture again need not give the same PNG.
    const auto readsAsPNG = [&](const char* what) {
        const auto shot = PlimFeedbackService::readScreenshotFromPasteboard();
        ASSERT_TRUE(shot) << what;
        EXPECT_EQ(shot->mimeType, QStringLiteral("image/png")) << what;
        EXPECT_TRUE(shot->filename.startsWith(QStringLiteral("clipboard-"))) << what;
        EXPECT_TRUE(shot->filename.endsWith(QStringLiteral(".png"))) << what;
        const QImage decoded = QImage::fromData(shot->data, "PNG");
        EXPECT_EQ(decoded.size(), QSize(5, 3)) << what;
        EXPECT_EQ(decoded.pixelColor(2, 1), QColor(Qt::blue)) << what;
    };

    // An image Qt holds.
    offer(QStringLiteral("application/x-qt-image"), {});
    readsAsPNG("image");
    // PNG bytes are taken as they are.
    const QByteArray png = encoded("PNG");
    offer(QStringLiteral("image/png"), png);
    readsAsPNG("PNG bytes");
    // Data that is already PNG must come back unchanged and not be encoded anew.
    EXPECT_EQ(PlimFeedbackService::readScreenshotFromPasteboard()->data, png);

    // Text, or bytes that are no picture, give no screenshot.
    clipboard->setText(QStringLiteral("just text"));
    EXPECT_FALSE(PlimFeedbackService::readScreenshotFromPasteboard());
    // The format is announced as TIFF but the bytes do not decode, so the name of the format alone
    // is not enough.
    offer(QStringLiteral("image/tiff"), QByteArray("not a tiff"));
    EXPECT_FALSE(PlimFeedbackService::readScreenshotFromPasteboard());

    // TIFF bytes (what some screenshot tools offer) are turned into PNG.
    if (!QImageWriter::supportedImageFormats().contains("tiff")) {
        SKIP_MISSING_SERVICE() << "Qt's TIFF image plugin is missing (qt6-image-formats-plugins)";
    }
    offer(QStringLiteral("image/tiff"), encoded("TIFF"));
    readsAsPNG("TIFF bytes");
}
