// The frame an X11 window manager tells before a window maps: under openbox it is the frame
// the manager then draws around the mapped window; beside managers that do not answer as
// EWMH says (none at all, one that ended and left its check behind, one that does not offer
// the request, one that stays silent, answers that are not four cardinals, a side larger than
// half the screen) nothing is known and nothing is taken. Each test runs again in a process of its own with
// Qt's X11 platform on a fresh X server.
#include "MissingService.h"
#include "PlimFrameExtents.h"
#include "SuiteTestHelpers.h"
#include "VirtualDisplay.h"
#include "X11WindowManager.h"

#include <QGuiApplication>
#include <QWindow>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <thread>

namespace {

// Set in the process that runs a test on the X server: the server's display.
constexpr char x11DisplayVariable[] = "TAVREL_FRAME_EXTENTS_TEST_DISPLAY";

// Runs `test` of this program again with Qt's X11 platform on a fresh X server, under
// openbox where asked, once at each of Qt's `scales` (device pixels to a logical one).
void runOnX11(const char* test, bool underOpenbox, std::initializer_list<int> scales)
{
    VirtualDisplay display;
    if (!display.start(QSize(1024, 768))) {
        SKIP_MISSING_SERVICE() << "needs Xvfb (xvfb)";
    }
    X11WindowManager manager;
    if (underOpenbox && !manager.start(display.display())) {
        SKIP_MISSING_SERVICE() << manager.lastError().toStdString();
    }
    for (const int scale : scales) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const auto run = SuiteTestHelpers::runSelf(QString::fromLatin1(test),
                                                   { { QString::fromLatin1(x11DisplayVariable), display.display() },
                                                     { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb") },
                                                     { QStringLiteral("DISPLAY"), display.display() },
                                                     { QStringLiteral("WAYLAND_DISPLAY"), QString() },
                                                     { QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale) } },
                                                   300000);
        if (run.output.contains("Could not load the Qt platform plugin \"xcb\"")) {
            SKIP_MISSING_SERVICE() << "Qt's X11 platform plugin is missing (qt6-qpa-plugins)";
        }
        EXPECT_TRUE(run.finished && run.exitCode == 0 && run.output.contains("[  PASSED  ] 1 test."))
            << "the test on the X server did not pass:\n" << run.output.constData();
    }
}

std::string describe(const QMargins& m)
{
    return std::to_string(m.left()) + "," + std::to_string(m.top()) + "," + std::to_string(m.right()) + ","
        + std::to_string(m.bottom());
}

std::string describe(const std::optional<QMargins>& m)
{
    return m ? describe(*m) : std::string("none");
}

} // namespace

// Under openbox the extents asked before a window maps are those of the frame openbox then
// puts around it: a decorated window, a frameless one and a tool window; at Qt's scale 1
// and 2 (the extents in logical pixels).
TEST(PlimFrameExtents, UnderOpenboxTheAnswerBeforeMappingIsTheFrameItDraws)
{
    if (qEnvironmentVariableIsEmpty(x11DisplayVariable)) {
        runOnX11("PlimFrameExtents.UnderOpenboxTheAnswerBeforeMappingIsTheFrameItDraws", true, { 1, 2 });
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QString display = qEnvironmentVariable(x11DisplayVariable);
    struct Case {
        const char* what;
        Qt::WindowFlags flags;
    };
    const Case cases[] = {
        { "a decorated window", Qt::Window },
        { "a frameless window", Qt::Window | Qt::FramelessWindowHint },
        { "a tool window", Qt::Tool },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWindow window;
        window.setFlags(c.flags);
        window.setGeometry(120, 140, 400, 300);
        window.create();
        const qreal scale = window.devicePixelRatio();
        EXPECT_FALSE(PlimFrameExtents::current(&window).has_value()) << "extents before the manager was asked";
        // Generous: the call ends as soon as openbox answers.
        const auto asked = PlimFrameExtents::request(&window, 120000);
        ASSERT_TRUE(asked.has_value()) << "openbox gave no extents";
        EXPECT_EQ(PlimFrameExtents::current(&window), asked);
        if (!(c.flags & Qt::FramelessWindowHint)) {
            EXPECT_GT(asked->top(), asked->bottom()) << "a title bar above: " << describe(asked);
        }
        window.show();
        std::optional<X11WindowManager::Frame> shown;
        ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] {
            shown = X11WindowManager::frameOf(display, getpid());
            return shown.has_value();
        }, 120000)) << "openbox never mapped the window";
        // The frame openbox drew, around the client, in device pixels.
        const QMargins drawn(shown->client.left() - shown->frame.left(), shown->client.top() - shown->frame.top(),
                             shown->frame.right() - shown->client.right(), shown->frame.bottom() - shown->client.bottom());
        EXPECT_EQ(drawn, shown->extents) << describe(drawn) << " drawn, " << describe(shown->extents) << " said";
        // In logical pixels: the least that covers the frame's device pixels on every side.
        const auto covers = [scale](int logical, int device) {
            return logical * scale >= device && (logical - 1) * scale < device;
        };
        EXPECT_TRUE(covers(asked->left(), shown->extents.left()) && covers(asked->top(), shown->extents.top())
                    && covers(asked->right(), shown->extents.right()) && covers(asked->bottom(), shown->extents.bottom()))
            << describe(asked) << " asked at scale " << scale << ", " << describe(shown->extents) << " drawn";
        window.destroy();
        ASSERT_TRUE(SuiteTestHelpers::waitUntil([&] { return !X11WindowManager::frameOf(display, getpid()); }, 120000));
    }
}

