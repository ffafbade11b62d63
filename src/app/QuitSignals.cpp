#include "app/QuitSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Written by the handler; one instance at a time.
volatile sig_atomic_t writeEnd = -1;

// SIGHUP: the terminal closed, or a service manager's follow-up to SIGTERM.
constexpr int quitSignals[] = {SIGTERM, SIGINT, SIGHUP};

void setDefaultAction()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : quitSignals)
        ::sigaction(signal, &action, nullptr);
}

extern "C" void onQuitSignal(int signal)
{
    // Only async-signal-safe calls here.
    const int saved = errno;
    setDefaultAction();
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(QObject *parent) : QObject(parent)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_read = fds[0];
    writeEnd = fds[1];
    m_notifier = new QSocketNotifier(m_read, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readPipe);

    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    // None interrupts another's handler; the later one then meets the default action.
    sigemptyset(&action.sa_mask);
    for (const int signal : quitSignals)
        sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (const int signal : quitSignals)
        ::sigaction(signal, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    setDefaultAction();
    if (m_read >= 0) {
        ::close(writeEnd);
        writeEnd = -1;
        ::close(m_read);
    }
}

void QuitSignals::readPipe()
{
    char bytes[16];
    bool any = false;
    while (::read(m_read, bytes, sizeof bytes) > 0)
        any = true;
    if (any)
        emit quitRequested();
}
