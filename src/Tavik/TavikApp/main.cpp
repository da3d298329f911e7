// Process entry: everything else is the application's.
#include "Tavik/UI/Window/TavikApp.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Tavik");
    QApplication::setApplicationName("Tavik");
    QApplication::setQuitOnLastWindowClosed(false);
    tavik::TavikApp tavik;
    tavik.openWindow(QStringLiteral("main"));
    return app.exec();
}
