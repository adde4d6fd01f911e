// The process that draws SVG pictures of outside origin (tavrel-picture-render) and the
// reader's side of it: an ordinary picture comes back as Qt's SVG module draws it in this
// process; a picture past a limit, a process that crashes, is killed, hangs, lies about
// its answer or is given garbage comes back as an error, never as a hang or a picture.
#include "ReaderPictureProcess.h"

#include "CostlyPictures.h"
#include "PictureRenderProtocol.h"
#include "StudioSampleLibrary.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <thread>

namespace {

QImage inProcess(const QByteArray& svg, QSize size)
{
    QBuffer buffer;
    buffer.setData(svg);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "svg");
    reader.setScaledSize(size);
    return reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The largest difference of one colour channel between two pictures of one size.
int largestDifference(const QImage& a, const QImage& b)
{
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* left = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* right = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            largest = std::max({ largest, std::abs(qRed(left[x]) - qRed(right[x])),
                                 std::abs(qGreen(left[x]) - qGreen(right[x])), std::abs(qBlue(left[x]) - qBlue(right[x])),
                                 std::abs(qAlpha(left[x]) - qAlpha(right[x])) });
    }
    return largest;
}

// A stand-in for the drawing program: a shell script.
QString script(const QTemporaryDir& dir, const char* name, const QByteArray& body)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\n" + body + '\n') < 0)
        return {};
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace

