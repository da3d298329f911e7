// Process entry: everything else is the application's.
#include "Tavik/App/BackslashGlyph.h"
#include "Tavik/App/InstanceLock.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Core/Threads/QueuedEvents.h"
#include "Tavik/UI/Snapshot/WindowSnapshot.h"
#include "Tavik/UI/Window/LaunchRefusal.h"
#include "Tavik/UI/Window/TavikApp.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>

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
    // A screenshot run is no launch of the window: it would write the same files as the running
    // one and capture nothing of its own, so it says why it did nothing and fails instead.
    const bool screenshot = tavik::WindowSnapshot::outputDirectory().has_value();
    auto options = tavik::InstanceLock::launchOptions();
    options.knock = !screenshot;
    QString unanswered;
    auto instance = tavik::InstanceLock::acquire(QFileInfo(tavik::SiteStore::defaultFileURL()).path(),
                                                 options, &unanswered);
    if (!instance && screenshot) {
        const QString sentence = tavik::WindowSnapshot::alreadyRunningSentence();
        std::fprintf(stderr, "%s\n", sentence.toLocal8Bit().constData());
        return 1;
    }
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
