#pragma once

#include "Tavik/UI/Widgets/TreeKey.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QKeyEvent;

namespace tavik {

// Takes the navigation keys of one pane before its widgets handle them, while the pane is active:
// it watches every key press of the application, keeps only those typed while the keyboard is in
// the host pane (a search field or a sheet elsewhere keeps its keys), lets every Command chord
// (Ctrl+Shift) reach the menus, and hands each translated key to its owner, consuming it. Every
// other key goes on as usual. Main thread only.
class TreeKeyCatcher : public QObject {
    Q_OBJECT
public:
    explicit TreeKeyCatcher(QWidget* host);
    ~TreeKeyCatcher() override;

    // The owner's handler; may be replaced at any time.
    std::function<void(const TreeKey&)> onKey;

    bool isActive() const { return m_isActive; }
    // Installs the watch when it becomes true and removes it when it becomes false.
    void setActive(bool active);
    bool hasMonitor() const { return m_hasMonitor; }

    void start();
    void stop();

    // The key a press stands for; none for keys the catcher leaves alone.
    static std::optional<TreeKey> translate(const QKeyEvent& event);
    // Command is Ctrl with Shift on this platform.
    static bool holdsCommand(Qt::KeyboardModifiers modifiers);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_host;
    bool m_isActive = false;
    bool m_hasMonitor = false;
};

} // namespace tavik
