#include "Tavik/UI/Window/ImportProgressPanel.h"

#include "Tavik/App/AppState.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>

#include <algorithm>

namespace tavik {

namespace {

// The bar counts in steps a progress dialog holds (an int), whatever the totals are.
constexpr int barSteps = 1000;

QString text(const char* korean)
{
    return QCoreApplication::translate("Tavik", korean);
}

} // namespace

ImportProgressPanel::ImportProgressPanel(AppState& state, QWidget* window,
                                         std::chrono::milliseconds showAfter)
    : QObject(window), m_state(state), m_window(window), m_showAfter(showAfter)
{
    connect(&state, &AppState::importProgressChanged, this, &ImportProgressPanel::refresh);
    refresh();
}

void ImportProgressPanel::refresh()
{
    const auto& progress = m_state.importProgress();
    if (!progress) {
        dismiss();
        return;
    }
    if (!m_dialog) {
        m_dialog = new QProgressDialog(m_window);
        m_dialog->setObjectName(QStringLiteral("importProgress"));
        m_dialog->setWindowModality(Qt::WindowModal);
        m_dialog->setAutoClose(false);
        m_dialog->setAutoReset(false);
        // Shown only when the import does not end within a moment.
        m_dialog->setMinimumDuration(int(m_showAfter.count()));
        auto* label = new QLabel(m_dialog);
        label->setTextFormat(Qt::PlainText);
        m_dialog->setLabel(label);
        m_cancel = new QPushButton(text("취소"), m_dialog);
        m_cancel->setObjectName(QStringLiteral("cancelImport"));
        m_dialog->setCancelButton(m_cancel);
        m_dialog->setRange(0, barSteps);
        m_dialog->setValue(0);
        connect(m_dialog, &QProgressDialog::canceled, &m_state, &AppState::cancelImport);
    }
    switch (progress->step) {
    case ImportProgress::Step::counting:
        m_dialog->setLabelText(text("목록 파일을 세는 중…"));
        break;
    case ImportProgress::Step::reading:
        m_dialog->setLabelText(text("목록 파일을 읽는 중…"));
        break;
    case ImportProgress::Step::adding:
        m_dialog->setLabelText(text("사이트를 카탈로그에 더하는 중…"));
        break;
    }
    // What is being added is added whole: there is nothing to cancel any more.
    m_cancel->setEnabled(progress->step != ImportProgress::Step::adding);
    const qint64 total = std::max<qint64>(progress->total, 1);
    m_dialog->setValue(int(std::clamp<qint64>(progress->done * barSteps / total, 0, barSteps - 1)));
}

void ImportProgressPanel::dismiss()
{
    if (!m_dialog)
        return;
    // Gone at once, not when its deletion comes round: a question asked next runs a loop of its own,
    // which does not delete it, and the dialog's own timer would show it there, over the question,
    // taking the keyboard. Nor can it cancel an import any more.
    QObject::disconnect(m_dialog, nullptr, &m_state, nullptr);
    m_dialog->cancel();
    m_dialog->hide();
    m_dialog->deleteLater();
    m_dialog = nullptr;
    m_cancel = nullptr;
}

} // namespace tavik
