#pragma once

#include <atomic>
#include <thread>

// The termination signals of tomeferry-cli (SIGINT, SIGTERM, SIGHUP). They
// are held back in every thread — hold() is called first thing in main,
// before any thread exists — and taken by a thread of their own. While a
// command can stop in order (run, search), the first signal is only
// recorded and the command looks at received(); a second one, or any signal
// during the other commands, ends the program at once with 128 + the signal
// (every file the program writes is replaced atomically, so nothing is left
// half-written).
class CliSignals {
public:
    static void hold();

    // Starts the waiting thread.
    CliSignals();
    // Ends it.
    ~CliSignals();
    CliSignals(const CliSignals&) = delete;
    CliSignals& operator=(const CliSignals&) = delete;

    // Whether the first signal is only recorded (true) or ends the program.
    void setGraceful(bool on) { m_graceful = on; }
    // The first signal received, 0 until one came.
    int received() const { return m_received.load(); }

private:
    void wait();

    std::atomic<int> m_received{0};
    std::atomic<bool> m_graceful{false};
    std::atomic<bool> m_exiting{false};
    std::thread m_waiter;
};
