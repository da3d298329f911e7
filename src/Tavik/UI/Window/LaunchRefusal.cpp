#include "Tavik/UI/Window/LaunchRefusal.h"

namespace tavik {

LaunchRefusal::LaunchRefusal(const QString& sentence)
    : m_dialog(QMessageBox::Warning, QStringLiteral("Tavik"), sentence, QMessageBox::Ok)
{
    m_dialog.setTextFormat(Qt::PlainText);
}

} // namespace tavik
