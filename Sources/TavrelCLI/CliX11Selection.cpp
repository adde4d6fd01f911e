#include "CliX11Selection.h"

#include <QByteArray>

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace CliX11Selection {

namespace {

using Clock = std::chrono::steady_clock;

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_screen_t* screenOf(xcb_connection_t* connection, int number)
{
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; screens.rem > 0; ++i, xcb_screen_next(&screens)) {
        if (i == number) {
            return screens.data;
        }
    }
    return nullptr;
}

// The first event `wanted` accepts (others are dropped); nothing when `deadline` passes
// first or the connection breaks.
template <typename Wanted>
Reply<xcb_generic_event_t> waitForEvent(xcb_connection_t* connection, Clock::time_point deadline, Wanted wanted)
{
    for (;;) {
        while (Reply<xcb_generic_event_t> event { xcb_poll_for_event(connection) }) {
            if (wanted(*event)) {
                return event;
            }
        }
        if (xcb_connection_has_error(connection)) {
            return nullptr;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            return nullptr;
        }
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        pollfd socket { xcb_get_file_descriptor(connection), POLLIN, 0 };
        ::poll(&socket, 1, static_cast<int>(remaining));
    }
}

struct Session {
    xcb_connection_t* connection;
    xcb_window_t window;
    xcb_atom_t property;
    xcb_atom_t incremental;
    qint64 maxBytes;
    Clock::time_point deadline;
    std::chrono::milliseconds timeout;

    // Reads the property, at most `room` bytes of it and one more (so that a longer value
    // shows; with no room, only its size), and deletes it.
    Reply<xcb_get_property_reply_t> takeProperty(qint64 room) const
    {
        const auto units = room > 0 ? static_cast<uint32_t>(room / 4 + 1) : 0U;
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, units), nullptr));
        xcb_delete_property(connection, window, property);
        xcb_flush(connection);
        return reply;
    }

    // The converted text the owner left in the property: in one piece, or in increments,
    // each announced by a new value of the property once the last one has been deleted.
    std::expected<QByteArray, Failure> readProperty() const
    {
        const Reply<xcb_get_property_reply_t> first = takeProperty(maxBytes);
        if (!first) {
            return std::unexpected(Failure::unreadable);
        }
        const int length = xcb_get_property_value_length(first.get());
        if (first->type != incremental) {
            if (first->bytes_after > 0 || length > maxBytes) {
                return std::unexpected(Failure::tooLarge);
            }
            return QByteArray(static_cast<const char*>(xcb_get_property_value(first.get())), length);
        }
        // The size the owner announces is a lower bound of what follows. Too much is still
        // taken to its end, only not kept: an owner left in the middle of a transfer may
        // serve no one else, or end when it writes to the window that has gone. Each of
        // those increments may take `timeout`, all of them together a dozen times that.
        bool tooLarge = false;
        if (first->format == 32 && length >= 4) {
            quint32 announced = 0;
            std::memcpy(&announced, xcb_get_property_value(first.get()), sizeof announced);
            tooLarge = announced > maxBytes;
        }
        QByteArray text;
        const Clock::time_point drainLimit = deadline + 11 * timeout;
        for (;;) {
            const Clock::time_point wait = tooLarge ? std::min(Clock::now() + timeout, drainLimit) : deadline;
            const Reply<xcb_generic_event_t> event = waitForEvent(connection, wait, [this](const xcb_generic_event_t& e) {
                if ((e.response_type & 0x7f) != XCB_PROPERTY_NOTIFY) {
                    return false;
                }
                const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(e);
                return notify.window == window && notify.atom == property && notify.state == XCB_PROPERTY_NEW_VALUE;
            });
            if (!event) {
                if (tooLarge && !xcb_connection_has_error(connection)) {
                    return std::unexpected(Failure::tooLarge);
                }
                return std::unexpected(xcb_connection_has_error(connection) ? Failure::unreadable : Failure::noAnswer);
            }
            const Reply<xcb_get_property_reply_t> piece = takeProperty(tooLarge ? 0 : maxBytes - text.size());
            if (!piece) {
                return std::unexpected(Failure::unreadable);
            }
            const int pieceLength = xcb_get_property_value_length(piece.get());
            if (pieceLength == 0 && piece->bytes_after == 0) {
                // An empty increment ends the transfer.
                return tooLarge ? std::expected<QByteArray, Failure>(std::unexpected(Failure::tooLarge)) : text;
            }
            if (!tooLarge && (piece->bytes_after > 0 || text.size() + pieceLength > maxBytes)) {
                tooLarge = true;
                text.clear();
                text.squeeze();
            }
            if (!tooLarge) {
                text.append(static_cast<const char*>(xcb_get_property_value(piece.get())), pieceLength);
            }
        }
    }
};

} // namespace

std::expected<QString, Failure> readClipboardText(const PlimDisplayReach::X11Connection& connection, qint64 maxBytes,
                                                  std::chrono::milliseconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    xcb_connection_t* const c = connection.get();
    if (xcb_connection_has_error(c)) {
        return std::unexpected(Failure::unreadable);
    }
    const xcb_screen_t* screen = screenOf(c, connection.screenNumber());
    const xcb_atom_t clipboard = internAtom(c, "CLIPBOARD");
    if (screen == nullptr || clipboard == XCB_ATOM_NONE) {
        return std::unexpected(Failure::unreadable);
    }
    const Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr));
    if (!owner) {
        return std::unexpected(Failure::unreadable);
    }
    if (owner->owner == XCB_WINDOW_NONE) {
        return QString(); // nothing copied
    }

    // An unmapped window of the tool's own receives the text in one of its properties.
    Session session { c, xcb_generate_id(c), internAtom(c, "TAVREL_CLIPBOARD"), internAtom(c, "INCR"), maxBytes, deadline, timeout };
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, session.window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, XCB_CW_EVENT_MASK, &events);

    const xcb_atom_t utf8 = internAtom(c, "UTF8_STRING");
    const xcb_atom_t mimeUtf8 = internAtom(c, "text/plain;charset=utf-8");
    for (const xcb_atom_t target : { utf8, mimeUtf8, xcb_atom_t(XCB_ATOM_STRING) }) {
        if (target == XCB_ATOM_NONE) {
            continue;
        }
        xcb_convert_selection(c, session.window, clipboard, target, session.property, XCB_CURRENT_TIME);
        xcb_flush(c);
        const Reply<xcb_generic_event_t> event = waitForEvent(c, deadline, [&](const xcb_generic_event_t& e) {
            return (e.response_type & 0x7f) == XCB_SELECTION_NOTIFY
                && reinterpret_cast<const xcb_selection_notify_event_t&>(e).requestor == session.window;
        });
        if (!event) {
            return std::unexpected(xcb_connection_has_error(c) ? Failure::unreadable : Failure::noAnswer);
        }
        if (reinterpret_cast<const xcb_selection_notify_event_t&>(*event).property == XCB_ATOM_NONE) {
            continue; // not offered as this type
        }
        const std::expected<QByteArray, Failure> bytes = session.readProperty();
        if (!bytes) {
            return std::unexpected(bytes.error());
        }
        return target == XCB_ATOM_STRING ? QString::fromLatin1(*bytes) : QString::fromUtf8(*bytes);
    }
    return QString(); // held, but not as text
}

} // namespace CliX11Selection
