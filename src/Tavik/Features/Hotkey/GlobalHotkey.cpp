/*
 * Holds one system-wide key combination by grabbing it on the X root window over a connection
 * separate from Qt's. registerCombo opens that connection when needed, translates the key and
 * modifiers, and places the grabs; a socket notifier then leads to readEvents, which filters
 * presses and queues onPress. Failures leave their reason in m_lastFailure, and those found after
 * connecting also go through fail, which releases everything. Replacing a combination reuses the
 * open connection.
 */
#include "Tavik/Features/Hotkey/GlobalHotkey.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <array>
#include <cstdlib>

namespace tavik {

namespace {

// The lock-like modifiers a user may have on; a grab must hold with any of them.
constexpr std::array<std::uint16_t, 4> lockVariants{0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                                    XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

bool isWaylandSession()
{
    // The session variable is asked first because under XWayland Qt can run on its xcb platform,
    // whose name would not reveal the Wayland session.
    if (qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland")) {
        return true;
    }
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// xcb hands out events, errors and keycode lists allocated with malloc, so they must go back
// through free, not delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

} // namespace

GlobalHotkey::GlobalHotkey(std::optional<QString> displayName, QObject* parent)
    : QObject(parent), m_displayName(std::move(displayName))
{}

GlobalHotkey::~GlobalHotkey()
{
    unregister();
}

std::optional<std::uint32_t> GlobalHotkey::keysym(std::uint32_t keyCode)
{
    // Mac virtual key codes of the ANSI layout → X keysyms (Latin-1 keysyms equal their characters).
    static constexpr std::array<char, 48> letters{
        'a', 's', 'd', 'f', 'h', 'g', 'z', 'x',  'c', 'v', 0,    'b', 'q', 'w', 'e', 'r',
        'y', 't', '1', '2', '3', '4', '6', '5',  '=', '9', '7',  '-', '8', '0', ']', 'o',
        'u', '[', 'i', 'p', 0,   'l', 'j', '\'', 'k', ';', '\\', ',', '/', 'n', 'm', '.'};
    switch (keyCode) {
    case Combo::spaceKeyCode:
        return 0x20;
    case 36:
        return 0xff0d; // Return
    case 48:
        return 0xff09; // Tab
    case 53:
        return 0xff1b; // Escape
    default:
        break;
    }
    // The key code is the index into the table: 11 gives 'b', keysym 0x62. A zero marks a code
    // with no character here, such as 10, and ends in nullopt like a code past the end.
    if (keyCode < letters.size() && letters[keyCode] != 0) {
        return std::uint32_t(static_cast<unsigned char>(letters[keyCode]));
    }
    return std::nullopt;
}

std::uint16_t GlobalHotkey::xModifiers(std::uint32_t modifiers)
{
    // Bits are combined, so Command with Option gives Control, Shift and Mod1: 4 | 1 | 8 = 13.
    std::uint16_t mask = 0;
    // Command is Ctrl+Shift on this platform, so plain Ctrl chords stay with the shell.
    if (modifiers & Combo::commandKey) {
        mask |= XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
    }
    if (modifiers & Combo::shiftKey) {
        mask |= XCB_MOD_MASK_SHIFT;
    }
    if (modifiers & Combo::optionKey) {
        mask |= XCB_MOD_MASK_1;
    }
    if (modifiers & Combo::controlKey) {
        mask |= XCB_MOD_MASK_CONTROL;
    }
    return mask;
}

QString GlobalHotkey::failureText(Failure failure)
{
    switch (failure) {
    case Failure::noDisplay:
        return QCoreApplication::translate("Tavik", "X 디스플레이가 없어 전역 단축키를 쓸 수 없습니다.");
    case Failure::wayland:
        return QCoreApplication::translate("Tavik", "Wayland 세션에서는 전역 단축키를 쓸 수 없습니다.");
    case Failure::connectionFailed:
        return QCoreApplication::translate("Tavik",
                                           "X 디스플레이에 연결하지 못해 전역 단축키를 쓸 수 없습니다.");
    case Failure::unknownKey:
        return QCoreApplication::translate("Tavik", "이 키는 전역 단축키로 쓸 수 없습니다.");
    case Failure::taken:
        return QCoreApplication::translate("Tavik", "다른 앱이 이미 이 전역 단축키를 쓰고 있습니다.");
    }
    return {};
}

bool GlobalHotkey::fail(Failure failure)
{
    // Releases any grabs that did succeed and closes the connection, so the next registerCombo
    // opens a new one.
    unregister();
    m_lastFailure = failure;
    return false;
}

bool GlobalHotkey::openConnection()
{
    const QString display = m_displayName ? *m_displayName : qEnvironmentVariable("DISPLAY");
    // A display named by the caller skips the Wayland test; only the display taken from the
    // environment is subject to it.
    if (!m_displayName && isWaylandSession()) {
        m_lastFailure = Failure::wayland;
        return false;
    }
    if (display.isEmpty()) {
        m_lastFailure = Failure::noDisplay;
        return false;
    }
    int screenNumber = 0;
    m_connection = xcb_connect(display.toLocal8Bit().constData(), &screenNumber);
    // xcb_connect does not return null on failure but a connection in an error state, which still
    // has to be disconnected; closeConnection does that.
    if (xcb_connection_has_error(m_connection)) {
        closeConnection();
        m_lastFailure = Failure::connectionFailed;
        return false;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    // The display text may name a screen: ":0.1" sets screenNumber to 1, so one step reaches its
    // root. If the server has fewer screens, rem falls to 0 and the connection counts as failed.
    for (int i = 0; i < screenNumber && it.rem > 0; ++i) {
        xcb_screen_next(&it);
    }
    if (it.rem == 0) {
        closeConnection();
        m_lastFailure = Failure::connectionFailed;
        return false;
    }
    m_root = it.data->root;
    m_notifier =
        std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &GlobalHotkey::readEvents);
    return true;
}

void GlobalHotkey::closeConnection()
{
    // The notifier goes first, since it watches the descriptor that xcb_disconnect closes.
    m_notifier.reset();
    if (m_connection) {
        xcb_disconnect(m_connection);
        m_connection = nullptr;
    }
    m_root = 0;
}

bool GlobalHotkey::registerCombo(Combo combo)
{
    // The earlier grab goes first; the connection stays, so that a server which resets when its
    // last client leaves is not made to reset by the swap.
    ungrab();
    m_lastFailure.reset();
    m_repeats = {};
    if (!m_connection && !openConnection()) {
        return false;
    }
    const auto sym = keysym(combo.keyCode);
    if (!sym) {
        return fail(Failure::unknownKey);
    }
    std::unique_ptr<xcb_key_symbols_t, void (*)(xcb_key_symbols_t*)> symbols(
        xcb_key_symbols_alloc(m_connection), xcb_key_symbols_free);
    std::unique_ptr<xcb_keycode_t, FreeDeleter> codes(
        symbols ? xcb_key_symbols_get_keycode(symbols.get(), *sym) : nullptr);
    // The list ends with XCB_NO_SYMBOL, so finding it in first place means no key of the current
    // keyboard map produces the symbol. Otherwise the first matching keycode is used.
    if (!codes || codes.get()[0] == XCB_NO_SYMBOL) {
        return fail(Failure::unknownKey);
    }
    m_keycode = codes.get()[0];
    m_modifiers = xModifiers(combo.modifiers);
    bool taken = false;
    // X matches a grab against the exact modifier state, so each lock combination needs its own.
    // For Control and Shift (5) the masks are 5, 7, 21 and 23.
    for (const std::uint16_t variant : lockVariants) {
        const xcb_void_cookie_t cookie =
            xcb_grab_key_checked(m_connection, 1, m_root, m_modifiers | variant, m_keycode,
                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        // Waits for the server's verdict on this grab; an error comes back here instead of
        // arriving later as an event.
        if (std::unique_ptr<xcb_generic_error_t, FreeDeleter> error{
                xcb_request_check(m_connection, cookie)}) {
            taken = true;
        }
    }
    // Set before the failure check, because fail reaches ungrab, which does nothing unless this is
    // true. When only some variants were refused, the others are released that way.
    m_grabbed = true;
    if (taken) {
        return fail(Failure::taken);
    }
    return true;
}

void GlobalHotkey::ungrab()
{
    if (m_connection && m_grabbed) {
        for (const std::uint16_t variant : lockVariants) {
            xcb_ungrab_key(m_connection, m_keycode, m_root, m_modifiers | variant);
        }
        // xcb only buffers the ungrab requests; without the flush they could sit unsent while the
        // connection stays open.
        xcb_flush(m_connection);
    }
    m_grabbed = false;
}

void GlobalHotkey::unregister()
{
    ungrab();
    closeConnection();
}

void GlobalHotkey::readEvents()
{
    if (!m_connection) {
        return;
    }
    // One notification can cover several events, so the queue is drained until nothing is left.
    while (std::unique_ptr<xcb_generic_event_t, FreeDeleter> event{xcb_poll_for_event(m_connection)}) {
        // The top bit marks events sent by another client with SendEvent; clearing it leaves the
        // plain event type.
        const std::uint8_t type = event->response_type & ~0x80;
        if (type == XCB_KEY_RELEASE) {
            // X reports a held key as repeated release and press pairs, so m_repeats is given the
            // release times as well. A press it turns down below triggers no action.
            m_repeats.release(reinterpret_cast<const xcb_key_release_event_t*>(event.get())->time);
            continue;
        }
        if (type != XCB_KEY_PRESS) {
            continue;
        }
        const xcb_timestamp_t time = reinterpret_cast<const xcb_key_press_event_t*>(event.get())->time;
        if (!m_repeats.press(time)) {
            continue;
        }
        // The action runs on a later turn, never inside the event delivery; a released hot key drops it.
        QMetaObject::invokeMethod(
            this,
            [self = QPointer<GlobalHotkey>(this), time] {
                if (self && self->onPress) {
                    // Stored just before the call, so that during onPress it holds the time of the
                    // press being handled.
                    self->m_pressTime = time;
                    self->onPress();
                }
            },
            Qt::QueuedConnection);
    }
    // xcb_poll_for_event returns null both for an empty queue and for a broken connection; this
    // check tells them apart.
    if (xcb_connection_has_error(m_connection)) {
        // The X server went away: nothing more will arrive.
        m_grabbed = false;
        closeConnection();
    }
}

} // namespace tavik
