#include "ReadStudioWindowController.h"

#include "LumiformTheme.h"
#include "MainReadStudioView.h"
#include "PlimFrameExtents.h"
#include "PlimGlassComponents.h"
#include "PlimPaths.h"
#include "PlimTaskbarPresence.h"
#include "ReadStudioViewModel.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QApplication>
#include <QStringList>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

// The height the menu bar of `window` takes, from the moment the application installs it
// (as the window first shows: a menu bar just added is not shown yet, but will be with the
// window); none without one or where it is hidden.
int menuHeightOf(const QWidget* window)
{
    const auto* main = qobject_cast<const QMainWindow*>(window);
    const QWidget* menu = main ? main->menuWidget() : nullptr;
    return !menu || (menu->isHidden() && menu->testAttribute(Qt::WA_WState_ExplicitShowHide)) ? 0
                                                                                             : menu->sizeHint().height();
}

// The window's central area: the root view, which keeps its own minimum (the studio's least
// size, more while the drawers need it) and scrolls inside a window that is smaller. Where
// the window's minimum follows the view's (X11: the window manager keeps the window at least
// that size), it is the view's bounded by the room the window's screen has, so the window
// never asks for more than its screen holds, and while the window's size is held by the
// compositor (maximized, fullscreen) by its present size too, so a drawer opened then
// scrolls rather than growing a window whose size is not the client's to choose. Where it
// does not (Wayland: Qt's plugin draws a configured size no smaller than the window's
// minimum, and a tile may be smaller than the studio), the window takes any size.
// The keyboard focus is kept in sight: a control that takes it by the keyboard (Tab, a
// shortcut) or from the program is scrolled into the viewport.
class StudioContentArea : public QScrollArea {
public:
    explicit StudioContentArea(QWidget* view)
    {
        setObjectName(QStringLiteral("studioContentArea"));
        viewport()->setObjectName(QStringLiteral("studioContentViewport"));
        // The kit's slim glass scroll bars, over the studio's own ground (painted below, under
        // the bars and their corner; the view paints it in the viewport).
        plimGlassScrollArea(this);
        setCornerWidget(new QWidget(this));
        setWidgetResizable(true);
        // Not a stop of its own in the tab order, and keys go to the view's controls.
        setFocusPolicy(Qt::NoFocus);
        setWidget(view);
        QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            // A click gives the focus to a control the reader sees already.
            if (now && QGuiApplication::mouseButtons() == Qt::NoButton && widget() && widget()->isAncestorOf(now))
                reveal(now);
        });
    }

    // The room the window's screen leaves for this area, and whether the window's minimum
    // follows the view's.
    void setRoom(const QSize& room, bool minimumFollowsView)
    {
        if (room == m_room && minimumFollowsView == m_minimumFollowsView)
            return;
        m_room = room;
        m_minimumFollowsView = minimumFollowsView;
        updateGeometry();
    }

    // The size of the frame the window manager gives the window back when it no longer holds
    // its size (its normal frame; none where unknown).
    void setGivenBack(const QSize& size)
    {
        if (size == m_givenBack)
            return;
        m_givenBack = size;
        updateGeometry();
    }

    QSize minimumSizeHint() const override
    {
        const QWidget* view = widget();
        if (!view || !m_minimumFollowsView)
            return QScrollArea::minimumSizeHint();
        QSize size = view->minimumSizeHint().expandedTo(view->minimumSize());
        if (m_room.isValid())
            size = size.boundedTo(m_room);
        // Held: no larger than this area is, nor than the window leaves it beside a menu bar
        // added since its layout was last done (installed as the window first shows: a window
        // started maximized would otherwise grow by it and ask the manager, which may take the
        // request for a new normal size and drop the maximized state).
        // Nor than the frame the manager gives back leaves it: a manager keeps the window
        // maximized rather than give it back a frame below its minimum (xfwm4 refuses such a
        // restore), and a saved frame below the least size is placed, and mapped maximized,
        // before the menu bar counts in it.
        if (window()->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
            size = size.boundedTo(this->size()).boundedTo(window()->size() - QSize(0, menuHeightOf(window())));
            if (m_givenBack.isValid())
                size = size.boundedTo(m_givenBack - QSize(0, menuHeightOf(window())));
        }
        return size.expandedTo(QSize(0, 0));
    }

    QSize sizeHint() const override
    {
        const QWidget* view = widget();
        QSize size = view ? view->sizeHint() : QScrollArea::sizeHint();
        if (m_room.isValid())
            size = size.boundedTo(m_room);
        return size.expandedTo(minimumSizeHint());
    }

    // Scrolls `control` (a widget inside the view) into the viewport along each axis where it
    // fits; along an axis where it is larger than the viewport, it is scrolled to its start
    // only when none of it shows there.
    void reveal(const QWidget* control)
    {
        QWidget* view = widget();
        if (!view || !control->isVisible())
            return;
        const QRect target(control->mapTo(view, QPoint(0, 0)), control->size());
        const QRect shown(-view->pos(), viewport()->size());
        const auto follow = [](QScrollBar* bar, int start, int length, int shownStart, int shownLength) {
            const int end = start + length;
            const int shownEnd = shownStart + shownLength;
            if (length <= shownLength) {
                if (start < shownStart)
                    bar->setValue(start);
                else if (end > shownEnd)
                    bar->setValue(end - shownLength);
            } else if (end <= shownStart || start >= shownEnd) {
                bar->setValue(start);
            }
        };
        follow(horizontalScrollBar(), target.left(), target.width(), shown.left(), shown.width());
        follow(verticalScrollBar(), target.top(), target.height(), shown.top(), shown.height());
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            QPainter painter(this);
            PlimGroundBackground::paint(painter, QRectF(rect()), PlimProductPalette::deepAmber, layoutDirection());
            return true;
        }
        return QScrollArea::event(event);
    }

    // A key a control left alone goes on to the window (its menus): arrows and page keys do
    // not move this area.
    void keyPressEvent(QKeyEvent* event) override { event->ignore(); }

    // Tab moves the focus as in any widget; the focus's new control is revealed when the
    // focus changes (QScrollArea's own centring of a control larger than the viewport is
    // left out).
    bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }

    bool viewportEvent(QEvent* event) override
    {
        // The view asked for another minimum (a drawer opened, a column folded): the window's
        // layout reads this area's minimum again, and the view is fitted to the viewport.
        if (event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            QEvent request(QEvent::LayoutRequest);
            QScrollArea::event(&request);
        }
        return QScrollArea::viewportEvent(event);
    }

