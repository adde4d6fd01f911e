/*
 * Holds global hot keys as X11 key grabs on one root window, over a private xcb connection. A
 * registration turns a descriptor into keycodes and modifier bits, grabs them in each lock state
 * and keeps the result in `grabs`; the socket notifier then drives readEvents, which matches a key
 * press against that map and passes the stored identity to the handler. The connection, the key
 * symbol table and the Num Lock bit are shared by these steps and set up in that order by the
 * constructor. If the display can't be reached the connection stays null, and registration is
 * refused.
 */
#include "PlimX11HotkeyBackend.h"

#include "PlimHotkeyKeyTable.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

constexpr xcb_keysym_t XK_Num_Lock = 0xff7f;
constexpr xcb_keysym_t XK_Alt_L = 0xffe9;
constexpr xcb_keysym_t XK_Super_L = 0xffeb;

// The keyboard modifier bits of an event state (the higher bits are mouse buttons).
constexpr std::uint16_t kKeyboardModifierBits = 0xff;

// Keycodes and lock variants are kept as they were when the grab was made. A later keyboard change
// may alter what the lookups return, and ungrab must name the same combinations that were grabbed.
struct Grab {
    PlimHotkeyDescriptor descriptor;
    PlimHotkeyIdentity identity;
    std::vector<xcb_keycode_t> keycodes;
    std::uint16_t modifiers = 0;
    std::vector<std::uint16_t> lockVariants; // the lock states grabbed beside `modifiers`
};

} // namespace

struct PlimX11HotkeyBackend::Private {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_NONE;
    xcb_key_symbols_t* symbols = nullptr;
    QSocketNotifier* notifier = nullptr;
    EventHandler handler;
    std::map<Reference, Grab> grabs;
    Reference nextReference = 1;
    std::uint16_t numLock = 0; // the modifier bit of Num Lock (0: the keyboard has none)

    // False both when the constructor gave up (null) and when a working connection broke later;
    // xcb keeps the error state once it is set, so a lost display doesn't come back.
    bool usable() const { return connection != nullptr && xcb_connection_has_error(connection) == 0; }

    // Several physical keys may carry one keysym, so the result is a list; it is empty when the
    // current keyboard map lacks the keysym.
    std::vector<xcb_keycode_t> keycodesFor(xcb_keysym_t keysym) const
    {
        std::vector<xcb_keycode_t> keycodes;
        xcb_keycode_t* found = xcb_key_symbols_get_keycode(symbols, keysym);
        if (found != nullptr) {
            // xcb hands back an allocated array that ends with XCB_NO_SYMBOL and belongs to the
            // caller.
            for (xcb_keycode_t* code = found; *code != XCB_NO_SYMBOL; ++code) {
                keycodes.push_back(*code);
            }
            std::free(found);
        }
        return keycodes;
    }

    // The modifier bit the display's modifier map assigns to a key, or `fallback`.
    std::uint16_t maskFor(xcb_keysym_t keysym, std::uint16_t fallback) const
    {
        const std::vector<xcb_keycode_t> keycodes = keycodesFor(keysym);
        if (keycodes.empty()) {
            return fallback;
        }
        xcb_get_modifier_mapping_reply_t* reply
            = xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr);
        if (reply == nullptr) {
            return fallback;
        }
        std::uint16_t mask = 0;
        const xcb_keycode_t* map = xcb_get_modifier_mapping_keycodes(reply);
        const int perModifier = reply->keycodes_per_modifier;
        // The map is eight rows of `perModifier` keycodes, and row n stands for bit 1 << n. With 4
        // per row, a key found at index 17 is in row 4, which gives 0x10 (Mod2). The inner break
        // leaves one row only; the `mask == 0` test ends the outer loop.
        for (int modifier = 0; modifier < 8 && mask == 0; ++modifier) {
            for (int i = 0; i < perModifier; ++i) {
                const xcb_keycode_t code = map[modifier * perModifier + i];
                // Zero fills the unused slots of a row and is no key.
                if (code != 0 && std::find(keycodes.begin(), keycodes.end(), code) != keycodes.end()) {
                    mask = std::uint16_t(1u << modifier);
                    break;
                }
            }
        }
        std::free(reply);
        return mask != 0 ? mask : fallback;
    }

    // Every combination of the lock modifiers a grab must cover.
    std::vector<std::uint16_t> lockVariants() const
    {
        // X matches a grab's modifiers exactly, so a grab without the lock bits would stay silent
        // while a lock is on. With Num Lock at 0x10 the variants are 0, 0x02, 0x10 and 0x12;
        // without a Num Lock bit the first two are enough.
        std::vector<std::uint16_t> variants { 0, XCB_MOD_MASK_LOCK };
        if (numLock != 0) {
            variants.push_back(numLock);
            variants.push_back(std::uint16_t(numLock | XCB_MOD_MASK_LOCK));
        }
        return variants;
    }

    void ungrab(const Grab& grab)
    {
        for (const std::uint16_t lock : grab.lockVariants) {
            for (const xcb_keycode_t code : grab.keycodes) {
                xcb_ungrab_key(connection, code, root, std::uint16_t(grab.modifiers | lock));
            }
        }
        // Ungrab requests have no reply to wait for, so without the flush they could sit in xcb's
        // output buffer.
        xcb_flush(connection);
    }
};

