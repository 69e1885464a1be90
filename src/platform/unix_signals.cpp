/*
 * Uses a socket pair as a self-pipe. The signal handler writes one byte to one end, and a
 * QSocketNotifier on the other end emits terminationRequested from the event loop. The pair is
 * made the first time and reused by later instances. Each instance saves the earlier handlers and
 * puts them back when destroyed.
 */
#include "platform/unix_signals.h"

#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::array<int, 3> Caught{SIGTERM, SIGINT, SIGHUP};

// The handler may only write to a descriptor; the pair is process-wide by nature.
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    // If the pair can't be made, no handler is installed and m_installed stays false, so the
    // destructor restores nothing.
    if (signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    m_notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readSignal);

    struct sigaction action
    {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < Caught.size(); ++i) {
        sigaction(Caught[i], nullptr, &m_previous[i]);
        // nohup asks for a program that outlives its terminal.
        if (Caught[i] == SIGHUP && m_previous[i].sa_handler == SIG_IGN)
            continue;
        sigaction(Caught[i], &action, nullptr);
    }
    m_installed = true;
}

TerminationSignals::~TerminationSignals()
{
    if (!m_installed)
        return;
    for (size_t i = 0; i < Caught.size(); ++i)
        sigaction(Caught[i], &m_previous[i], nullptr);
}

void TerminationSignals::readSignal()
{
    char byte = 0;
    [[maybe_unused]] const ssize_t read = ::read(signalPipe[1], &byte, 1);
    Q_EMIT terminationRequested();
}
