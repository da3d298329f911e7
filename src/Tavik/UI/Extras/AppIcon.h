#pragma once

#include <QIcon>
#include <QPixmap>

namespace tavik {

// The application's icon: a dark rounded square with a rail of three session dots and a shell
// prompt. The same picture ships as io.tavik.Tavik.svg for desktop launchers; here it is drawn, so
// that the window and the about panel need no image loader.
class AppIcon {
public:
    AppIcon() = delete;

    static QPixmap pixmap(int side);
    // The picture at the sizes window managers and panels ask for.
    static QIcon icon();
};

} // namespace tavik
