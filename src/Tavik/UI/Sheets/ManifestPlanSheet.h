#pragma once

#include "Tavik/App/PendingManifest.h"
#include "Tavik/UI/Sheets/SheetBody.h"

#include <functional>

namespace tavik {

// Shows what a run of a saved manifest will do (what goes up and where, what is skipped as
// unchanged, what is missing locally) before anything is sent.
class ManifestPlanSheet : public SheetBody {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 520;
    static constexpr int maximumListHeight = 240;

    struct Row {
        QString symbol;
        QString name;
        QString detail;
    };

    ManifestPlanSheet(PendingManifest pending, std::function<void()> onRun, std::function<void()> onCancel,
                      QWidget* parent = nullptr);

    const PendingManifest& pending() const { return m_pending; }
    // The list's rows: first what is sent, then what is skipped, then what is missing.
    static QList<Row> rows(const ManifestRunner::Plan& plan);

    QPushButton* runButton() const { return m_run; }
    QPushButton* cancelButton() const { return m_cancel; }
    QLabel* summaryLabel() const { return m_summary; }

private:
    PendingManifest m_pending;
    QPushButton* m_run = nullptr;
    QPushButton* m_cancel = nullptr;
    QLabel* m_summary = nullptr;
};

} // namespace tavik