private:
    QSize m_room;
    QSize m_givenBack;
    bool m_minimumFollowsView = true;
};

} // namespace

void ReadStudioWindow::closeEvent(QCloseEvent* event)
{
    // Closing never destroys the window: it is hidden and comes back as it was. Whether
    // the application goes on without it is the application's call.
    event->accept();
    emit closeRequested();
}

void ReadStudioWindow::hideEvent(QHideEvent* event)
{
    QMainWindow::hideEvent(event);
    emit hidden();
}

ReadStudioWindowController::ReadStudioWindowController(ReadStudioViewModel& viewModel, QObject* parent)
    : QObject(parent), m_viewModel(viewModel)
{
}

ReadStudioWindowController::~ReadStudioWindowController()
{
    // Not watched while it is taken apart: its base classes' destructors still send it
    // events, when it is no longer a ReadStudioWindow.
    if (m_window) {
        m_window->removeEventFilter(this);
        if (m_window->windowHandle())
            m_window->windowHandle()->removeEventFilter(this);
        endUseInOrder();
    }
    delete m_window;
}

void ReadStudioWindowController::endUseInOrder() const
{
    if (!m_window)
        return;
    saveFrame();
    // The saved frame, "maximized" included, is trusted at the next start.
    const auto defaults = PlimPaths::userDefaults();
    defaults->remove(QString::fromLatin1(frameInUseName));
    defaults->sync();
}

QString ReadStudioWindowController::encodeFrame(const QRect& frame, bool maximized)
{
    QString text = QStringLiteral("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
    if (maximized)
        text += QStringLiteral(" maximized");
    return text;
}

std::optional<QRect> ReadStudioWindowController::decodeFrame(const QString& text, bool* maximized)
{
    const QStringList parts = text.split(u' ', Qt::SkipEmptyParts);
    if (parts.size() < 4 || parts.size() > 5)
        return std::nullopt;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    if (values[2] <= 0 || values[3] <= 0 || values[2] > 100000 || values[3] > 100000)
        return std::nullopt;
    if (maximized)
        *maximized = parts.size() == 5 && parts[4] == QStringLiteral("maximized");
    return QRect(values[0], values[1], values[2], values[3]);
}

std::optional<QRect> ReadStudioWindowController::savedFrame()
{
    const auto defaults = PlimPaths::userDefaults();
    const auto frame = decodeFrame(defaults->value(QString::fromLatin1(frameAutosaveName)).toString());
    if (!frame)
        return std::nullopt;
    // A frame left on a screen that is gone is not used: the window would open out of sight.
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().intersected(*frame).width() >= 100
            && screen->availableGeometry().intersected(*frame).height() >= 40)
            return frame;
    return std::nullopt;
}

QRect ReadStudioWindowController::fittedFrame(const QRect& frame, const QSize& minimum, const QRect& area,
                                             const QMargins& decoration)
{
    const QRect room = area.marginsRemoved(decoration);
    const QSize size = frame.size().boundedTo(room.size()).expandedTo(minimum);
    // Inside the room where it fits; a larger window starts at the room's top-left corner.
    const int x = std::max(room.left(), std::min(frame.left(), room.right() + 1 - size.width()));
    const int y = std::max(room.top(), std::min(frame.top(), room.bottom() + 1 - size.height()));
    return { QPoint(x, y), size };
}

namespace {

// Qt's Wayland plugins ("wayland", "wayland-egl", ...): the compositor places the windows
// and keeps its panels to itself.
bool onWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// How long Qt's Wayland plugin waits for a frame callback before it takes the window for one
// the compositor no longer shows; read as each platform window is made.
constexpr char frameCallbackWait[] = "QT_WAYLAND_FRAME_CALLBACK_TIMEOUT";

// Makes `window`'s platform window. On Wayland it is made without the plugin's wait for frame
// callbacks (100 ms): a window whose callback comes later is taken for one not shown, and Qt
// 6.4's plugin then gives the compositor none of the geometries the window takes, not even
// the size of a configure it acknowledges meanwhile. Where the compositor answers late (a
// loaded machine, a remote display), the window's next buffer would be committed with the
// geometry it had before: a maximized window would tell its normal geometry, for which weston
// ends the client ("xdg_surface geometry does not match the configured maximized state"),
// and a window fitted into a smaller output would go on telling its larger one. Without the
// wait the window is always taken as shown; its updates still wait for the compositor's frame
// callbacks. A wait chosen in the environment is kept, and the environment is left as it was.
void makePlatformWindow(QWidget* window)
{
    const bool chosen = qEnvironmentVariableIsSet(frameCallbackWait);
    if (onWayland() && !chosen)
        qputenv(frameCallbackWait, "0");
    window->winId();
    if (onWayland() && !chosen)
        qunsetenv(frameCallbackWait);
}

} // namespace

