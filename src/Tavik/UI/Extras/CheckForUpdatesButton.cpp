#include "Tavik/UI/Extras/CheckForUpdatesButton.h"

#include "Tavik/App/Extras/CheckForUpdatesViewModel.h"
#include "Tavik/App/Extras/Updater.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMainWindow>
#include <QMessageBox>

namespace tavik {

namespace {

// The window the answer belongs to: the active one, else the main window (a desktop without a
// window manager activates none).
QWidget* answerParent()
{
    if (QWidget* active = QApplication::activeWindow())
        return active;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(widget) && widget->isVisible())
            return widget;
    return nullptr;
}

} // namespace

CheckForUpdatesButton::CheckForUpdatesButton(CheckForUpdatesViewModel& model, QObject* parent)
    : QAction(QCoreApplication::translate("Tavik", "업데이트 확인…"), parent), m_model(model)
{
    setMenuRole(QAction::NoRole);
    connect(this, &QAction::triggered, this, &CheckForUpdatesButton::choose);
    connect(&m_model, &CheckForUpdatesViewModel::canCheckForUpdatesChanged, this,
            &CheckForUpdatesButton::follow);
    follow(m_model.canCheckForUpdates());
}

void CheckForUpdatesButton::follow(bool canCheck)
{
    const QString reason = canCheck ? QString() : m_model.updater().unavailableReason();
    setEnabled(canCheck || !reason.isEmpty());
    setStatusTip(reason);
    setToolTip(reason.isEmpty() ? text() : reason);
}

void CheckForUpdatesButton::choose()
{
    if (m_model.canCheckForUpdates()) {
        m_model.updater().checkForUpdates();
        return;
    }
    // The reason of this moment: the checker may have changed its mind since the item followed it.
    const QString reason = m_model.updater().unavailableReason();
    if (!reason.isEmpty())
        showReason(reason);
}

void CheckForUpdatesButton::showReason(const QString& reason)
{
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Tavik"), reason, QMessageBox::Ok,
                                answerParent());
    box->setObjectName(QStringLiteral("updateCheckAnswer"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace tavik
