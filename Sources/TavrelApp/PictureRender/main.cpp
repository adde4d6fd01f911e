// tavrel-picture-render: draws one SVG picture of outside origin (a book's, a web page's,
// a comic's) for the reader, in a process of its own. Qt's SVG module bounds neither the
// time nor the memory a picture costs to draw (a few hundred kilobytes of dashed path take
// minutes and gigabytes), so the picture is drawn here, under limits set before anything
// is read: an address-space limit, a processor-time limit, no core file, no file written,
// and no descriptor but the three standard ones. The reader kills it as well when it
// takes too long or the picture is no longer wanted. It reads the request and the
// (already checked) SVG text from standard input and writes the pixels to standard output
// (PictureRenderProtocol.h); it opens no file of the picture's and no connection.

#include "PictureRenderProtocol.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

// Whether an allocation failed. Qt's painting code does not check every allocation, so a
// drawing that runs out of its address space mostly ends in a crash rather than an error:
// the allocator's entry points are this program's own (forwarding to the C library's), and
// a crash after a failed allocation is reported as what it is.
namespace {
std::atomic<bool> allocationFailed { false };

void* noted(void* block, bool asked)
{
    if (!block && asked)
        allocationFailed.store(true, std::memory_order_relaxed);
    return block;
}
} // namespace

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);

void* malloc(size_t size) { return noted(__libc_malloc(size), size != 0); }
void* calloc(size_t count, size_t size) { return noted(__libc_calloc(count, size), count != 0 && size != 0); }
void* realloc(void* block, size_t size) { return noted(__libc_realloc(block, size), size != 0); }
void free(void* block) { __libc_free(block); }
}

namespace {

namespace Protocol = PictureRenderProtocol;

[[noreturn]] void fail(const char* message, int status = 1)
{
    std::fprintf(stderr, "tavrel-picture-render: %s\n", message);
    std::fflush(stderr);
    std::_Exit(status);
}

// Lowers a limit (never past a lower one the process was started with).
bool setLimit(int resource, rlim_t soft, rlim_t hard)
{
    rlimit current {};
    if (::getrlimit(resource, &current) != 0)
        return false;
    if (current.rlim_max != RLIM_INFINITY) {
        hard = std::min(hard, current.rlim_max);
        soft = std::min(soft, hard);
    }
    const rlimit limit { soft, hard };
    return ::setrlimit(resource, &limit) == 0;
}

// A whole number from 1 to `most`, or 0.
long positive(const char* text, long most)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > most)
        return 0;
    return value;
}

// A crash after an allocation failed says so on standard error before the process ends by
// its signal (the reader tells the memory limit from any other crash by it). The handler
// runs on a stack of its own: one that could not grow within the limit is such a crash too.
void reportCrashesOfMemory()
{
    static char stack[64 * 1024];
    const stack_t alternate { stack, 0, sizeof stack };
    ::sigaltstack(&alternate, nullptr);
    struct sigaction action {};
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    action.sa_handler = [](int signal) {
        if (allocationFailed.load(std::memory_order_relaxed)) {
            static constexpr char message[] = "tavrel-picture-render: out of memory\n";
            [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message, sizeof message - 1);
        }
        ::raise(signal); // the default action again (SA_RESETHAND)
    };
    for (const int signal : { SIGSEGV, SIGBUS, SIGABRT })
        ::sigaction(signal, &action, nullptr);
}

// Limits first, before a byte of the picture is read. A limit that cannot be set ends the
// process: drawing without it is what this process exists to avoid.
void limitItself(int argc, char** argv)
{
    long memoryMB = Protocol::defaultMemoryMB;
    long cpuSeconds = Protocol::defaultCPUSeconds;
    for (int i = 1; i < argc; ++i) {
        const bool memory = std::strcmp(argv[i], "--memory-mb") == 0;
        const bool cpu = std::strcmp(argv[i], "--cpu-seconds") == 0;
        if ((!memory && !cpu) || i + 1 >= argc)
            fail("usage: tavrel-picture-render [--memory-mb N] [--cpu-seconds N] < request", 64);
        const long value = positive(argv[++i], memory ? 64 * 1024 : 3600);
        if (value == 0)
            fail("a limit must be a whole number within range", 64);
        (memory ? memoryMB : cpuSeconds) = value;
    }
    // Only the standard streams: nothing the starting process had open reaches the picture.
    ::close_range(3, ~0U, 0);
    // No core file of a picture that passed a limit; no file written (font caches included:
    // their writes fail rather than end the process).
    std::signal(SIGXFSZ, SIG_IGN);
    if (!setLimit(RLIMIT_CORE, 0, 0) || !setLimit(RLIMIT_FSIZE, 0, 0))
        fail("the file limits cannot be set");
    // Processor time: SIGXCPU at the limit, SIGKILL a second later.
    if (!setLimit(RLIMIT_CPU, rlim_t(cpuSeconds), rlim_t(cpuSeconds + 1)))
        fail("the processor-time limit cannot be set");
    const rlim_t bytes = rlim_t(memoryMB) << 20;
    if (!setLimit(RLIMIT_AS, bytes, bytes))
        fail("the address-space limit cannot be set");
    // One malloc arena: each further thread's arena would reserve 64 MB of address space.
    ::mallopt(M_ARENA_MAX, 1);
}