QMargins ReadStudioWindowController::decorationOf(const QWidget* window) const
{
    QWindow* handle = window->windowHandle();
    const QMargins known = handle ? handle->frameMargins() : QMargins();
    // On Wayland a decoration is known only once the window shows, and one the compositor
    // draws never is.
    if (known.isNull() && onWayland() && !(window->windowFlags() & Qt::FramelessWindowHint))
        return waylandDecorationRoom;
    // On X11 the window manager's own word comes first: its extents are on the window from
    // the moment it was asked, before the window maps, while Qt's margins are measured only
    // once the manager has framed the window (before that, from a geometry the server may
    // not have taken yet).
    if (handle && !onWayland())
        if (const auto extents = PlimFrameExtents::current(handle))
            return *extents;
    QMargins measured { std::max(0, known.left()), std::max(0, known.top()), std::max(0, known.right()),
                        std::max(0, known.bottom()) };
    // Qt reads its margins from the same extents the manager set: where they leave the window
    // no room on its screen (which current() did not take), they are no frame either, and a
    // window fitted inside them would get no size and never map.
    if (handle && !onWayland() && handle->screen()
        && !PlimFrameExtents::leavesRoom(measured, handle->screen()->virtualSize()))
        measured = QMargins();
    // A manager runs that has not told its frame: room is kept for one.
    if (measured.isNull() && m_frameUnknown && window == m_window)
        return x11FrameRoom;
    return measured;
}

QMargins ReadStudioWindowController::withFrameRoom(const QMargins& decoration)
{
    return { std::max(decoration.left(), x11FrameRoom.left()), std::max(decoration.top(), x11FrameRoom.top()),
             std::max(decoration.right(), x11FrameRoom.right()), std::max(decoration.bottom(), x11FrameRoom.bottom()) };
}

QMargins ReadStudioWindowController::withPlacedRoom(const QMargins& decoration) const
{
    return m_placedWithFrameRoom ? withFrameRoom(decoration) : decoration;
}

QSize ReadStudioWindowController::roomIn(const QRect& area, const QMargins& decoration) const
{
    const int gap = m_managed ? managedFrameGap : 0;
    const QSize room = area.marginsRemoved(decoration).size() - QSize(gap, gap);
    return room.expandedTo(QSize(0, 0));
}

QRect ReadStudioWindowController::fitInside(const QRect& frame, const QRect& area, const QMargins& decoration,
                                            const QSize& minimum) const
{
    const QSize room = roomIn(area, decoration);
    return fittedFrame(QRect(frame.topLeft(), frame.size().boundedTo(room)), minimum.boundedTo(room), area, decoration);
}

void ReadStudioWindowController::noteNormalFrame()
{
    if (!m_normalFrame || m_restoring || m_fitWhenResized || !m_window || !m_window->isVisible()
        || m_window->isMinimized() || sizeIsHeld())
        return;
    if (m_window->geometry() == *m_normalFrame)
        return;
    // The manager may give the window its maximized geometry before it tells the state
    // (xcb delivers the geometry first): the state it has set on the server by now counts.
    // Asked of the server only for a geometry that is new.
    if (PlimFrameExtents::holdsSize(m_window->windowHandle()))
        return;
    // The server telling a geometry the window was put at on its way back from a held size
    // (its normal frame, before and after its fit): the window's own, late, and no frame of
    // the user's.
    const QRect frame = m_window->geometry();
    if (m_framesGiven.contains(frame))
        return;
    // Kept with the one before it, should it be one of the manager's steps towards maximized:
    // each with the frame extents the manager had set on it. A frame the window was put at
    // (placed, restored or fitted), which is never a step, has the frame the manager draws
    // around a window in no state.
    const QMargins extents = PlimFrameExtents::current(m_window->windowHandle()).value_or(QMargins());
    if (m_notedFrames.isEmpty() || m_notedFrames.last().frame != *m_normalFrame)
        m_notedFrames.append({ *m_normalFrame, m_normalDecoration.value_or(extents), false });
    m_notedFrames.append({ frame, extents, true });
    while (m_notedFrames.size() > notedFramesKept)
        m_notedFrames.removeFirst();
    m_normalFrame = frame;
    // A frame of the user's: a later geometry of the held size is the user's too.
    m_heldSize.reset();
    m_lateRestoresLeft = 0;
    m_framesGiven.clear();
}

bool ReadStudioWindowController::isLateRestore(const QSize& size) const
{
    if (!m_heldSize || m_lateRestoresLeft <= 0 || !m_normalFrame || m_restoring || m_fitWhenResized || onWayland()
        || !m_window->isVisible() || m_window->isMinimized() || sizeIsHeld())
        return false;
    return size == *m_heldSize && size != m_normalFrame->size() && !PlimFrameExtents::holdsSize(m_window->windowHandle());
}

void ReadStudioWindowController::takeLateRestore()
{
    --m_lateRestoresLeft;
    m_restoring = true;
    m_fitWhenResized = true;
    m_putAgain = true;
    QMetaObject::invokeMethod(this, &ReadStudioWindowController::restoreNormalFrame, Qt::QueuedConnection);
}

bool ReadStudioWindowController::isManagerStep(const NotedFrame& before, const NotedFrame& step, const QRect& area)
{
    const QRect& was = before.frame;
    const QRect& is = step.frame;
    // The borders dropped around the same frame: the client took exactly what the extents the
    // manager wrote gave up, and the whole frame stayed where it was.
    if (is.marginsAdded(step.extents) == was.marginsAdded(before.extents))
        return true;
    // An axis of the work area filled: along it the whole frame is exactly as long as the
    // area, or (IceWM keeps a maximized window's borders, past the area's edges) as the area
    // and its border at each end; and it starts where the area starts (a border before it,
    // there), or the client starts where it did (the manager's move is still to come: the
    // client's new size reaches the program first, where the client is then). No user's
    // move or resize is held to that: a frame the program fitted stays managedFrameGap
    // smaller than its area, and one dragged to an edge keeps its length.
    const int border = std::max(0, std::min({ step.extents.left(), step.extents.right(), step.extents.bottom() }));
    const auto fills = [border](int start, int length, int clientStart, int clientStartBefore, int areaStart,
                                int areaLength) {
        const bool startKept = clientStart == clientStartBefore;
        return (length == areaLength && (start == areaStart || startKept))
            || (border > 0 && length == areaLength + 2 * border && (start == areaStart - border || startKept));
    };
    const QRect whole = is.marginsAdded(step.extents);
    const bool fillsAcross = fills(whole.left(), whole.width(), is.left(), was.left(), area.left(), area.width());
    const bool fillsDown = fills(whole.top(), whole.height(), is.top(), was.top(), area.top(), area.height());
    // Along the other axis the area is filled too, or the client stays as it was (fluxbox
    // fills the width first, the rest of the window kept).
    const bool keptAcross = is.left() == was.left() && is.width() == was.width();
    const bool keptDown = is.top() == was.top() && is.height() == was.height();
    return (fillsAcross && (fillsDown || keptDown)) || (fillsDown && keptAcross);
}

