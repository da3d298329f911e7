/*
 * Drives a run started with --shot: it reads the options from the command line, prepares the
 * application, waits for the window, plays an optional script, then writes window.txt and
 * window.png and ends the program. The stages form a chain, runIfRequested, settle, startScript,
 * whenActive, run and finish, with timers between them so the event loop can lay out and paint.
 * Progress, the exit callback and the test overrides live in one shared state object.
 */
#include "Tavik/UI/Snapshot/WindowSnapshot.h"

#include "Tavik/App/AppNotifications.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Sessions/SessionManager.h"
#include "Tavik/UI/Snapshot/WindowSnapshotState.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QMainWindow>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace tavik {

namespace {

QStringList arguments()
{
    auto& s = windowSnapshotState();
    return s.argumentsOverride ? *s.argumentsOverride : QCoreApplication::arguments();
}

// The argument right after the first occurrence of the option; none when it is absent or last.
std::optional<QString> valueAfter(const QString& option)
{
    const auto args = arguments();
    const auto at = args.indexOf(option);
    if (at < 0 || at + 1 >= args.size())
        return std::nullopt;
    return args.at(at + 1);
}

void settle(const QString& folder);
void startScript(QPointer<QWidget> window, const QString& folder);
// Runs `work` once the window is active, or after `triesLeft` looks when nothing ever makes it so
// (a display whose window manager keeps the keyboard elsewhere).
void whenActive(QPointer<QWidget> window, int triesLeft, std::function<void()> work);
constexpr double activationPoll = 0.05;
// 60 looks at 0.05 s apart give the window about 3 seconds to become active before the script runs
// anyway.
constexpr int activationTries = 60;

} // namespace

WindowSnapshotState& windowSnapshotState()
{
    static WindowSnapshotState state;
    return state;
}

// Accepts the text only if all of it is a number: "12.5" passes, while "12px", " 12" and an empty
// text give none. Leading space is refused by hand because strtod would skip it.
std::optional<double> strictNumber(const QString& text)
{
    if (text.isEmpty() || text.front().isSpace())
        return std::nullopt;
    // The C locale's reading whatever locale the application runs in.
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
    const QByteArray bytes = text.toUtf8();
    char* end = nullptr;
    const double value = strtod_l(bytes.constData(), &end, cLocale);
    if (end == bytes.constData() || end != bytes.constData() + bytes.size())
        return std::nullopt;
    return value;
}

// Strips spaces and tabs only, so line breaks stay; a text of nothing but blanks comes back empty.
QString trimBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

bool WindowSnapshot::hasArgument(const QString& option)
{
    return arguments().contains(option);
}

QString WindowSnapshot::alreadyRunningSentence()
{
    return QCoreApplication::translate("Tavik", "Tavik가 이미 실행 중이라 화면을 찍지 않았습니다. 실행 중인 "
                                                "Tavik를 끝낸 뒤 다시 찍으십시오.");
}

// As the last argument, --shot writes to the temporary directory; otherwise the argument after it
// is taken as the folder.
std::optional<QString> WindowSnapshot::outputDirectory()
{
    const auto args = arguments();
    const auto at = args.indexOf(QStringLiteral("--shot"));
    if (at < 0)
        return std::nullopt;
    if (at + 1 >= args.size())
        return QDir::tempPath();
    return args.at(at + 1);
}

std::optional<QSizeF> WindowSnapshot::requestedSize()
{
    const auto value = valueAfter(QStringLiteral("--shot-size"));
    if (!value)
        return std::nullopt;
    QList<double> numbers;
    for (const auto& piece : value->split(u'x', Qt::SkipEmptyParts))
        if (const auto n = strictNumber(piece))
            numbers.append(*n);
    // Exactly two numbers are needed: "1280x800" gives 1280 by 800, while "1280" alone leaves the
    // window's size as it is.
    if (numbers.size() != 2)
        return std::nullopt;
    return QSizeF(numbers.at(0), numbers.at(1));
}

// No option gives none, whereas an empty value gives an empty list, so startScript() still goes
// through run() with no steps. Splitting "open; close" yields "open" and "close".
std::optional<QStringList> WindowSnapshot::script()
{
    const auto value = valueAfter(QStringLiteral("--shot-script"));
    if (!value)
        return std::nullopt;
    QStringList steps;
    for (const auto& piece : value->split(u';', Qt::SkipEmptyParts))
        steps.append(trimBlanks(piece));
    return steps;
}

QWidget* WindowSnapshot::mainWindow()
{
    for (auto* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<QMainWindow*>(widget))
            return window;
    return nullptr;
}

// The order decides what is captured: a visible about window if one was asked for, then a visible
// window-modal one, then the main window even if hidden, which finish() shows.
QWidget* WindowSnapshot::targetWindow()
{
    const auto windows = QApplication::topLevelWidgets();
    if (hasArgument(QStringLiteral("--shot-about")))
        for (auto* widget : windows)
            if (widget->objectName().contains(QStringLiteral("about")) && widget->isVisible())
                return widget;
    for (auto* widget : windows)
        if (widget->isVisible() && widget->windowModality() == Qt::WindowModal)
            return widget;
    return mainWindow();
}

