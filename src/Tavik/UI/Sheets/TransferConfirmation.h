#pragma once

#include "Tavik/App/PendingTransfer.h"
#include "Tavik/UI/Sheets/SheetBody.h"

#include <functional>

namespace tavik {

// Stands between one selected row and the transfer queue when the transfer deserves a look: a
// whole folder (measured while the sheet is open) or a file going to a production site or to a
// path that needs privileged installation.
class TransferConfirmation : public SheetBody {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 420;
    // From this many files on, the scope line takes the site's colour.
    static constexpr int largeFileCount = 501;

    TransferConfirmation(PendingTransfer pending, std::function<void()> onConfirm,
                         std::function<void()> onCancel, QWidget* parent = nullptr);

    const PendingTransfer& pending() const { return m_pending; }
    static QString confirmLabel(const PendingTransfer& pending);
    // An upload whose remote path goes through the privileged installation.
    static bool needsElevationNote(const PendingTransfer& pending);

    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* cancelButton() const { return m_cancel; }
    QLabel* scopeLabel() const { return m_scope; }

private:
    PendingTransfer m_pending;
    QPushButton* m_confirm = nullptr;
    QPushButton* m_cancel = nullptr;
    QLabel* m_scope = nullptr;
};

} // namespace tavik
