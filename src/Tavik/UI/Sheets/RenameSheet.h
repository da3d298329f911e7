#pragma once

#include "Tavik/App/PendingRename.h"
#include "Tavik/UI/Sheets/NameSheet.h"

namespace tavik {

// Asks for a new name of a file or folder in a file pane.
class RenameSheet : public NameSheet {
    Q_OBJECT
public:
    RenameSheet(PendingRename pending, std::function<void(const QString&)> onRename,
                std::function<void()> onCancel, QWidget* parent = nullptr);

    const PendingRename& pending() const { return m_pending; }

    // A valid name that also differs from the item's current name (canonically equivalent names
    // are the same name).
    static bool isValidRename(const QString& name, const QString& path);

private:
    PendingRename m_pending;
};

} // namespace tavik