void WindowSnapshot::after(double seconds, std::function<void()> work)
{
    const int ms = seconds > 0 ? int(seconds * 1000.0 + 0.5) : 0;
    // With qApp as the context the work runs on the application's thread and is dropped if the
    // application object is gone first. Zero or negative seconds mean the next turn of the event
    // loop.
    QTimer::singleShot(ms, qApp, [work = std::move(work)] {
        Q_ASSERT(QThread::currentThread() == qApp->thread());
        work();
    });
}

AppState* WindowSnapshot::snapshotState()
{
    return windowSnapshotState().snapshotState.data();
}

void WindowSnapshot::runIfRequested(AppState& state, std::function<void()> terminate)
{
    const auto folder = outputDirectory();
    if (!folder)
        return;
    auto& s = windowSnapshotState();
    // Only the first call starts a run; a later one returns before it can replace the state or the
    // exit callback.
    if (s.begun)
        return;
    s.begun = true;
    s.snapshotState = &state;
    s.terminate = std::move(terminate);

    const auto& sites = state.store().sites();
    if (hasArgument(QStringLiteral("--shot-session")) && !sites.isEmpty()) {
        // Copied, so the site stays valid even if opening the session changes the store's list.
        const Site first = sites.first();
        state.sessions().open(first, state.store().resolved(first), false, false);
    }
    QDir().mkpath(*folder);
    if (hasArgument(QStringLiteral("--shot-serial")))
        openFakeSerialSession(state);
    if (hasArgument(QStringLiteral("--shot-inspector")) && !state.store().sites().isEmpty())
        state.setInspectorTarget(SiteInspectorTarget::site(state.store().sites().first().id));
    if (hasArgument(QStringLiteral("--shot-about")))
        AppNotifications::shared().post(QString::fromLatin1(AppNotifications::shotAbout));
    after(0.8, [folder = *folder] { settle(folder); });
}

namespace {

void settle(const QString& folder)
{
    QPointer<QWidget> window = WindowSnapshot::mainWindow();
    // With no main window the run still goes on to finish(), so the program ends instead of
    // waiting forever.
    if (!window) {
        WindowSnapshot::finish(folder);
        return;
    }
    if (const auto size = WindowSnapshot::requestedSize()) {
        // The top-left corner stays where it is (Qt's y already grows downwards).
        window->resize(QSize(qRound(size->width()), qRound(size->height())));
    }
    // Comes after the resize, so with both options the window ends up maximized.
    if (WindowSnapshot::hasArgument(QStringLiteral("--shot-zoom")))
        window->showMaximized();
    // The window is held by QPointer because it may be closed before the timer fires; the later
    // stages check for null.
    WindowSnapshot::after(1.0, [window, folder] { startScript(window, folder); });
}

void startScript(QPointer<QWidget> window, const QString& folder)
{
    const auto steps = WindowSnapshot::script();
    if (!steps) {
        WindowSnapshot::finish(folder);
        return;
    }
    // Menu chords reach only the active window: it is made so before the first step.
    if (window) {
        window->raise();
        window->activateWindow();
    }
    const double delay = WindowSnapshot::hasArgument(QStringLiteral("--shot-serial")) ? 1.6 : 0.0;
    WindowSnapshot::after(delay, [steps = *steps, window, folder] {
        whenActive(window, activationTries, [steps, window, folder] {
            WindowSnapshot::run(steps, window, [folder] { WindowSnapshot::finish(folder); });
        });
    });
}

void whenActive(QPointer<QWidget> window, int triesLeft, std::function<void()> work)
{
    // A window that has gone ends the wait too, so the work always runs and the chain reaches
    // finish(); it must therefore cope with a null window.
    if (!window || window->isActiveWindow() || triesLeft <= 0) {
        work();
        return;
    }
    WindowSnapshot::after(activationPoll, [window, triesLeft, work = std::move(work)]() mutable {
        whenActive(window, triesLeft - 1, std::move(work));
    });
}

} // namespace

void WindowSnapshot::finish(const QString& folder)
{
    if (auto* target = targetWindow()) {
        target->show();
        target->raise();
        target->activateWindow();
    }
    // The files are written only after this pause, which gives the raised window time to be
    // painted.
    after(0.4, [folder] {
        describe(folder + QStringLiteral("/window.txt"));
        capture(folder + QStringLiteral("/window.png"));
        if (auto& terminate = windowSnapshotState().terminate)
            terminate();
        else
            QCoreApplication::quit();
    });
}

int WindowSnapshot::fakeShellMaster()
{
    return windowSnapshotState().fakeShellMaster();
}

void WindowSnapshot::unplug()
{
    windowSnapshotState().closeMaster();
}

// Passing none brings back the real command line.
void WindowSnapshot::setArgumentsForTesting(std::optional<QStringList> arguments)
{
    windowSnapshotState().argumentsOverride = std::move(arguments);
}

// Lets runIfRequested() start again. The argument override is left in place and needs its own call
// to clear, and timers already started by after() are not cancelled.
void WindowSnapshot::resetForTesting()
{
    auto& s = windowSnapshotState();
    s.closeMaster();
    s.begun = false;
    s.snapshotState = nullptr;
    s.terminate = nullptr;
}

} // namespace tavik
