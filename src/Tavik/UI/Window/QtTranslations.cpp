#include "Tavik/UI/Window/QtTranslations.h"

#include "Tavik/Core/SystemLog.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace tavik {

QtTranslations::QtTranslations()
{
    m_loaded =
        m_translator.load(QStringLiteral("qtbase_ko"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (m_loaded)
        QCoreApplication::installTranslator(&m_translator);
    else
        SystemLog::write(QStringLiteral("[Tavik] Qt의 한국어 번역(qtbase_ko)을 찾지 못했다"));
}

} // namespace tavik
