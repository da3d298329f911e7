// Entry of the application. Until the main window exists this starts a minimal window that says so.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Tavik");
    QApplication::setApplicationName("Tavik");
    QLabel label(QStringLiteral("Tavik: the main window is not built yet."));
    label.setTextFormat(Qt::PlainText);
    label.resize(480, 120);
    label.show();
    return app.exec();
}
