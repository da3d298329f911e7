#pragma once

#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>

namespace tavik {

class AppState;

// While an import runs off the main thread and takes longer than a moment: how far it has come,
// over the window, with a button that cancels it. Gone when the import ends.
class ImportProgressPanel : public QObject {
    Q_OBJECT

public:
    ImportProgressPanel(AppState& state, QWidget* window);

    // The dialog while an import runs; none otherwise.
    QProgressDialog* dialog() const { return m_dialog; }

private:
    void refresh();

    AppState& m_state;
    QWidget* m_window;
    QPointer<QProgressDialog> m_dialog;
    QPointer<QPushButton> m_cancel;
};

} // namespace tavik