PlimX11HotkeyBackend::PlimX11HotkeyBackend(const QByteArray& displayName, QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    int screenNumber = 0;
    d->connection = xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), &screenNumber);
    // xcb_connect returns an object even on failure, and that too has to be released with
    // xcb_disconnect.
    if (xcb_connection_has_error(d->connection) != 0) {
        xcb_disconnect(d->connection);
        d->connection = nullptr;
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(d->connection));
    // Roots can only be reached by stepping through the iterator; `rem` drops to 0 if the display
    // names a screen the server doesn't have.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        xcb_disconnect(d->connection);
        d->connection = nullptr;
        return;
    }
    d->root = screens.data->root;
    d->symbols = xcb_key_symbols_alloc(d->connection);
    // maskFor searches the key symbols, so they must be allocated first. The fallback 0 means that
    // no key carries Num Lock.
    d->numLock = d->maskFor(XK_Num_Lock, 0);
    d->notifier = new QSocketNotifier(xcb_get_file_descriptor(d->connection), QSocketNotifier::Read, this);
    connect(d->notifier, &QSocketNotifier::activated, this, &PlimX11HotkeyBackend::readEvents);
}

PlimX11HotkeyBackend::~PlimX11HotkeyBackend()
{
    d->handler = nullptr;
    if (d->connection == nullptr) {
        return;
    }
    if (d->usable()) {
        for (const auto& [reference, grab] : d->grabs) {
            d->ungrab(grab);
        }
    }
    d->grabs.clear();
    // The notifier goes before xcb_disconnect closes the descriptor it watches, rather than later
    // with the other QObject children.
    delete d->notifier;
    d->notifier = nullptr;
    if (d->symbols != nullptr) {
        xcb_key_symbols_free(d->symbols);
    }
    xcb_disconnect(d->connection); // the server drops any grab left with the connection
}

bool PlimX11HotkeyBackend::isConnected() const
{
    return d->usable();
}

bool PlimX11HotkeyBackend::installEventHandler(EventHandler handler)
{
    // The handler is stored even without a connection; the result only tells whether presses can
    // arrive.
    d->handler = std::move(handler);
    return d->usable();
}

void PlimX11HotkeyBackend::removeEventHandler()
{
    d->handler = nullptr;
}