namespace {

// A stand-in for a window manager on an X server that has none: its EWMH check window and
// supported list on the root, as a row wants them, and, on a thread of its own, an answer
// to every _NET_REQUEST_FRAME_EXTENTS (the `answer` written as the window's
// _NET_FRAME_EXTENTS) or none. Everything it set on the root goes with it.
class StandInManager {
public:
    enum class Check { none, gone, present };
    struct Behaviour {
        Check check = Check::present;
        bool listsRequest = true;
        // The values written as the answer (none: it stays silent).
        QList<uint32_t> answer;
    };

    StandInManager(const QString& display, const Behaviour& behaviour) : m_behaviour(behaviour)
    {
        const QByteArray name = display.toLocal8Bit();
        m_connection = xcb_connect(name.constData(), nullptr);
        if (xcb_connection_has_error(m_connection) != 0)
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_checkAtom = atom("_NET_SUPPORTING_WM_CHECK");
        m_supportedAtom = atom("_NET_SUPPORTED");
        m_requestAtom = atom("_NET_REQUEST_FRAME_EXTENTS");
        m_extentsAtom = atom("_NET_FRAME_EXTENTS");
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        if (behaviour.check != Check::none) {
            const xcb_window_t check = xcb_generate_id(m_connection);
            xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, check, m_root, -1, -1, 1, 1, 0,
                              XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, m_checkAtom, XCB_ATOM_WINDOW, 32, 1, &check);
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, check, m_checkAtom, XCB_ATOM_WINDOW, 32, 1, &check);
            if (behaviour.check == Check::gone)
                xcb_destroy_window(m_connection, check);
            const xcb_atom_t listed[] = { m_checkAtom, behaviour.listsRequest ? m_requestAtom : m_extentsAtom };
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, m_supportedAtom, XCB_ATOM_ATOM, 32, 2, listed);
        }
        // Everything above is on the server before the test goes on.
        free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        m_thread = std::thread([this] { answerRequests(); });
    }

    ~StandInManager()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_connection && xcb_connection_has_error(m_connection) == 0) {
            xcb_delete_property(m_connection, m_root, m_checkAtom);
            xcb_delete_property(m_connection, m_root, m_supportedAtom);
            free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        }
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    bool connected() const { return m_connection && xcb_connection_has_error(m_connection) == 0 && m_thread.joinable(); }
    // How many requests it has had (and answered, where it answers).
    int requests() const { return m_requests; }

