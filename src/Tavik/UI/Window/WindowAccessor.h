#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

namespace tavik {

// An invisible view that hands the window it is shown in to its closure, one turn of the event loop
// after it enters that window, and only if it is still there.
class WindowAccessor : public QWidget {
    Q_OBJECT

public:
    explicit WindowAccessor(std::function<void(QWidget* window)> configure, QWidget* parent = nullptr);

    // Replaces the closure without calling it.
    void setConfigure(std::function<void(QWidget* window)> configure) { m_configure = std::move(configure); }

    // Modifiers: each attaches an accessor to the view.
    // The view's window becomes the application's main window.
    static void tagsAsMainWindow(QWidget* view);
    // The view's window becomes resizable between the minimum and 4000 × 4000 points. The accessor
    // answered may be given a new setting when the minimum changes.
    static WindowAccessor* resizableSheet(QWidget* view, int minWidth, int minHeight);
    static std::function<void(QWidget* window)> resizableSheetSetting(int minWidth, int minHeight);

protected:
    bool event(QEvent* event) override;

private:
    std::function<void(QWidget* window)> m_configure;
};

} // namespace tavik
