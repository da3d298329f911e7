#pragma once

#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>

#include <chrono>

namespace tavik {

class AppState;

// While an import runs off the main thread and takes longer than a moment: how far it has come,
// over the window, with a button that cancels it. Gone when the import ends.
class ImportProgressPanel : public QObject {
    Q_OBJECT

public:
    // It shows once an import has run for `showAfter` without ending.
    ImportProgressPanel(AppState& state, QWidget* window,
                        std::chrono::milliseconds showAfter = std::chrono::milliseconds(400));

    // The dialog while an import runs; none otherwise.
    QProgressDialog* dialog() const { return m_dialog; }

private:
    void refresh();
    void dismiss();

    AppState& m_state;
    QWidget* m_window;
    std::chrono::milliseconds m_showAfter;
    QPointer<QProgressDialog> m_dialog;
    QPointer<QPushButton> m_cancel;
};

} // namespace tavik
