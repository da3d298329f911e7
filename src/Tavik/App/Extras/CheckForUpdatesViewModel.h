#pragma once

#include <QMetaObject>
#include <QObject>

namespace tavik {

class Updater;

// Mirrors whether the update checker lets a check start now; false until the checker answers.
class CheckForUpdatesViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)

public:
    // Follows the shared checker.
    explicit CheckForUpdatesViewModel(QObject* parent = nullptr);
    explicit CheckForUpdatesViewModel(Updater& updater, QObject* parent = nullptr);

    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    Updater& updater() const { return *m_updater; }

signals:
    void canCheckForUpdatesChanged(bool canCheck);

private:
    void receive(bool canCheck);

    Updater* m_updater;
    bool m_canCheckForUpdates = false;
};

} // namespace tavik
