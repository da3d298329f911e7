#pragma once

#include "Tavik/UI/Sheets/TypingWatch.h"

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <array>
#include <optional>

class QKeyEvent;

namespace tavik {

// When each key last went down on the keyboard, on the X server's clock. A key held down comes back
// again and again as the server repeats it, each time stamped anew; only a press the keyboard made is
// a key typed then. The server reports those alone through XInput 2's raw events, which this reads
// from the first call of `of` on. One per application; knows nothing off X11 or on a server without
// XInput 2.2.
class KeyDownWatch : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    using Stamp = TypingWatch::Stamp;

    static KeyDownWatch& of();
    ~KeyDownWatch() override;

    // Whether the server tells this application of every press.
    bool knowsPresses() const { return m_opcode != 0; }
    // When the key with this code last went down; none if it has not since the watch began.
    std::optional<Stamp> lastPressOf(quint32 keycode) const;
    // A key press the server made by repeating a held key, not one the keyboard made: the keyboard's
    // own press is stamped with the moment the key went down. False where the watch knows nothing,
    // and for a key another program sent (no time of its own).
    bool isRepeat(const QKeyEvent& key) const;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    KeyDownWatch();

    std::uint8_t m_opcode = 0;
    std::array<std::optional<Stamp>, 256> m_pressed{};
};

} // namespace tavik
