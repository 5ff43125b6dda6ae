#include "cli/terminalprompt.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <stdexcept>

namespace {

// Turns the echo of standard input off while it lives (when it is a
// terminal and `on`).
class EchoOff {
public:
    explicit EchoOff(bool on) {
        if (!on || isatty(STDIN_FILENO) != 1 || tcgetattr(STDIN_FILENO, &m_saved) != 0) return;
        termios quiet = m_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        m_active = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (m_active) tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    bool active() const { return m_active; }

private:
    termios m_saved{};
    bool m_active = false;
};

}  // namespace

std::string TerminalPrompt::ask(const std::string& question, bool secret, std::istream& in,
                                std::ostream& err) {
    err << question << ": " << std::flush;
    std::string line;
    bool read = false;
    {
        EchoOff echo(secret && &in == &std::cin);
        read = static_cast<bool>(std::getline(in, line));
        // The reader's Enter was not echoed: the next output starts a line.
        if (echo.active()) err << '\n' << std::flush;
    }
    if (!read) throw std::runtime_error("no answer for " + question);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}