TEST(ReaderPictureProcess, OrdinaryPicturesAreDrawnAsInProcess)
{
    ASSERT_TRUE(QFileInfo(ReaderPictureProcess::programPath()).isExecutable()) << qPrintable(ReaderPictureProcess::programPath());
    struct Case {
        const char* name;
        QByteArray svg;
        QSize box;
        bool enlarge;
        QSize expected;
    };
    const QByteArray shapes = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"120\" height=\"80\" viewBox=\"0 0 120 80\">"
                              "<defs><linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"#e0a030\"/>"
                              "<stop offset=\"1\" stop-color=\"#3050d0\" stop-opacity=\"0.5\"/></linearGradient></defs>"
                              "<rect x=\"5\" y=\"5\" width=\"110\" height=\"70\" rx=\"9\" fill=\"url(#g)\"/>"
                              "<circle cx=\"40\" cy=\"40\" r=\"22\" fill=\"none\" stroke=\"#102030\" stroke-width=\"4\" "
                              "stroke-dasharray=\"6 3\"/><path d=\"M70 60 Q 90 10 110 60 Z\" fill=\"#40a060\"/></svg>";
    const QByteArray text = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"60\">"
                            "<text x=\"10\" y=\"40\" font-size=\"28\" fill=\"#202020\">Harbour 42</text></svg>";
    const Case cases[] = {
        { "shapes at their size", shapes, {}, false, { 120, 80 } },
        { "shapes scaled down", shapes, { 60, 60 }, false, { 60, 40 } },
        { "shapes scaled up", shapes, { 480, 480 }, true, { 480, 320 } },
        { "text", text, { 400, 400 }, true, { 400, 120 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto drawn = ReaderPictureProcess::draw(c.svg, c.box, c.enlarge);
        ASSERT_TRUE(drawn) << qPrintable(drawn.error());
        EXPECT_EQ(drawn->image.size(), c.expected);
        EXPECT_EQ(drawn->declaredSize, inProcess(c.svg, {}).size());
        const QImage here = inProcess(c.svg, c.expected);
        ASSERT_EQ(here.size(), c.expected);
        EXPECT_LE(largestDifference(drawn->image, here), 8);
    }
}

// Each limit ends a drawing that passes it with an error: processor time, address space,
// the wall-clock deadline.
TEST(ReaderPictureProcess, APictureThatPassesALimitIsAnError)
{
    const QByteArray dashed = dashedSVGPicture(40'000);
    ASSERT_LT(dashed.size(), 400 * 1024);
    struct Case {
        const char* name;
        ReaderPictureProcess::Limits limits;
        const char* error;
    };
    using namespace std::chrono_literals;
    const Case cases[] = {
        { "processor time", { 512, 1, 600s }, "took more than 1 s of processor time" },
        { "address space", { 192, 600, 600s }, "needed more than 192 MB of memory" },
        { "deadline", { 512, 600, 300ms }, "longer than 0.3 s" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto drawn = ReaderPictureProcess::draw(dashed, { 800, 600 }, false, c.limits);
        ASSERT_FALSE(drawn) << "drawn at " << drawn->image.width() << "x" << drawn->image.height();
        EXPECT_FALSE(drawn.error().isEmpty());
        EXPECT_TRUE(drawn.error().contains(QLatin1String(c.error))) << qPrintable(drawn.error());
    }
    EXPECT_EQ(ReaderPictureProcess::runningCount(), 0);
}

// Whatever the process does, the reader gets an error and goes on: it crashes, is killed,
// closes its output and keeps running, announces a picture larger than the box, says
// more than it announced, or is given garbage.
TEST(ReaderPictureProcess, AFailingProcessIsAnErrorNeverAHang)
{
    QTemporaryDir dir;
    const QByteArray answer = [] {
        PictureRenderProtocol::Answer header {};
        std::memcpy(header.magic, PictureRenderProtocol::answerMagic, 4);
        header.declaredWidth = header.width = 2;
        header.declaredHeight = header.height = 1;
        return QByteArray(reinterpret_cast<const char*>(&header), sizeof header);
    }();
    {
        QFile file(dir.filePath(QStringLiteral("answer")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(answer);
    }
    const QString answerFile = dir.filePath(QStringLiteral("answer"));
    struct Case {
        const char* name;
        QString program;
        QSize box;
    };
    using namespace std::chrono_literals;
    const Case cases[] = {
        { "crashes", script(dir, "crash", "kill -SEGV $$"), { 10, 10 } },
        { "killed", script(dir, "killed", "kill -KILL $$"), { 10, 10 } },
        { "fails", script(dir, "fails", "echo 'no picture here' >&2; exit 3"), { 10, 10 } },
        { "hangs with its output closed", script(dir, "hangs", "exec >&- 2>&-; exec sleep 600"), { 10, 10 } },
        { "hangs mid-answer", script(dir, "mid", "cat '" + answerFile.toLocal8Bit() + "'; exec sleep 600"), { 10, 10 } },
        { "answers larger than the box", script(dir, "large", "cat '" + answerFile.toLocal8Bit() + "'; printf 'abcdefgh'"), { 1, 1 } },
        { "says more than it announced",
          script(dir, "more", "cat '" + answerFile.toLocal8Bit() + "'; printf 'abcdefghijklmnop'"), { 10, 10 } },
        { "ends early", script(dir, "early", "cat '" + answerFile.toLocal8Bit() + "'; printf 'abc'"), { 10, 10 } },
    };
    ReaderPictureProcess::Limits limits;
    limits.deadline = 3s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.program.isEmpty());
        const auto drawn = ReaderPictureProcess::run(c.program, {}, ReaderPictureProcess::request("<svg/>", c.box, false),
                                                     c.box, limits);
        ASSERT_FALSE(drawn);
        EXPECT_FALSE(drawn.error().isEmpty());
    }
    // The same answer within its size is a picture: the cases above failed for what they did.
    const auto fine = ReaderPictureProcess::run(script(dir, "fine", "cat '" + answerFile.toLocal8Bit() + "'; printf 'abcdefgh'"),
                                                {}, ReaderPictureProcess::request("<svg/>", { 10, 10 }, false), { 10, 10 },
                                                limits);
    ASSERT_TRUE(fine) << qPrintable(fine.error());
    EXPECT_EQ(fine->image.size(), QSize(2, 1));

    // The real program, given garbage, a request longer than it says, or text that is no picture.
    const QString program = ReaderPictureProcess::programPath();
    const QByteArray garbage[] = {
        "garbage",
        QByteArray(4096, '\xff'),
        ReaderPictureProcess::request("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>", { 4, 4 }, false) + "x",
        ReaderPictureProcess::request("this is no picture", { 4, 4 }, false),
        ReaderPictureProcess::request("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>", { 4, 4 }, false).left(30),
    };
    for (const QByteArray& input : garbage) {
        const auto drawn = ReaderPictureProcess::run(program, {}, input, { 4, 4 }, {});
        ASSERT_FALSE(drawn);
        EXPECT_TRUE(drawn.error().contains(QLatin1String("tavrel-picture-render"))) << qPrintable(drawn.error());
    }
    EXPECT_EQ(ReaderPictureProcess::runningCount(), 0);
}

// A drawing is stopped from another thread at once: by its own token (the picture is no
// longer wanted) or by stopAll (the program quits).
TEST(ReaderPictureProcess, ARunningDrawingStopsWhenAsked)
{
    const QByteArray dashed = dashedSVGPicture(40'000);
    const auto stopDuring = [&](const std::function<void(ReaderPictureProcess::Stop&)>& stopIt) {
        ReaderPictureProcess::Stop stop;
        std::expected<ReaderPictureProcess::Drawing, QString> drawn = std::unexpected(QString());
        std::atomic<bool> done = false;
        std::thread drawing([&] {
            ReaderPictureProcess::Limits limits { 512, 600, std::chrono::seconds(600) };
            drawn = ReaderPictureProcess::draw(dashed, { 800, 600 }, false, limits, &stop);
            done = true;
        });
        EXPECT_TRUE(StudioSampleSession::waitFor([] { return ReaderPictureProcess::runningCount() == 1; }));
        QElapsedTimer stopping;
        stopping.start();
        stopIt(stop);
        EXPECT_TRUE(StudioSampleSession::waitFor([&] { return done.load(); }));
        drawing.join();
        EXPECT_LT(stopping.elapsed(), 10'000);
        std::printf("[ stopped  ] in %lld ms\n", stopping.elapsed());
        return drawn;
    };
    const auto cancelled = stopDuring([](ReaderPictureProcess::Stop& stop) { stop.cancel(); });
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), QStringLiteral("the picture was no longer wanted"));

    const auto stoppedAll = stopDuring([](ReaderPictureProcess::Stop&) { ReaderPictureProcess::stopAll(); });
    ASSERT_FALSE(stoppedAll);
    // Nothing starts while stopped; after resume() drawings start again.
    EXPECT_FALSE(ReaderPictureProcess::draw("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>", {}, false));
    ReaderPictureProcess::resume();
    EXPECT_TRUE(ReaderPictureProcess::draw("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>", {}, false));
    EXPECT_EQ(ReaderPictureProcess::runningCount(), 0);
}

// A process that closed its output and runs on is still reached when its drawing is
// stopped, by its own token or by stopAll, long before its deadline; it is killed, reaped,
// and the drawing is an error.
TEST(ReaderPictureProcess, StoppingReachesAProcessThatClosedItsOutput)
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    const QString program = script(dir, "silent",
                                   "exec >&- 2>&-; echo $$ > '" + QFile::encodeName(pidFile) + ".new'; mv '"
                                       + QFile::encodeName(pidFile) + ".new' '" + QFile::encodeName(pidFile)
                                       + "'; exec sleep 600");
    ASSERT_FALSE(program.isEmpty());
    struct Case {
        const char* name;
        std::function<void(ReaderPictureProcess::Stop&)> stopIt;
        const char* error;
    };
    const Case cases[] = {
        { "its token", [](ReaderPictureProcess::Stop& stop) { stop.cancel(); }, "the picture was no longer wanted" },
        { "stopAll", [](ReaderPictureProcess::Stop&) { ReaderPictureProcess::stopAll(); }, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(pidFile);
        ReaderPictureProcess::Stop stop;
        std::expected<ReaderPictureProcess::Drawing, QString> drawn = std::unexpected(QString());
        std::atomic<bool> done = false;
        std::thread drawing([&] {
            ReaderPictureProcess::Limits limits;
            limits.deadline = std::chrono::seconds(600);
            drawn = ReaderPictureProcess::run(program, {}, ReaderPictureProcess::request("<svg/>", { 10, 10 }, false),
                                              { 10, 10 }, limits, &stop);
            done = true;
        });
        pid_t pid = 0;
        EXPECT_TRUE(StudioSampleSession::waitFor([&] {
            QFile file(pidFile);
            return file.open(QIODevice::ReadOnly) && (pid = pid_t(file.readAll().trimmed().toLongLong())) > 0;
        }));
        // The reader sees the closed output within a turn of its loop: give it that, so the
        // stop comes while the process is past its output (with or without it, the stop
        // must end the drawing).
        QTest::qWait(300);
        EXPECT_FALSE(done.load());
        EXPECT_EQ(ReaderPictureProcess::runningCount(), 1);
        QElapsedTimer stopping;
        stopping.start();
        c.stopIt(stop);
        const bool stopped = StudioSampleSession::waitFor([&] { return done.load(); }, 30'000);
        EXPECT_TRUE(stopped) << "not stopped";
        if (!stopped && pid > 0)
            ::kill(pid, SIGKILL); // so the test ends
        drawing.join();
        ReaderPictureProcess::resume();
        std::printf("[ stopped  ] in %lld ms\n", stopping.elapsed());
        ASSERT_FALSE(drawn);
        EXPECT_TRUE(drawn.error().contains(QLatin1String(c.error))) << qPrintable(drawn.error());
        // Reaped: the process is gone.
        ASSERT_GT(pid, 0);
        EXPECT_EQ(::kill(pid, 0), -1);
        EXPECT_EQ(errno, ESRCH);
        EXPECT_EQ(ReaderPictureProcess::runningCount(), 0);
    }
}