QRect ReadStudioWindowController::frameBeforeManagerSteps() const
{
    if (!m_normalFrame)
        return {};
    // Put at its normal frame since the last noted geometry (restored, fitted): no step of
    // the manager's came after that.
    if (m_notedFrames.size() < 2 || m_notedFrames.last().frame != *m_normalFrame)
        return *m_normalFrame;
    const QRect area = openingAreaFor(m_notedFrames.last().frame);
    // From the last, each act judged whole: one act of the manager's may reach the program
    // as several geometries of its new size (the client's new size first, where it is then,
    // and its new place next), so the noted geometries of one size in a row are judged by the
    // last of them against the frame before them.
    qsizetype last = m_notedFrames.size() - 1;
    while (m_notedFrames[last].given) {
        qsizetype first = last;
        while (first > 0 && m_notedFrames[first - 1].given
               && m_notedFrames[first - 1].frame.size() == m_notedFrames[last].frame.size())
            --first;
        if (first == 0 || !isManagerStep(m_notedFrames[first - 1], m_notedFrames[last], area))
            break;
        last = first - 1;
    }
    return m_notedFrames[last].frame;
}

void ReadStudioWindowController::dropManagerSteps()
{
    if (m_normalFrame)
        m_normalFrame = frameBeforeManagerSteps();
    // The next steps are counted from the frame the window is given back.
    m_notedFrames.clear();
}

void ReadStudioWindowController::restoreNormalFrame()
{
    m_restoring = false;
    if (!m_normalFrame || !m_window || !m_window->isVisible() || m_window->isMinimized() || sizeIsHeld()
        || PlimFrameExtents::holdsSize(m_window->windowHandle())) {
        m_fitWhenResized = false;
        m_putAgain = false;
        return;
    }
    // Placed before its frame was known (a maximized start): fitted once it is framed.
    m_placeWhenFramed = false;
    if (m_window->geometry() == *m_normalFrame && !m_putAgain) {
        m_fitWhenResized = false;
        fitNormalFrameTwice();
        return;
    }
    // Left elsewhere: put at its normal frame, fitted at the resize that follows; put there
    // again after the manager's late restore, and fitted at once, since the widget may be
    // told of no change.
    putAtNormalFrame();
    if (std::exchange(m_putAgain, false)) {
        m_fitWhenResized = false;
        fitNormalFrameTwice();
    }
}

void ReadStudioWindowController::fitNormalFrame()
{
    if (!m_normalFrame || !m_window || !m_window->isVisible() || m_window->isMinimized() || sizeIsHeld())
        return;
    // The room the manager's frame now leaves is taken first: the window's minimum follows
    // it, and one still counting the frame read before the manager wrote the restored
    // window's extents (none, as maximized) would keep the window taller than the fit.
    updateContentRoom();
    if (QLayout* layout = m_window->layout())
        layout->activate();
    const QRect area = openingAreaFor(*m_normalFrame);
    m_normalFrame = fitInside(*m_normalFrame, area, decorationOf(m_window), m_window->minimumSize());
    if (m_window->geometry() != *m_normalFrame)
        putAtNormalFrame();
}

void ReadStudioWindowController::putAtNormalFrame()
{
    m_framesGiven.removeAll(*m_normalFrame);
    m_framesGiven.append(*m_normalFrame);
    while (m_framesGiven.size() > notedFramesKept)
        m_framesGiven.removeFirst();
    // Where the widget is there already and the server is not (the widget was not told of
    // the manager's geometry), the native window is asked.
    if (m_window->geometry() == *m_normalFrame && m_window->windowHandle())
        m_window->windowHandle()->setGeometry(*m_normalFrame);
    else
        m_window->setGeometry(*m_normalFrame);
}

void ReadStudioWindowController::fitNormalFrameTwice()
{
    fitNormalFrame();
    // A manager may write the restored window's frame extents just after it resized the
    // window (openbox: the client's geometry, then its extents): fitted once more a moment
    // later, with the extents it has written by then. A frame that fits stays as it is.
    // The server is asked then whether the window is where it was put: a manager's restore
    // that came before the window was put back, and kept it at its held size, may reach the
    // window as no change (Qt compares the server's geometry with the one asked for).
    QTimer::singleShot(extentsSettleMs, this, [this] {
        fitNormalFrame();
        if (!m_window || !m_heldSize || onWayland())
            return;
        const auto server = PlimFrameExtents::serverGeometry(m_window->windowHandle());
        if (server && server->size() != m_window->size() && isLateRestore(server->size()))
            takeLateRestore();
    });
}

void ReadStudioWindowController::placeFramedWindow()
{
    if (!m_placeWhenFramed || !m_window || !m_window->windowHandle() || sizeIsHeld())
        return;
    m_placeWhenFramed = false;
    const QScreen* screen = m_window->windowHandle()->screen();
    if (!screen)
        return;
    // The room the screen leaves is taken first: the window's minimum follows it, so that
    // the fitted frame may go down to it.
    updateContentRoom();
    if (QLayout* layout = m_window->layout())
        layout->activate();
    const QRect area = openingArea(screen);
    const QMargins decoration = decorationOf(m_window);
    m_normalDecoration = decoration;
    if (area.contains(m_window->geometry().marginsAdded(decoration)))
        return;
    m_window->setGeometry(fitInside(m_window->geometry(), area, decoration, m_window->minimumSize()));
}

