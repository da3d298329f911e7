#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace tavik {

// The application's answers to the desktop: whether to bring the main window back, and whether it
// may quit. The main window installs the real callbacks when it appears; until then they are harmless.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    enum class TerminateReply { terminateNow, terminateCancel };

    explicit AppDelegate(QObject* parent = nullptr);

    std::function<int()> connectedSessionCount;
    // Transfers waiting or under way in every session: the question says what quitting leaves.
    std::function<int()> transfersUnderWay;
    std::function<void()> onWillTerminate;
    std::function<void()> reopenMainWindow;
    // The modal warning before quitting with connected sessions; true for "종료". Replaceable (tests).
    std::function<bool(int connected)> confirmQuit;

    // Brings the main window back; always false, so that nothing else is done.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // Flushes first, then asks only when sessions are connected. Once a quit was agreed, the
    // windows it closes on its way out are not asked about again.
    TerminateReply applicationShouldTerminate();
    // A quit request from a menu, a restart or the window system: quits when the answer allows it.
    bool requestTermination();
    // A quit that cannot be refused or that nobody is there to answer (a termination signal, the
    // end of the desktop session, a screenshot run ending by itself): flushes and quits without
    // asking, and the windows it closes on its way out ask nothing either.
    void terminate();
    bool isTerminating() const { return m_terminating; }

    static QString quitMessage(int connected);
    // Below the count: what quitting does to the transfers not yet done, then the question.
    static QString quitDetail(int transfers);
    static bool askToQuit(int connected, int transfers = 0);

private:
    bool m_terminating = false;
};

} // namespace tavik
