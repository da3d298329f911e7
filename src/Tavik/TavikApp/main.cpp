// Process entry: everything else is the application's.
#include "Tavik/App/BackslashGlyph.h"
#include "Tavik/App/InstanceLock.h"
#include "Tavik/Core/QueuedEvents.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/UI/Window/LaunchRefusal.h"
#include "Tavik/UI/Window/TavikApp.h"

#include <QApplication>
#include <QFileInfo>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Tavik");
    QApplication::setApplicationName("Tavik");
    QApplication::setQuitOnLastWindowClosed(false);
    // Tooltips and fields show escaped names too: their backslash is never drawn as the won sign.
    QApplication::setFont(tavik::BackslashGlyph::kept(QApplication::font()));
    // One instance per user: a second launch brings the running window forward and ends here,
    // before it has read or written any of the shared files; when the running one does not answer,
    // it says so. A restart's next instance first waits for the one before it to finish.
    QString unanswered;
    auto instance = tavik::InstanceLock::acquire(QFileInfo(tavik::SiteStore::defaultFileURL()).path(),
                                                 tavik::InstanceLock::launchOptions(), &unanswered);
    if (!instance) {
        if (unanswered.isEmpty())
            return 0;
        tavik::LaunchRefusal refusal(unanswered);
        refusal.exec();
        return 1;
    }
    int status = 0;
    {
        tavik::TavikApp tavik;
        tavik.setInstanceLock(std::move(instance));
        tavik.openWindow(QStringLiteral("main"));
        status = app.exec();
    }
    tavik::dropQueuedEventsBeforeExit();
    return status;
}