QRect ReadStudioWindowController::openingArea(const QScreen* screen)
{
    const QRect area = screen->availableGeometry();
    if (!onWayland() || area != screen->geometry())
        return area;
    return area.marginsRemoved(waylandPanelsRoom);
}

QRect ReadStudioWindowController::openingAreaFor(const QRect& frame)
{
    QScreen* best = QGuiApplication::primaryScreen();
    qint64 bestArea = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect shared = screen->availableGeometry().intersected(frame);
        const qint64 area = shared.isEmpty() ? 0 : qint64(shared.width()) * shared.height();
        if (area > bestArea) {
            bestArea = area;
            best = screen;
        }
    }
    return best ? openingArea(best) : QRect();
}

bool ReadStudioWindowController::sizeIsHeld() const
{
    constexpr Qt::WindowStates held = Qt::WindowMaximized | Qt::WindowFullScreen;
    return (m_window->windowState() & held) || (m_window->windowHandle() && (m_window->windowHandle()->windowStates() & held));
}

void ReadStudioWindowController::updateContentRoom()
{
    if (!m_window || !m_contentArea || !m_root)
        return;
    const QScreen* screen = m_window->windowHandle() ? m_window->windowHandle()->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = openingArea(screen);
    // The room is a window's in no state: while the window manager holds the window's size
    // (maximized: openbox draws no borders then), its frame as it will be when given back.
    // Placed with room kept for a frame not known yet: the room stays no larger than that
    // placement counted, so that the window's minimum never grows past the size it was
    // placed at once the manager's smaller frame is known.
    const QMargins decoration
        = withPlacedRoom(m_normalDecoration && sizeIsHeld() ? *m_normalDecoration : decorationOf(m_window));
    // The menu bar's room (the window's layout is done again as it is installed, and this is
    // read again before it).
    const int menuHeight = menuHeightOf(m_window);
    const QSize room = (roomIn(area, decoration) - QSize(0, menuHeight)).expandedTo(QSize(0, 0));
    // On Wayland the window takes the size the compositor gives (a tile may be smaller than
    // the studio): its minimum does not follow the view's, so it never grows for the view,
    // whose room is then its own width.
    const bool minimumFollowsView = !onWayland();
    static_cast<StudioContentArea*>(m_contentArea.data())->setRoom(room, minimumFollowsView);
    static_cast<StudioContentArea*>(m_contentArea.data())->setGivenBack(m_normalFrame ? m_normalFrame->size() : QSize());
    m_root->setScreenRoom(minimumFollowsView ? room : QSize(0, 0));
}

void ReadStudioWindowController::fitShownFrame()
{
    if (!onWayland() || !m_window || !m_window->windowHandle() || sizeIsHeld())
        return;
    const QScreen* screen = m_window->windowHandle()->screen();
    if (!screen)
        return;
    const QRect area = openingArea(screen);
    const QRect frame = m_window->frameGeometry();
    if (frame.width() <= area.width() && frame.height() <= area.height())
        return;
    m_window->setGeometry(fittedFrame(m_window->geometry(), m_window->minimumSize(), area, decorationOf(m_window)));
}

std::optional<PlimFrameExtents::SizeState> ReadStudioWindowController::serverSizeState() const
{
    if (onWayland() || !m_window->windowHandle())
        return std::nullopt;
    // Hidden (closed): what the server said as the window was closed, while the manager still
    // managed it (Qt writes the state of a window it has withdrawn itself, from its own view).
    if (!m_window->isVisible())
        return m_sizeStateAtClose;
    return PlimFrameExtents::sizeState(m_window->windowHandle());
}

void ReadStudioWindowController::saveFrame() const
{
    if (!m_window)
        return;
    // On X11 the window's state is what the server says (Qt takes it only once it has handled
    // the manager's events, which a quit may come before); Qt's where the server cannot be
    // asked (the display has gone away).
    const auto server = serverSizeState();
    const bool held = server ? server->held : sizeIsHeld();
    const bool maximized = server ? server->maximized : m_window->isMaximized();
    QRect frame = m_window->geometry();
    if (m_normalFrame && !held && (sizeIsHeld() || m_restoring || m_fitWhenResized)) {
        // Given its size back and not yet at its normal frame (Qt has not taken the state, or
        // the manager's geometries on the way are still coming): the frame it goes back to.
        frame = *m_normalFrame;
    } else if (m_normalFrame) {
        // On X11 the frame it had in no state, the manager's steps towards maximized left out:
        // while its size is held (also where Qt has not taken the state yet), and in no state
        // too, where the manager took the window's geometry there before it wrote the state.
        frame = frameBeforeManagerSteps();
    } else if (maximized) {
        // On Wayland, Qt's normal geometry.
        frame = m_window->normalGeometry();
    }
    // A window that has no size (its work area has no room for a frame) leaves the frame saved
    // before: the next start places it as a first start would.
    if (!frame.isValid())
        return;
    const auto defaults = PlimPaths::userDefaults();
    defaults->setValue(QString::fromLatin1(frameAutosaveName), encodeFrame(frame, maximized));
    defaults->sync();
}

