#pragma once

#include <QCoreApplication>
#include <QString>

namespace tavik {

// A Korean interface text through the application's translation context; the text is its own key.
inline QString localized(const char* text)
{
    return QCoreApplication::translate("Tavik", text);
}

} // namespace tavik
