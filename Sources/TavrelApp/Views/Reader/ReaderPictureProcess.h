#pragma once

// SVG pictures of outside origin are drawn by `tavrel-picture-render`, a process of its own
// with an address-space and a processor-time limit: Qt's SVG module bounds neither, and a
// small picture can cost minutes and gigabytes to draw (a long path with a fine dash
// pattern). This starts it with the checked text and the box on its standard input, reads
// the pixels from its standard output (at most the size it announced, itself capped), and
// kills it when it passes the wall-clock deadline, when its stop token is cancelled, or
// when stopAll() is called (at exit). A failed, killed or crashed drawing is an error.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <mutex>

namespace ReaderPictureProcess {

struct Limits {
    // The process's address space and processor time.
    int memoryMB = 512;
    int cpuSeconds = 4;
    // After this it is killed, whatever it is doing.
    std::chrono::milliseconds deadline { 10'000 };
};

struct Drawing {
    QImage image; // Format_ARGB32_Premultiplied
    QSize declaredSize;
};

// Stops one drawing from another thread: cancelling kills its process (or keeps it from
// starting). Final once cancelled.
class Stop {
public:
    void cancel();
    bool isCancelled() const { return m_cancelled.load(); }

    // Used by draw(): the running process, forgotten before it is reaped.
    void attach(pid_t pid);
    void detach();

private:
    std::atomic<bool> m_cancelled { false };
    std::mutex m_mutex;
    pid_t m_pid = -1;
};

// The drawing program: $TAVREL_PICTURE_RENDER when set, else `tavrel-picture-render`
// beside the running program, else the one of the build tree.
QString programPath();

// Draws `svgText` (text that passed SVGPictureGuard::checkedText) fitted into `box`
// (scaled down to it, with `enlarge` up to it as well; an invalid box: its declared size).
std::expected<Drawing, QString> draw(const QByteArray& svgText, QSize box, bool enlarge, const Limits& limits = {},
                                     Stop* stop = nullptr);

// Runs `program` with `arguments` (the limits' arguments are added) on `input` as its
// standard input and reads its answer for `box` (tests give it what the reader never would).
std::expected<Drawing, QString> run(const QString& program, const QStringList& arguments, const QByteArray& input,
                                    QSize box, const Limits& limits, Stop* stop = nullptr);

// The request draw() writes for `svgText`.
QByteArray request(const QByteArray& svgText, QSize box, bool enlarge);

// Kills every running drawing and refuses new ones until resume(): at exit.
void stopAll();
void resume();
// Drawing processes running now (tests).
int runningCount();

} // namespace ReaderPictureProcess
