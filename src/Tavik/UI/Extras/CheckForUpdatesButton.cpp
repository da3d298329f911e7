#include "Tavik/UI/Extras/CheckForUpdatesButton.h"

#include "Tavik/App/Extras/CheckForUpdatesViewModel.h"
#include "Tavik/App/Extras/Updater.h"

#include <QCoreApplication>

namespace tavik {

CheckForUpdatesButton::CheckForUpdatesButton(CheckForUpdatesViewModel& model, QObject* parent)
    : QAction(QCoreApplication::translate("Tavik", "업데이트 확인…"), parent), m_model(model)
{
    setMenuRole(QAction::NoRole);
    connect(this, &QAction::triggered, this, [this] { m_model.updater().checkForUpdates(); });
    connect(&m_model, &CheckForUpdatesViewModel::canCheckForUpdatesChanged, this,
            &CheckForUpdatesButton::follow);
    follow(m_model.canCheckForUpdates());
}

void CheckForUpdatesButton::follow(bool canCheck)
{
    setEnabled(canCheck);
    const QString reason = canCheck ? QString() : m_model.updater().unavailableReason();
    setStatusTip(reason);
    setToolTip(reason.isEmpty() ? text() : reason);
}

} // namespace tavik
