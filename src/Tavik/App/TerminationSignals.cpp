/*
 * Carries SIGTERM and SIGHUP from a signal handler into the Qt event loop through a pipe. The
 * handler writes the signal number as one byte, the socket notifier wakes, and drain() emits
 * received() once for each byte read.
 */
#include "Tavik/App/TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tavik {

namespace {

// The pipe from the handler to the main thread: the one thing a signal handler may safely touch.
int terminationSignalPipe[2] = {-1, -1};
constexpr int watchedTerminationSignals[] = {SIGTERM, SIGHUP};

extern "C" void onTerminationSignal(int number)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const auto written = ::write(terminationSignalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    Q_ASSERT(terminationSignalPipe[0] < 0);
    // Non-blocking, so that a full pipe cannot stall the handler and drain() stops once the pipe
    // is empty. On failure no handler is installed.
    if (::pipe2(terminationSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        terminationSignalPipe[0] = terminationSignalPipe[1] = -1;
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(terminationSignalPipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::drain);
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : watchedTerminationSignals)
        ::sigaction(number, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    if (terminationSignalPipe[0] < 0)
        return;
    // The default handlers must be back before the pipe closes, or a late signal would write to a
    // closed descriptor.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int number : watchedTerminationSignals)
        ::sigaction(number, &action, nullptr);
    m_notifier.reset();
    ::close(terminationSignalPipe[0]);
    ::close(terminationSignalPipe[1]);
    terminationSignalPipe[0] = terminationSignalPipe[1] = -1;
}

void TerminationSignals::drain()
{
    unsigned char byte = 0;
    while (::read(terminationSignalPipe[0], &byte, 1) == 1)
        emit received(int(byte));
}

} // namespace tavik
