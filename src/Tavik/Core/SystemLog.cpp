#include "Tavik/Core/SystemLog.h"

#include <QDebug>

namespace tavik {

void SystemLog::write(const QString& line)
{
    qWarning().noquote() << line;
}

} // namespace tavik
