#include "sitesprocess.h"

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace {

int usableCores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof(cores), &cores) != 0) return 1;
    return CPU_COUNT(&cores);
}

// Keeps the calling process on the cores it may use but the last one
// (server: true) or on that one alone.
void takeCores(bool server) {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof(cores), &cores) != 0) return;
    int last = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &cores)) last = cpu;
    if (last < 0) return;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    if (server) {
        CPU_SET(last, &chosen);
    } else {
        chosen = cores;
        CPU_CLR(last, &chosen);
    }
    sched_setaffinity(0, sizeof(chosen), &chosen);
}

}  // namespace

SitesProcess::SitesProcess(int books, int chapters, int latencyMs, bool ownCore) {
    const bool apart = ownCore && usableCores() >= 2;
    int out[2];
    if (pipe(out) != 0) std::exit(2);
    m_pid = fork();
    if (m_pid == 0) {
        if (apart) takeCores(true);
        dup2(out[1], 1);
        const std::string b = std::to_string(books), c = std::to_string(chapters),
                          l = std::to_string(latencyMs);
        execl(TOMEFERRY_SITES, TOMEFERRY_SITES, "--books", b.c_str(), "--chapters", c.c_str(),
              "--latency-ms", l.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string line;
    char ch;
    while (read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
    close(out[0]);
    if (apart) takeCores(false);
    setenv("http_proxy", line.substr(line.find('=') + 1).c_str(), 1);
}

SitesProcess::~SitesProcess() {
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
}
