#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <optional>

class QKeyEvent;
class QWidget;

namespace tavik {

// Keeps keys typed before a question was on screen out of it: they were meant
// for what had the keyboard then (a line typed while the session connected),
// never for an answer. A window manager may hand the question the keyboard
// before the application has drawn it, and keys already typed then reach its
// field, or Return answers it. The question counts as shown once it is first
// drawn: the server stamps that moment, and a key it stamped earlier goes
// nowhere, through whichever of the question's widgets it arrives. Only on X11,
// where keys carry the server's time; elsewhere every key passes.
class StaleKeyGuard : public QObject, public QAbstractNativeEventFilter {
public:
    // Guards `sheet`'s window for as long as the guard, a child of `sheet`,
    // lives.
    explicit StaleKeyGuard(QWidget& sheet);
    ~StaleKeyGuard() override;

    bool eventFilter(QObject* watched, QEvent* event) override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void markShown();
    bool inSheet(QObject* receiver) const;
    bool typedBeforeShown(const QKeyEvent& key) const;

    QPointer<QWidget> m_sheet;
    bool m_marked = false;
    std::uint32_t m_markedWindow = 0;
    std::uint32_t m_markAtom = 0;
    // The server's time when the sheet was first drawn; none until the server
    // said.
    std::optional<std::uint32_t> m_shownAt;
};

} // namespace tavik