ReadStudioWindow* ReadStudioWindowController::ensureWindow()
{
    if (m_window)
        return m_window;
    auto* window = new ReadStudioWindow;
    window->setObjectName(QStringLiteral("studioWindow"));
    window->setWindowTitle(QStringLiteral("Tavrel — by Korvahn"));
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* root = new MainReadStudioView(m_viewModel, PlimProductPalettes::accentColor(PlimProductPalette::deepAmber));
    root->setObjectName(QStringLiteral("mainReadStudioView"));
    // The window's minimum follows the root's: the root's own floor, or more while the open
    // drawers need more than that beside the columns.
    root->setBaseMinimumSize(QSize(minimumWidth, minimumHeight));
    auto* contentArea = new StudioContentArea(root);
    window->setCentralWidget(contentArea);
    m_contentArea = contentArea;
    // The desktop's own title bar stays: on Linux the window manager draws the window's
    // buttons, and the application's menu bar sits right under it (a frameless title bar
    // would put the kit's buttons over the menu bar).
    connect(window, &ReadStudioWindow::hidden, this, [this] { saveFrame(); });
    connect(window, &ReadStudioWindow::closeRequested, this, &ReadStudioWindowController::windowClosed,
            Qt::QueuedConnection);
    window->installEventFilter(this);
    m_root = root;
    m_window = window;

    bool maximized = false;
    const auto defaults = PlimPaths::userDefaults();
    decodeFrame(defaults->value(QString::fromLatin1(frameAutosaveName)).toString(), &maximized);
    // The last run's window was still open when that run ended out of order (its compositor
    // ended it, it crashed): its "maximized" may be what ended it, and is not trusted.
    if (defaults->contains(QString::fromLatin1(frameInUseName)))
        maximized = false;
    defaults->setValue(QString::fromLatin1(frameInUseName), true);
    defaults->sync();
    // On X11 the native window is created where it is placed (placed with its frame below):
    // at its saved frame, or on a first start centred at its default size with room kept for
    // a frame (its placement but on a small screen, where the frame the manager tells may leave
    // it more room). A busy window manager handles the window's creation only after the program
    // placed, marked and mapped it, and may manage it at the geometry it was created with (and
    // restore a maximized start there); one that answers the frame extents request late moves
    // the unmapped window from that geometry as it answers (openbox brings its frame inside the
    // screen and grows it to its least size), and the program takes that geometry, told as the
    // window's, for the one it placed the window at, for good where the manager ends before it
    // handles the placement (one replaced then). Qt's default would be the screen's corner, at
    // less than the window's least size.
    const std::optional<QRect> saved = savedFrame();
    if (!onWayland()) {
        if (saved)
            window->setGeometry(*saved);
        else if (QScreen* screen = QGuiApplication::primaryScreen())
            window->setGeometry(centredFrame(openingArea(screen), x11FrameRoom));
    }
    // The platform window first, so that its decoration is known where the platform
    // knows it before the window is shown.
    makePlatformWindow(window);
    window->windowHandle()->installEventFilter(this);
    // On X11 the window manager is asked for the frame it will draw, so that the window is
    // placed with its whole frame inside the screen before it maps. A manager that does not
    // answer in time (or offers no answer) has the window placed again once it has framed it.
    // The answer is the frame of a window in no state (the window's state is written as it
    // maps): the room of its content is counted with it while maximized too. Without an
    // answer, room is kept for a frame where a manager runs (x11FrameRoom).
    if (!onWayland() && PlimFrameExtents::isSupported()) {
        m_managed = PlimFrameExtents::isManaged(window->windowHandle());
        if (const auto extents = PlimFrameExtents::request(window->windowHandle())) {
            m_normalDecoration = *extents;
        } else {
            m_placeWhenFramed = true;
            m_frameUnknown = m_managed;
            m_placedWithFrameRoom = m_managed;
        }
    }
    const QMargins decoration = decorationOf(window);
    // Moved to another screen, or its screen's area changed: the columns and the frame follow.
    connect(window->windowHandle(), &QWindow::screenChanged, this, &ReadStudioWindowController::fitToScreen);
    watchScreen(window->windowHandle()->screen());
    updateContentRoom();
    // The window is never made smaller than its minimum, which is never more than the room
    // its screen has.
    const QSize minimum(minimumWidth, minimumHeight);
    bool placeOnceShown = false;
    if (const auto frame = saved) {
        // Saved on another screen, or one that has since become smaller: pulled inside. The
        // run that saved it fitted it with the manager's frame: where that frame is not known
        // yet, the saved frame is kept as it is inside the area (room kept for a frame might
        // make it smaller than the user left it), and fitted once framed.
        const QRect area = openingAreaFor(*frame);
        QSize least = minimum.boundedTo(roomIn(area, decoration));
        // A run whose manager answered late placed its window with room kept for a frame
        // (x11FrameRoom), and its least size was bounded by that room: a frame it saved at
        // that least size keeps it, with the room counted as that run counted it, rather than
        // growing to the least size the known frame allows (which frame comes first depends
        // on how soon a busy manager answers).
        const QSize leastWithFrameRoom = minimum.boundedTo(roomIn(area, withFrameRoom(decoration)));
        if (m_managed && !m_frameUnknown && frame->size() != frame->size().expandedTo(least)
            && frame->size() == frame->size().expandedTo(leastWithFrameRoom)) {
            m_placedWithFrameRoom = true;
            least = leastWithFrameRoom;
            updateContentRoom();
        }
        window->setGeometry(fitInside(*frame, area, m_frameUnknown ? QMargins() : decoration, least));
        // A saved frame smaller than the window's least size (a manager may let the user
        // shrink the window past it) grows as the window shows, by its menu bar, installed
        // then, and may reach past the area it was fitted into: placed again once shown,
        // where its frame reaches past its area. A frame at or above the least size is left
        // as the user (or the program, since) made it.
        placeOnceShown = !onWayland() && frame->size() != frame->size().expandedTo(least);
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        window->setGeometry(centredFrame(openingArea(screen), decoration));
    } else {
        window->resize(defaultWidth, defaultHeight);
    }
    // On X11 its normal frame, kept while it is maximized (and followed by noteNormalFrame).
    if (!onWayland())
        m_normalFrame = window->geometry();
    if (maximized)
        window->setWindowState(window->windowState() | Qt::WindowMaximized);
    // Not answered in time: the manager answers later, after the window's state is set, and
    // may move the window while doing so; its placement is asked for once more, after that.
    // Not for a window marked maximized: a configure request that reaches a manager after it
    // mapped the window maximized is a new normal geometry to IceWM and xfwm4, which drop the
    // maximized state for it; the normal frame is put back when the size is given back
    // (restoreNormalFrame) instead.
    if (m_placeWhenFramed && !maximized)
        PlimFrameExtents::configureAgain(window->windowHandle());
    m_placeWhenFramed = m_placeWhenFramed || placeOnceShown;
    m_fitWhenShown = true;
    return window;
}

