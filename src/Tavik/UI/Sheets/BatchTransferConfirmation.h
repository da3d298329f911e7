#pragma once

#include "Tavik/App/BatchTransferMode.h"
#include "Tavik/App/PendingBatchTransfer.h"
#include "Tavik/UI/Sheets/SheetBody.h"

#include <functional>

class QButtonGroup;

namespace tavik {

// Confirms sending several selected rows at once; when a selected folder holds other selected
// rows, lets the user choose between the folders whole and only the chosen rows in recreated
// folders.
class BatchTransferConfirmation : public SheetBody {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 460;

    BatchTransferConfirmation(PendingBatchTransfer pending, std::function<void(BatchTransferMode)> onConfirm,
                              std::function<void()> onCancel,
                              BatchTransferMode mode = BatchTransferMode::selectedOnly, int previewLimit = 8,
                              QWidget* parent = nullptr);

    const PendingBatchTransfer& pending() const { return m_pending; }
    BatchTransferMode mode() const { return m_mode; }
    void setMode(BatchTransferMode mode);
    // The preview's lines: the first names, then the overflow line when there are more.
    QStringList previewLines() const;
    static QString modeExplanation(BatchTransferMode mode);

    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* modeButton(BatchTransferMode mode) const;
    QLabel* explanationLabel() const { return m_explanation; }

private:
    PendingBatchTransfer m_pending;
    BatchTransferMode m_mode;
    int m_previewLimit;
    QPushButton* m_confirm = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_selectedOnly = nullptr;
    QPushButton* m_wholeFolder = nullptr;
    QLabel* m_explanation = nullptr;
};

} // namespace tavik
