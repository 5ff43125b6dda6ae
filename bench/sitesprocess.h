#pragma once

#include <sys/types.h>

#include <string>

// tomeferry-sites in a process of its own, serving the simulated sites
// (http_proxy is pointed at it for this process); stopped when this goes.
// Apart, its threads do not count in this process's memory. With
// ownCore, on a machine with two cores or more, it runs on the last core
// and this process on the others, so that what a benchmark times of a
// single client thread is not the server's scheduling.
class SitesProcess {
public:
    SitesProcess(int books, int chapters, int latencyMs, bool ownCore = false);
    ~SitesProcess();
    SitesProcess(const SitesProcess&) = delete;
    SitesProcess& operator=(const SitesProcess&) = delete;

private:
    pid_t m_pid = -1;
};