QRect ReadStudioWindowController::centredFrame(const QRect& area, const QMargins& decoration) const
{
    QRect centred(QPoint(0, 0), QSize(defaultWidth, defaultHeight).boundedTo(roomIn(area, decoration)));
    centred.moveCenter(area.center());
    return fitInside(centred, area, decoration, QSize(minimumWidth, minimumHeight));
}

bool ReadStudioWindowController::eventFilter(QObject* watched, QEvent* event)
{
    // First exposed: on Wayland the compositor has configured the window by now (its state,
    // its decoration). The room and the frame are fitted then, after this event.
    if (event->type() == QEvent::Expose && m_window && watched == m_window->windowHandle() && m_fitWhenShown
        && m_window->windowHandle()->isExposed()) {
        m_fitWhenShown = false;
        QMetaObject::invokeMethod(this, [this] {
            // Framed by now: the manager's frame is what it set or what Qt measures.
            m_frameUnknown = false;
            updateContentRoom();
            fitShownFrame();
            placeFramedWindow();
        }, Qt::QueuedConnection);
    }
    // The server tells a geometry the window's widget is not told of where the widget was put
    // at another since (Qt reports a change to the widget only against the geometry last
    // asked for): the manager's restore come late is taken here too.
    if (event->type() == QEvent::Resize && m_window && watched == m_window->windowHandle()) {
        const QSize size = static_cast<QResizeEvent*>(event)->size();
        if (size != m_window->size() && isLateRestore(size))
            takeLateRestore();
    }
    // Closed (by its user, or by the quit): what the server says of its state is taken while
    // the manager still manages it, for the frame saved as it hides and at the quit.
    if (event->type() == QEvent::Close && watched == m_window && m_window)
        m_sizeStateAtClose = onWayland() ? std::nullopt : PlimFrameExtents::sizeState(m_window->windowHandle());
    if (event->type() == QEvent::Show && watched == m_window && m_window)
        m_sizeStateAtClose.reset();
    // The compositor took or gave back the window's size: the content area's minimum
    // follows (bounded by the window's size while the compositor holds it).
    if (event->type() == QEvent::WindowStateChange && m_window && watched == m_window && m_contentArea)
        m_contentArea->updateGeometry();
    // Given its size back: put at its normal frame, fitted with the frame the manager draws
    // then (a maximized start may have placed it before the frame was known), also where
    // the manager leaves it elsewhere. The geometries the manager gives on the way (fluxbox
    // restores one axis, then the other) are not its normal frame; the manager's own
    // request for the change is handled before the one sent here (queued).
    constexpr Qt::WindowStates held = Qt::WindowMaximized | Qt::WindowFullScreen;
    // Its size taken: geometries noted just before that were the manager's steps there are
    // dropped, and the frame the window had before them is the normal one.
    if (event->type() == QEvent::WindowStateChange && m_window && watched == m_window && m_normalFrame
        && !(static_cast<QWindowStateChangeEvent*>(event)->oldState() & held) && (m_window->windowState() & held))
        dropManagerSteps();
    if (event->type() == QEvent::WindowStateChange && m_window && watched == m_window && m_normalFrame
        && (static_cast<QWindowStateChangeEvent*>(event)->oldState() & held)
        && !(m_window->windowState() & (held | Qt::WindowMinimized))) {
        m_restoring = true;
        m_fitWhenResized = true;
        QMetaObject::invokeMethod(this, &ReadStudioWindowController::restoreNormalFrame, Qt::QueuedConnection);
    }
    // Given its size back and moved or resized since (the manager framed it in no state by
    // then): its normal frame is fitted with the frame the manager draws now.
    if ((event->type() == QEvent::Resize || event->type() == QEvent::Move) && m_window && watched == m_window
        && m_fitWhenResized && !m_restoring && !sizeIsHeld()) {
        m_fitWhenResized = false;
        QMetaObject::invokeMethod(this, &ReadStudioWindowController::fitNormalFrameTwice, Qt::QueuedConnection);
    }
    // Moved or resized. While the manager holds the window's size: the size it holds the
    // window at, should it give the size back at it. In no state at that size after the window
    // was put at its normal frame (and before any geometry was noted since): the manager's own
    // restore, come late, and the window is put at its normal frame again. Else in no state:
    // its normal frame (noteNormalFrame; the move or resize that starts the fit above is the
    // window's own, sent as restoreNormalFrame asks for the normal frame: it is at that frame).
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && m_window && watched == m_window) {
        if (sizeIsHeld()) {
            m_heldSize = m_window->size();
            m_lateRestoresLeft = lateRestoresKept;
            m_framesGiven.clear();
        } else if (isLateRestore(m_window->size())) {
            // The manager's own restore, come after the window was put at its normal frame.
            takeLateRestore();
        } else {
            noteNormalFrame();
        }
    }
    // The window's layout is about to be done again (its menu bar, installed as it first
    // shows, among the reasons): the content's room takes the menu bar's height first.
    if (event->type() == QEvent::LayoutRequest && m_window && watched == m_window)
        updateContentRoom();
    // A window made wider by a larger minimum (both drawers open beside the columns) grows
    // to the right: moved back left as far as it needs and its screen allows.
    // The event's type first: the window is also watched while its base classes are being
    // destroyed, and `m_window` may not be looked at then.
    if (event->type() == QEvent::Resize && watched == m_window && m_window->isVisible()
        && !sizeIsHeld()) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        if (resize->size().width() > resize->oldSize().width() && resize->size().width() <= m_window->minimumWidth()) {
            const QRect frame = m_window->frameGeometry();
            const QRect area = openingAreaFor(frame);
            const int overflow = frame.right() - area.right();
            const int room = frame.left() - area.left();
            if (overflow > 0 && room > 0)
                m_window->move(m_window->pos() - QPoint(std::min(overflow, room), 0));
        }
    }
    return QObject::eventFilter(watched, event);
}

