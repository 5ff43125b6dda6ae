#include "cli/clisignals.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>

#include "cli/clierror.h"

namespace {

sigset_t terminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
    return set;
}

}  // namespace

void CliSignals::hold() {
    const sigset_t held = terminationSignals();
    pthread_sigmask(SIG_BLOCK, &held, nullptr);
}

CliSignals::CliSignals() : m_waiter([this] { wait(); }) {}

CliSignals::~CliSignals() {
    m_exiting = true;
    // The waiter sleeps in sigwait: a signal of its set, sent to it alone,
    // wakes it to see that it is to end.
    pthread_kill(m_waiter.native_handle(), SIGHUP);
    m_waiter.join();
}

void CliSignals::wait() {
    const sigset_t awaited = terminationSignals();
    for (;;) {
        int signal = 0;
        if (sigwait(&awaited, &signal) != 0) continue;
        if (m_exiting) return;
        int none = 0;
        const bool first = m_received.compare_exchange_strong(none, signal);
        if (!first || !m_graceful) _exit(CliExit::bySignal(signal));
    }
}
