#pragma once

#include "Tavik/App/PendingNewFolder.h"
#include "Tavik/UI/Sheets/NameSheet.h"

namespace tavik {

// Asks for the name of a new folder in a file pane.
class NewFolderSheet : public NameSheet {
    Q_OBJECT
public:
    NewFolderSheet(PendingNewFolder pending, std::function<void(const QString&)> onCreate,
                   std::function<void()> onCancel, QWidget* parent = nullptr);

    const PendingNewFolder& pending() const { return m_pending; }

private:
    PendingNewFolder m_pending;
};

} // namespace tavik
