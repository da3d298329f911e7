#pragma once

#include <QAction>

namespace tavik {

class CheckForUpdatesViewModel;

// The menu item "업데이트 확인…": asks the checker for a check, disabled while none may start. The
// model's reason, when no check can start, is the item's tip.
class CheckForUpdatesButton : public QAction {
    Q_OBJECT

public:
    explicit CheckForUpdatesButton(CheckForUpdatesViewModel& model, QObject* parent = nullptr);

private:
    void follow(bool canCheck);

    CheckForUpdatesViewModel& m_model;
};

} // namespace tavik
