#pragma once

#include <QAction>

#include <functional>

namespace tavik {

// "Tavik에 관하여": opens the about window (or brings it forward) and activates the application.
class AboutMenuItem : public QAction {
    Q_OBJECT

public:
    static constexpr const char* windowID = "about";

    explicit AboutMenuItem(std::function<void(const QString&)> openWindow, QObject* parent = nullptr);
};

} // namespace tavik