void ReadStudioWindowController::watchScreen(QScreen* screen)
{
    if (screen == m_watchedScreen)
        return;
    if (m_watchedScreen)
        disconnect(m_watchedScreen, &QScreen::availableGeometryChanged, this, &ReadStudioWindowController::fitToScreen);
    m_watchedScreen = screen;
    if (screen)
        connect(screen, &QScreen::availableGeometryChanged, this, &ReadStudioWindowController::fitToScreen);
}

void ReadStudioWindowController::fitToScreen()
{
    if (!m_window || !m_root || !m_window->windowHandle())
        return;
    QScreen* screen = m_window->windowHandle()->screen();
    watchScreen(screen);
    // The view first: its columns fold or come back for the new room, and with them the
    // window's minimum, taken at once so that the frame below may go down to it.
    updateContentRoom();
    m_root->fitToScreen();
    if (QLayout* layout = m_window->layout())
        layout->activate();
    // On Wayland the compositor configures the window for its output's new size (a tile) in
    // the same batch as the output's change, and Qt takes that size at the event loop's next
    // turns: the frame is fitted after them, to the size the compositor gave.
    if (onWayland())
        QMetaObject::invokeMethod(this, &ReadStudioWindowController::fitFrameToScreen, Qt::QueuedConnection);
    else
        fitFrameToScreen();
}

void ReadStudioWindowController::fitFrameToScreen()
{
    if (!m_window || !m_window->windowHandle())
        return;
    const QScreen* screen = m_window->windowHandle()->screen();
    // Not while the compositor holds the window's size.
    if (!screen || !m_window->isVisible() || sizeIsHeld())
        return;
    // A window larger than the screen's area (it came from a larger screen, or the area
    // shrank) is brought inside, as far as its minimum allows; one that fits stays where
    // the user put it, even partly past an edge.
    const QRect area = screen->availableGeometry();
    const QRect frame = m_window->frameGeometry();
    if (frame.width() <= area.width() && frame.height() <= area.height())
        return;
    QRect fitted = fittedFrame(m_window->geometry(), m_window->minimumSize(), area, decorationOf(m_window));
    // On Wayland the window's size is the one the compositor configured last (or one the
    // window chose below it): the window only gives up room, never asks past that size.
    if (onWayland())
        fitted.setSize(fitted.size().boundedTo(m_window->size()));
    m_window->setGeometry(fitted);
}

void ReadStudioWindowController::setSkipsTaskbar(bool skip)
{
    const bool changed = m_skipTaskbar != skip;
    m_skipTaskbar = skip;
    if (changed && m_window && m_window->windowHandle())
        PlimTaskbarPresence::setSkipTaskbar(m_window->windowHandle(), skip);
}

void ReadStudioWindowController::showWindow()
{
    ReadStudioWindow* window = ensureWindow();
    const bool shown = window->isVisible();
    // The manager the window's map request goes to, read before it is sent (one that ends at
    // the request may be gone before the show returns).
    const auto manager = onWayland() ? std::nullopt : PlimFrameExtents::manager(window->windowHandle());
    // The window manager forgets a window's state when it is hidden: written again before
    // every showing (before the window is mapped, so it never flashes into the taskbar).
    if (!window->isVisible() && (m_skipTaskbar || window->windowHandle())) {
        window->winId();
        PlimTaskbarPresence::setSkipTaskbar(window->windowHandle(), m_skipTaskbar);
    }
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    if (window->isMaximized())
        window->showMaximized();
    else
        window->show();
    if (!onWayland()) {
        // Shown already, as Qt has it, yet not on the screen: its map request was lost (the
        // manager it went to lost it, or ended before it handled it): asked again.
        if (shown && !window->isMinimized() && PlimFrameExtents::isWithdrawn(window->windowHandle()))
            PlimFrameExtents::mapAgain(window->windowHandle());
        watchMapping(manager);
    }
    window->raise();
    window->activateWindow();
}

void ReadStudioWindowController::watchMapping(const std::optional<PlimFrameExtents::Manager>& manager)
{
    if (!m_window || !m_window->windowHandle() || !m_window->isVisible())
        return;
    m_mappingManager = manager;
    if (!m_mappingWatch) {
        m_mappingWatch = new QTimer(this);
        m_mappingWatch->setInterval(mappingCheckMs);
        connect(m_mappingWatch, &QTimer::timeout, this, &ReadStudioWindowController::checkMapping);
    }
    m_mappingWatch->start();
}

void ReadStudioWindowController::checkMapping()
{
    QWindow* handle = m_window ? m_window->windowHandle() : nullptr;
    // Mapped (or left unmapped by a manager that keeps it so: iconified), hidden or minimized
    // since: nothing more to watch.
    if (!handle || !m_window->isVisible() || m_window->isMinimized() || !PlimFrameExtents::isWithdrawn(handle)) {
        m_mappingWatch->stop();
        return;
    }
    // The manager the request went to may only be busy: asked again only once it has ended
    // or another has taken its place (where none runs now, the server maps the window at once).
    const auto manager = PlimFrameExtents::manager(handle);
    if (manager == m_mappingManager)
        return;
    m_mappingManager = manager;
    PlimFrameExtents::mapAgain(handle);
}
