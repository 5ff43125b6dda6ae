#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness/childenvironment.h"
#include "simsites/simsites.h"
#include "support/sandbox.h"

// What a program run by a test did.
struct ProgramResult {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out, err;
};

// A program started by a test, its stdout and stderr going to files.
class ChildProgram {
public:
    // Starts `argv` with the test's environment plus `extraEnv`
    // ("NAME=value", replacing what the environment has), in a process group
    // of its own, `input` on its stdin (none: /dev/null).
    ChildProgram(const std::vector<std::string>& argv, const std::string& folder,
                 const std::vector<std::string>& extraEnv = {},
                 const std::string& input = std::string()) {
        static int serial = 0;
        const std::string base = folder + "/child" + std::to_string(++serial);
        m_outPath = base + ".out";
        m_errPath = base + ".err";
        std::string inPath = "/dev/null";
        if (!input.empty()) {
            inPath = base + ".in";
            Sandbox::writeFile(inPath, input);
        }
        const std::vector<std::string> env = childEnvironment(extraEnv);
        std::vector<char*> args = spawnPointers(argv), envp = spawnPointers(env);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, inPath.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, m_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&files, 2, m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
        posix_spawnattr_setpgroup(&attributes, 0);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        if (posix_spawn(&m_pid, args[0], &files, &attributes, args.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
    }
    // A program still running is killed with every process it started.
    ~ChildProgram() {
        if (m_pid > 0 && !m_ended) {
            kill(-m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    pid_t pid() const { return m_pid; }
    bool started() const { return m_pid > 0; }
    void signal(int number) const { kill(m_pid, number); }

    // Waits for the end, at most `limit` (then kills it: status -1).
    ProgramResult wait(std::chrono::milliseconds limit = std::chrono::seconds(120)) {
        ProgramResult result;
        const auto end = std::chrono::steady_clock::now() + limit;
        int raw = 0;
        for (;;) {
            pid_t done = waitpid(m_pid, &raw, WNOHANG);
            if (done == m_pid) break;
            if (std::chrono::steady_clock::now() > end) {
                kill(-m_pid, SIGKILL);
                waitpid(m_pid, &raw, 0);
                m_ended = true;
                result.out = Sandbox::readFile(m_outPath);
                result.err = Sandbox::readFile(m_errPath) + "\n(killed: it ran too long)";
                return result;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        m_ended = true;
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        result.out = Sandbox::readFile(m_outPath);
        result.err = Sandbox::readFile(m_errPath);
        return result;
    }
    bool ended() {
        if (m_ended) return true;
        int raw = 0;
        if (waitpid(m_pid, &raw, WNOHANG) == m_pid) m_ended = true;
        return m_ended;
    }
    std::string errSoFar() const { return Sandbox::readFile(m_errPath); }
    std::string outSoFar() const { return Sandbox::readFile(m_outPath); }

private:
    pid_t m_pid = -1;
    bool m_ended = false;
    std::string m_outPath, m_errPath;
};

// Polls until the condition holds (true) or the time is up (false).
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// The lines of a text, without their line ends.
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}
