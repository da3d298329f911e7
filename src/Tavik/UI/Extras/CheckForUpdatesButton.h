#pragma once

#include <QAction>

namespace tavik {

class CheckForUpdatesViewModel;

// The menu item "업데이트 확인…": asks the checker for a check. While none may start it stays
// choosable as long as the checker can say why, and choosing it then shows that reason; a menu item
// has no visible tip to carry it. Without a reason it is disabled.
class CheckForUpdatesButton : public QAction {
    Q_OBJECT

public:
    explicit CheckForUpdatesButton(CheckForUpdatesViewModel& model, QObject* parent = nullptr);

private:
    void follow(bool canCheck);
    void choose();
    void showReason(const QString& reason);

    CheckForUpdatesViewModel& m_model;
};

} // namespace tavik
