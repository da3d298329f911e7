#pragma once

#include "Tavik/App/PendingDelete.h"
#include "Tavik/UI/Sheets/SheetBody.h"

#include <functional>

namespace tavik {

// Asks before one row of a file pane is deleted, and says where it goes: the local trash, the
// server's trash folder, or nowhere (a permanent delete, said in bold).
class DeleteConfirmation : public SheetBody {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 440;
    static constexpr const char* remoteTrashFolder = ".tavik-trash";

    DeleteConfirmation(PendingDelete pending, std::function<void()> onConfirm, std::function<void()> onCancel,
                       QWidget* parent = nullptr);

    const PendingDelete& pending() const { return m_pending; }
    // The sentence under the divider: where the item goes, or the permanent-delete warning.
    static QString destinationText(const PendingDelete& pending);
    static QString confirmLabel(const PendingDelete& pending);

    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* cancelButton() const { return m_cancel; }

private:
    PendingDelete m_pending;
    QPushButton* m_confirm = nullptr;
    QPushButton* m_cancel = nullptr;
};

} // namespace tavik
