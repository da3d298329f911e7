#include "Tavik/App/Extras/CheckForUpdatesViewModel.h"

#include "Tavik/App/Extras/Updater.h"
#include "Tavik/App/Extras/UpdaterBridge.h"

namespace tavik {

CheckForUpdatesViewModel::CheckForUpdatesViewModel(QObject* parent)
    : CheckForUpdatesViewModel(UpdaterBridge::shared().updater(), parent)
{}

CheckForUpdatesViewModel::CheckForUpdatesViewModel(Updater& updater, QObject* parent)
    : QObject(parent), m_updater(&updater)
{
    // The current value at once, then every change; the connection ends with this model.
    connect(m_updater, &Updater::canCheckForUpdatesChanged, this, &CheckForUpdatesViewModel::receive);
    receive(m_updater->canCheckForUpdates());
}

void CheckForUpdatesViewModel::receive(bool canCheck)
{
    if (canCheck == m_canCheckForUpdates) {
        return;
    }
    m_canCheckForUpdates = canCheck;
    emit canCheckForUpdatesChanged(canCheck);
}

} // namespace tavik
