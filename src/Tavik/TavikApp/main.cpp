// Entry of the application. Until the main window exists this loads the catalogue and the memos
// from the application data folder and shows a minimal window that says what it found.
#include "Tavik/Core/MemoStore.h"
#include "Tavik/Core/SecretServiceVault.h"
#include "Tavik/Core/SiteStore.h"

#include <QApplication>
#include <QLabel>
#include <QTextStream>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Tavik");
    QApplication::setApplicationName("Tavik");

    tavik::SiteStore store(std::make_shared<tavik::SecretServiceVault>());
    tavik::MemoStore memos;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &memos, &tavik::MemoStore::flush);

    const QString summary = QStringLiteral("Tavik: loaded the catalogue from %1 (%2 folders, %3 sites).\n"
                                           "The main window is not built yet.")
                                .arg(store.fileURL())
                                .arg(store.folders().size())
                                .arg(store.sites().size());
    QTextStream(stdout) << summary << Qt::endl;

    QLabel label(summary);
    label.setTextFormat(Qt::PlainText);
    label.setMargin(16);
    label.show();
    return app.exec();
}
