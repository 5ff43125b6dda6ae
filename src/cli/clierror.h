#pragma once

#include <stdexcept>
#include <string>

// What tomeferry-cli's exit status says.
namespace CliExit {
constexpr int Done = 0;
// A task ended in the error state, an id or source that does not exist was
// named, or a page or file could not be read or written.
constexpr int Failed = 1;
// An unknown command or option, a bad value, an unknown site.
constexpr int Usage = 2;
// Another program holds the data folder.
constexpr int FolderInUse = 3;
// 128 + the signal: 130 SIGINT, 143 SIGTERM (129 SIGHUP).
constexpr int bySignal(int signal) { return 128 + signal; }
}  // namespace CliExit

// A command that cannot go on: its one-line reason (UTF-8) and the exit
// status the program ends with.
class CliError : public std::runtime_error {
public:
    CliError(int exitStatus, const std::string& reason)
        : std::runtime_error(reason), m_exitStatus(exitStatus) {}

    int exitStatus() const { return m_exitStatus; }

private:
    int m_exitStatus;
};
