/*
 * Remembers for each keycode the server time of its last raw press and uses it to tell a held
 * key's repeats from real presses. The constructor looks for the XInput extension, agrees on a
 * version and selects raw presses on the root window; only when all of this succeeds does it set
 * m_opcode and install the event filter. From then on the filter writes m_pressed and the queries
 * read it. After a failed step m_opcode stays 0 and no key is reported as a repeat.
 */
#include "Tavik/UI/Sheets/KeyDownWatch.h"

#include "Tavik/UI/Sheets/ApplicationWatch.h"
#include "Tavik/UI/Widgets/X11Connection.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <memory>

namespace tavik {

namespace {

constexpr char keyDownWatchName[] = "keyDownWatch";

// XCB allocates replies and errors with malloc and leaves freeing them to the caller.
template <typename T> using ServerReply = std::unique_ptr<T, decltype(&std::free)>;

// Selects raw key presses on the root window, keeping what else this connection selected there (the
// toolkit's own device events): a selection replaces the connection's earlier one for the window.
bool selectRawPresses(xcb_connection_t* connection)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    std::uint32_t mask = XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS;
    ServerReply<xcb_input_xi_get_selected_events_reply_t> selected(
        xcb_input_xi_get_selected_events_reply(connection, xcb_input_xi_get_selected_events(connection, root),
                                               nullptr),
        &std::free);
    if (selected) {
        for (auto masks = xcb_input_xi_get_selected_events_masks_iterator(selected.get()); masks.rem;
             xcb_input_event_mask_next(&masks)) {
            // Selections are held per device, so only the entry for the device named in the
            // request below is merged.
            if (masks.data->deviceid == XCB_INPUT_DEVICE_ALL_MASTER && masks.data->mask_len > 0)
                mask |= *xcb_input_event_mask_mask(masks.data);
        }
    }
    // The protocol wants the mask words directly after the header. The length 1 counts 32-bit
    // words, which is the single bits member.
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } request{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, mask};
    // The checked request waits for the server's verdict, so a refusal is known before the watch
    // claims to work.
    ServerReply<xcb_generic_error_t> error(
        xcb_request_check(connection, xcb_input_xi_select_events_checked(connection, root, 1, &request.head)),
        &std::free);
    return !error;
}

} // namespace

KeyDownWatch& KeyDownWatch::of()
{
    return applicationWatch<KeyDownWatch>(keyDownWatchName, [] { return new KeyDownWatch; });
}

KeyDownWatch::KeyDownWatch()
{
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return;
    // This reply belongs to the connection's cache and must not be freed, hence no ServerReply.
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_input_id);
    if (!extension || !extension->present)
        return;
    // Raw events reach the root window's clients from XInput 2.1 on; 2.2 is what the toolkit asks.
    ServerReply<xcb_input_xi_query_version_reply_t> version(
        xcb_input_xi_query_version_reply(connection, xcb_input_xi_query_version(connection, 2, 2), nullptr),
        &std::free);
    if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 1))
        return;
    if (!selectRawPresses(connection))
        return;
    // Set only after the selection succeeded, because a nonzero opcode is what knowsPresses()
    // reports.
    m_opcode = extension->major_opcode;
    QCoreApplication::instance()->installNativeEventFilter(this);
}

KeyDownWatch::~KeyDownWatch()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

std::optional<KeyDownWatch::Stamp> KeyDownWatch::lastPressOf(quint32 keycode) const
{
    return keycode < m_pressed.size() ? m_pressed[keycode] : std::nullopt;
}

bool KeyDownWatch::isRepeat(const QKeyEvent& key) const
{
    if (!knowsPresses() || key.timestamp() == 0 || key.type() == QEvent::KeyRelease)
        return false;
    const auto pressed = lastPressOf(key.nativeScanCode());
    // A key pressed at 1000 is recorded as 1000, and its own event carries 1000: no repeat. A
    // repeat stamped 1500 still finds 1000 and differs. A key with no recorded press counts as a
    // repeat too.
    return !pressed || *pressed != Stamp(key.timestamp());
}

bool KeyDownWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client, so it is masked off before the type is
    // compared.
    if ((event->response_type & ~0x80) != XCB_GE_GENERIC)
        return false;
    const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
    if (generic->extension != m_opcode || generic->event_type != XCB_INPUT_RAW_KEY_PRESS)
        return false;
    const auto* press = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(event);
    // The keycode arrives as a 32-bit value, so it is checked before it indexes the 256 entries.
    if (press->detail < m_pressed.size())
        m_pressed[press->detail] = press->time;
    // Selected here alone: the toolkit has nothing to do with it.
    return true;
}

} // namespace tavik
