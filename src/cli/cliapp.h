#pragma once

#include <ostream>

class CliSignals;

// tomeferry-cli's command line: global options (--data-dir, --quiet) before
// the command, the commands and their options (CLI11, --help on every
// command), and the exit status of what was asked.
class CliApp {
public:
    CliApp(std::ostream& out, std::ostream& err, CliSignals& signals);

    // Parses the arguments, runs the command and returns the exit status
    // (usage errors: CliExit::Usage with a one-line reason on err).
    int run(int argc, char** argv);

    // The exit statuses as --help and the README list them.
    static const char* const ExitStatusHelp;

private:
    std::ostream& m_out;
    std::ostream& m_err;
    CliSignals& m_signals;
};
