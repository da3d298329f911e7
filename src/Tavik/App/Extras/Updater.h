#pragma once

#include <QObject>
#include <QString>

namespace tavik {

// What the application asks of an update checker: whether a check may start now (observable) and a
// check started by the user, whose progress and outcome the checker reports itself.
class Updater : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool canCheckForUpdates() const = 0;
    virtual void checkForUpdates() = 0;
    // A plain sentence saying why no check can start; empty while one can.
    virtual QString unavailableReason() const = 0;

signals:
    void canCheckForUpdatesChanged(bool canCheck);
};

} // namespace tavik