private:
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply
            = xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    }

    void answerRequests()
    {
        pollfd descriptor { xcb_get_file_descriptor(m_connection), POLLIN, 0 };
        while (!m_stop) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                    const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
                    if (message->type == m_requestAtom) {
                        if (!m_behaviour.answer.isEmpty())
                            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, message->window, m_extentsAtom,
                                                XCB_ATOM_CARDINAL, 32, uint32_t(m_behaviour.answer.size()),
                                                m_behaviour.answer.constData());
                        // Counted once the answer is on the server.
                        free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
                        ++m_requests;
                    }
                }
                free(event);
            }
            if (xcb_connection_has_error(m_connection) != 0)
                return;
            poll(&descriptor, 1, 20);
        }
    }

    Behaviour m_behaviour;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_atom_t m_checkAtom = XCB_ATOM_NONE;
    xcb_atom_t m_supportedAtom = XCB_ATOM_NONE;
    xcb_atom_t m_requestAtom = XCB_ATOM_NONE;
    xcb_atom_t m_extentsAtom = XCB_ATOM_NONE;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_requests = 0;
    std::thread m_thread;
};

} // namespace

// Only an EWMH manager that runs and lists the request is asked, and only an answer of
// four cardinals of which none takes more than half the screen is taken (in logical pixels,
// rounded up: the scale is 2).
TEST(PlimFrameExtents, OnlyAnAnsweringManagerIsAskedAndOnlyAWellFormedAnswerTaken)
{
    if (qEnvironmentVariableIsEmpty(x11DisplayVariable)) {
        runOnX11("PlimFrameExtents.OnlyAnAnsweringManagerIsAskedAndOnlyAWellFormedAnswerTaken", false, { 2 });
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QString display = qEnvironmentVariable(x11DisplayVariable);
    using Check = StandInManager::Check;
    struct Case {
        const char* what;
        std::optional<StandInManager::Behaviour> manager; // none: no manager at all
        bool asked;                                       // whether the manager hears the request
        std::optional<QMargins> extents;                  // what request() and current() give
    };
    const QList<uint32_t> good { 4, 6, 27, 9 }; // left, right, top, bottom in device pixels
    const Case cases[] = {
        { "a manager that answers", StandInManager::Behaviour { Check::present, true, good }, true,
          QMargins(2, 14, 3, 5) },
        { "no manager", std::nullopt, false, std::nullopt },
        { "a manager that ended, its check window gone", StandInManager::Behaviour { Check::gone, true, good }, false,
          std::nullopt },
        { "a manager that does not list the request", StandInManager::Behaviour { Check::present, false, good }, false,
          std::nullopt },
        { "a manager that stays silent", StandInManager::Behaviour { Check::present, true, {} }, true, std::nullopt },
        { "an answer of three values", StandInManager::Behaviour { Check::present, true, { 4, 6, 27 } }, true,
          std::nullopt },
        { "an extent beyond X11's range", StandInManager::Behaviour { Check::present, true, { 4, 6, 70000, 9 } }, true,
          std::nullopt },
        // The screen is 1024x768 device pixels: a side may take half of it, no more.
        { "a title bar of 30000 px", StandInManager::Behaviour { Check::present, true, { 4, 6, 30000, 9 } }, true,
          std::nullopt },
        { "borders wider than half the screen", StandInManager::Behaviour { Check::present, true, { 513, 4, 27, 9 } },
          true, std::nullopt },
        { "a frame of half the screen on each side", StandInManager::Behaviour { Check::present, true, { 512, 512, 384, 384 } },
          true, QMargins(256, 192, 256, 192) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<StandInManager> manager;
        if (c.manager) {
            manager.emplace(display, *c.manager);
            ASSERT_TRUE(manager->connected());
        }
        QWindow window;
        window.setGeometry(100, 100, 300, 200);
        window.create();
        ASSERT_EQ(window.devicePixelRatio(), 2.0);
        // A manager that is not to be asked would answer at once if it were: the deadline is
        // generous for those and for the one that answers; the others wait it out.
        const bool waitsItOut = c.asked && !c.extents;
        const auto extents = PlimFrameExtents::request(&window, waitsItOut ? 300 : 120000);
        EXPECT_EQ(extents, c.extents) << describe(extents);
        if (manager && c.asked) {
            // The request reached the manager.
            EXPECT_TRUE(SuiteTestHelpers::waitUntil([&] { return manager->requests() == 1; }, 120000))
                << manager->requests() << " requests";
            // Its answer, once written, is still not taken when it is not well formed.
            EXPECT_EQ(PlimFrameExtents::current(&window), c.extents) << describe(PlimFrameExtents::current(&window));
        } else if (manager) {
            EXPECT_EQ(manager->requests(), 0) << "a manager that does not answer as EWMH says was asked";
        }
    }
}
