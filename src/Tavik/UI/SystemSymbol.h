#pragma once

#include <QIcon>
#include <QString>

namespace tavik {

// Symbol images by their symbol name: the desktop theme's icon when it has one, else a small
// drawing of our own, so that every named symbol shows something.
class SystemSymbol {
public:
    SystemSymbol() = delete;

    static QIcon icon(const QString& name);
    // The freedesktop theme name tried first; empty for a symbol without one.
    static QString themeName(const QString& name);
};

} // namespace tavik