std::optional<PlimHotkeyBackend::Reference> PlimX11HotkeyBackend::registerHotKey(const PlimHotkeyDescriptor& descriptor,
                                                                                PlimHotkeyIdentity identity)
{
    if (!d->usable()) {
        return std::nullopt;
    }
    const auto keysym = PlimHotkeyKeyTable::keysymForKeyCode(descriptor.keyCode);
    const auto logical = PlimHotkeyKeyTable::modifiersForCarbonMask(descriptor.carbonModifiers);
    if (!keysym || !logical) {
        return std::nullopt;
    }
    for (const auto& [reference, grab] : d->grabs) {
        if (grab.descriptor == descriptor) {
            return std::nullopt; // one grab per combination: a second would share the first
        }
    }
    // Lock variants are computed once here, so the grab requests, a rollback and a later ungrab
    // all use the same list.
    Grab grab { descriptor, identity, d->keycodesFor(*keysym), 0, d->lockVariants() };
    if (grab.keycodes.empty()) {
        return std::nullopt; // the keyboard map has no such key
    }
    if (logical->control) {
        grab.modifiers |= XCB_MOD_MASK_CONTROL;
    }
    if (logical->shift) {
        grab.modifiers |= XCB_MOD_MASK_SHIFT;
    }
    if (logical->alt) {
        // The bit for Alt, like that for Super below, comes from the display's own modifier map;
        // the usual Mod1 and Mod4 serve only when the map gives no answer.
        grab.modifiers |= d->maskFor(XK_Alt_L, XCB_MOD_MASK_1);
    }
    if (logical->super) {
        grab.modifiers |= d->maskFor(XK_Super_L, XCB_MOD_MASK_4);
    }

    // All requests are sent before the first answer is awaited, which avoids a round trip for
    // each. One keycode with four lock variants makes four requests.
    std::vector<xcb_void_cookie_t> cookies;
    for (const std::uint16_t lock : grab.lockVariants) {
        for (const xcb_keycode_t code : grab.keycodes) {
            cookies.push_back(xcb_grab_key_checked(d->connection, 1, d->root, std::uint16_t(grab.modifiers | lock), code,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
    }
    bool refused = false;
    for (const xcb_void_cookie_t cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(d->connection, cookie)) {
            refused = true; // BadAccess: another client holds the combination
            std::free(error);
        }
    }
    // Waiting for the answers may have pulled events off the socket; read them soon.
    QMetaObject::invokeMethod(this, &PlimX11HotkeyBackend::readEvents, Qt::QueuedConnection);
    // One refused variant fails the whole registration, since the hot key would otherwise depend
    // on the state of the locks.
    if (refused || !d->usable()) {
        if (d->usable()) {
            d->ungrab(grab); // releases only the variants this client did get
        }
        return std::nullopt;
    }
    const Reference reference = d->nextReference++;
    d->grabs.emplace(reference, std::move(grab));
    return reference;
}

int PlimX11HotkeyBackend::unregisterHotKey(Reference reference)
{
    const auto found = d->grabs.find(reference);
    if (found == d->grabs.end()) {
        return -1;
    }
    if (d->usable()) {
        d->ungrab(found->second);
    }
    // The entry is dropped even if the connection is gone, as the server has then released the
    // grab itself.
    d->grabs.erase(found);
    return 0;
}

void PlimX11HotkeyBackend::readEvents()
{
    if (d->connection == nullptr) {
        return;
    }
    // Drains the queue, because xcb may already have read several events from the socket, and the
    // notifier wouldn't signal again for those.
    while (xcb_generic_event_t* event = xcb_poll_for_event(d->connection)) {
        // The top bit only marks events made with SendEvent; the remaining bits are the event
        // type.
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_KEY_PRESS) {
            const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
            const std::uint16_t locks = std::uint16_t(XCB_MOD_MASK_LOCK | d->numLock);
            // Ctrl+Shift with Num Lock at 0x10 arrives as 0x15; clearing the lock bits 0x12 leaves
            // 0x05, the value stored in `modifiers`.
            const std::uint16_t state = std::uint16_t(press->state & kKeyboardModifierBits & ~locks);
            std::optional<PlimHotkeyIdentity> identity;
            for (const auto& [reference, grab] : d->grabs) {
                if (grab.modifiers == state
                    && std::find(grab.keycodes.begin(), grab.keycodes.end(), press->detail) != grab.keycodes.end()) {
                    // Copied out so that the handler runs after the loop and may register or
                    // unregister keys without upsetting the iteration.
                    identity = grab.identity;
                    break;
                }
            }
            if (identity && d->handler) {
                d->handler(identity);
            }
        } else if (type == XCB_MAPPING_NOTIFY) {
            // The symbols are refreshed first, because maskFor looks Num Lock up in them.
            xcb_refresh_keyboard_mapping(d->symbols, reinterpret_cast<xcb_mapping_notify_event_t*>(event));
            d->numLock = d->maskFor(XK_Num_Lock, 0);
        }
        std::free(event);
    }
    if (xcb_connection_has_error(d->connection) != 0 && d->notifier != nullptr) {
        // A closed socket keeps reporting itself readable, which would wake the event loop over
        // and over.
        d->notifier->setEnabled(false); // the display went away: nothing more will come
    }
}
