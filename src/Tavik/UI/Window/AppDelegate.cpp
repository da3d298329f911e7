/*
 * Decides whether the application may quit, using callbacks that do nothing or report zero until
 * replaced. requestTermination() goes through applicationShouldTerminate(), which may ask the
 * user, while terminate() skips the question. Both end in quit() and share m_terminating, which
 * makes every later question answer yes at once.
 */
#include "Tavik/UI/Window/AppDelegate.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace tavik {

// The default confirmQuit reads transfersUnderWay when it is called, so a callback installed later
// is the one it counts with.
AppDelegate::AppDelegate(QObject* parent)
    : QObject(parent), connectedSessionCount([] { return 0; }), transfersUnderWay([] { return 0; }),
      onWillTerminate([] {}), reopenMainWindow([] {}),
      confirmQuit([this](int connected) { return askToQuit(connected, transfersUnderWay()); })
{}

bool AppDelegate::applicationShouldHandleReopen(bool)
{
    reopenMainWindow();
    return false;
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate()
{
    if (m_terminating)
        return TerminateReply::terminateNow;
    // Runs before the question, so it has already happened when the user cancels, and happens
    // again at the next attempt.
    onWillTerminate();
    const int connected = connectedSessionCount();
    if (connected < 1) {
        return TerminateReply::terminateNow;
    }
    return confirmQuit(connected) ? TerminateReply::terminateNow : TerminateReply::terminateCancel;
}

bool AppDelegate::requestTermination()
{
    if (applicationShouldTerminate() != TerminateReply::terminateNow) {
        return false;
    }
    // Set before quit(), which may close windows that ask again whether they may.
    m_terminating = true;
    QCoreApplication::quit();
    return true;
}

void AppDelegate::terminate()
{
    // A quit already agreed has flushed, so it is not done twice.
    if (!m_terminating)
        onWillTerminate();
    m_terminating = true;
    QCoreApplication::quit();
}

QString AppDelegate::quitMessage(int connected)
{
    return QCoreApplication::translate("Tavik", "%1개의 세션이 연결되어 있습니다.").arg(connected);
}

QString AppDelegate::quitDetail(int transfers)
{
    const QString question = QCoreApplication::translate("Tavik", "Tavik를 종료하시겠습니까?");
    if (transfers < 1)
        return question;
    // The temporary files go only where the server still answers before the quit's bound.
    return QCoreApplication::translate(
               "Tavik", "전송 %1건이 아직 끝나지 않았습니다. 종료하면 그 파일은 서버에 도착하지 "
                        "않습니다. 쓰던 임시 파일은 지우려 하지만 서버가 답하지 않으면 남을 수 "
                        "있습니다. 제자리에 쓰던 파일은 완성되지 않은 채 남습니다.")
               .arg(transfers) +
           u'\n' + question;
}

bool AppDelegate::askToQuit(int connected, int transfers)
{
    QMessageBox alert(QMessageBox::Warning, QString(), quitMessage(connected));
    alert.setTextFormat(Qt::PlainText);
    alert.setInformativeText(quitDetail(transfers));
    QPushButton* quit =
        alert.addButton(QCoreApplication::translate("Tavik", "종료"), QMessageBox::AcceptRole);
    QPushButton* cancel =
        alert.addButton(QCoreApplication::translate("Tavik", "취소"), QMessageBox::RejectRole);
    alert.setDefaultButton(quit);
    // Escape and closing the box count as this button, so both return false; Enter quits.
    alert.setEscapeButton(cancel);
    alert.exec();
    return alert.clickedButton() == quit;
}

} // namespace tavik