bool readAll(void* into, size_t size)
{
    auto* out = static_cast<char*>(into);
    while (size > 0) {
        const ssize_t got = ::read(STDIN_FILENO, out, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out += got;
        size -= size_t(got);
    }
    return true;
}

bool writeAll(const void* from, size_t size)
{
    const auto* in = static_cast<const char*>(from);
    while (size > 0) {
        const ssize_t put = ::write(STDOUT_FILENO, in, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        in += put;
        size -= size_t(put);
    }
    return true;
}

// The size a picture declaring `declared` is drawn at in `box` (none: as declared): scaled
// down to fit it, and with `enlarge` up to it, in its proportions.
QSize drawingSize(QSize declared, QSize box, bool enlarge)
{
    if (box.isEmpty() || declared.isEmpty())
        return declared;
    const bool larger = declared.width() > box.width() || declared.height() > box.height();
    const bool smaller = declared.width() < box.width() && declared.height() < box.height();
    if (larger || (enlarge && smaller))
        return declared.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    return declared;
}

} // namespace

int main(int argc, char** argv)
{
    reportCrashesOfMemory();
    limitItself(argc, argv);

    Protocol::Request request {};
    if (!readAll(&request, sizeof request) || std::memcmp(request.magic, Protocol::requestMagic, 4) != 0)
        fail("the request is not one of the reader's");
    if (request.textBytes == 0 || request.textBytes > Protocol::maxTextBytes)
        fail("the picture's text is empty or too long");
    if (request.boxWidth > Protocol::maxSide || request.boxHeight > Protocol::maxSide)
        fail("the box is too large");
    QByteArray text(qsizetype(request.textBytes), Qt::Uninitialized);
    if (!readAll(text.data(), size_t(text.size())))
        fail("the picture's text ends early");
    char extra = 0;
    if (::read(STDIN_FILENO, &extra, 1) != 0)
        fail("the request is longer than it says");

    // Fonts for the picture's text; no display, no desktop theme.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("QT_QPA_PLATFORMTHEME");
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    int appArgc = 1;
    char* appArgv[] = { argv[0], nullptr };
    QGuiApplication application(appArgc, appArgv);

    QSvgRenderer renderer(text);
    if (!renderer.isValid())
        fail("the picture cannot be read");
    const QSize declared = renderer.defaultSize();
    if (declared.isEmpty())
        fail("the picture declares no size");
    const QSize box(int(request.boxWidth), int(request.boxHeight));
    const QSize size = drawingSize(declared, box, request.flags & Protocol::enlargeFlag);
    if (size.width() > int(Protocol::maxSide) || size.height() > int(Protocol::maxSide)
        || std::uint64_t(size.width()) * std::uint64_t(size.height()) * 4 > Protocol::maxPixelBytes)
        fail("the picture is too large to draw");

    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        fail("out of memory");
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    }

    Protocol::Answer answer {};
    std::memcpy(answer.magic, Protocol::answerMagic, 4);
    answer.declaredWidth = std::uint32_t(std::min(declared.width(), int(Protocol::maxSide) * 64));
    answer.declaredHeight = std::uint32_t(std::min(declared.height(), int(Protocol::maxSide) * 64));
    answer.width = std::uint32_t(size.width());
    answer.height = std::uint32_t(size.height());
    if (!writeAll(&answer, sizeof answer))
        fail("the answer cannot be written");
    for (int y = 0; y < image.height(); ++y)
        if (!writeAll(image.constScanLine(y), size_t(image.width()) * 4))
            fail("the answer cannot be written");
    return 0;
}
