#pragma once

#include <QObject>
#include <QString>

namespace tavik {

// In-process notifications by name, from any sender to any listener.
class AppNotifications : public QObject {
    Q_OBJECT

public:
    // Asks the main window to open the about window.
    static constexpr const char* shotAbout = "tavikShotAbout";

    static AppNotifications& shared();

    void post(const QString& name) { emit posted(name); }

signals:
    void posted(const QString& name);
};

} // namespace tavik
