// The data folder's lock between the window program and tomeferry-cli: the
// real window started under xvfb-run beside the built command-line program.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "simsites/simsites.h"
#include "support/clisession.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono_literals;

const std::string Refusal = "数据文件夹正被另一个 Tomeferry 使用 (进程 ";

// A file of /proc, whose size is given as 0.
std::string procFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The process of the program `name` that `parent` started, 0 while none.
pid_t childNamed(pid_t parent, const std::string& name) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = procFile(entry.path().string() + "/stat");
        // "PID (COMM) STATE PPID ..."; COMM may hold blanks and brackets.
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        if (stat.substr(open + 1, close - open - 1) != name.substr(0, 15)) continue;
        long ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %*c %ld", &ppid) == 1 && ppid == parent)
            return static_cast<pid_t>(std::stol(pid));
    }
    return 0;
}

class CliWindowTest : public Sandbox {
protected:
    CliWindowTest() : sites(SimCatalogueOptions{3, 1, 6}) {}

    void SetUp() override {
        if (std::string(XVFB_RUN).find("NOTFOUND") != std::string::npos ||
            access(XVFB_RUN, X_OK) != 0)
            GTEST_SKIP() << "xvfb-run is missing (scripts/deps installs xvfb)";
        Sandbox::SetUp();
        sites.start();
        setenv("http_proxy", sites.proxyUrl().c_str(), 1);
    }
    void TearDown() override {
        if (window) {
            if (pid_t program = childNamed(window->pid(), "tomeferry")) kill(program, SIGKILL);
            window->wait(30s);
        }
        unsetenv("http_proxy");
        sites.stop();
        Sandbox::TearDown();
    }

    // The window program on a virtual display of its own, in the scratch
    // HOME, and its process once it runs.
    pid_t startWindow() {
        window = std::make_unique<ChildProgram>(
            std::vector<std::string>{XVFB_RUN, "-a", "-s", "-screen 0 1024x768x24",
                                     TOMEFERRY_WINDOW_BINARY},
            m_home, std::vector<std::string>{"ASAN_OPTIONS=detect_leaks=0"});
        pid_t program = 0;
        waitUntil([&] { return (program = childNamed(window->pid(), "tomeferry")) != 0; });
        return program;
    }

    // tomeferry-cli on the window's data folder (the default one).
    std::unique_ptr<ChildProgram> cli(const std::vector<std::string>& args) {
        std::vector<std::string> argv{TOMEFERRY_CLI_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<ChildProgram>(argv, m_home);
    }

    std::string lockFile() const { return m_home + "/.Tomeferry/TMF.lock"; }

    SimSites sites;
    std::unique_ptr<ChildProgram> window;
};

}  // namespace

TEST_F(CliWindowTest, TheWindowIsRefusedWhileTheCliDownloads) {
    const SimBook book = *sites.catalogue().book(SimCatalogue::FirstBookId);
    ASSERT_EQ(0, cli({"add", sites.bookUrl("17k", book.id), "--title", book.title})->wait().status);
    const std::string stalled = sites.chapterUrl("17k", book.id, 2);
    sites.faults().set(
        SimScope::path("www.17k.com", stalled.substr(std::string("http://www.17k.com").size())),
        SimFault::stall());
    auto run = cli({"run"});
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& r : sites.requests().entries())
            if (r.target == stalled) return true;
        return false;
    }));

    const pid_t program = startWindow();
    ASSERT_NE(0, program) << "the window program did not start";
    // The window says who holds the folder on stderr (and in a message box,
    // where it waits): the CLI.
    const std::string expected = "tomeferry: " + Refusal + std::to_string(run->pid()) + ")";
    EXPECT_TRUE(waitUntil([&] { return window->errSoFar().find(expected) != std::string::npos; }))
        << window->errSoFar();
    kill(program, SIGKILL);
    window->wait(30s);
    window.reset();

    run->signal(SIGINT);
    EXPECT_EQ(130, run->wait(30s).status);
}

TEST_F(CliWindowTest, TheCliIsRefusedWhileTheWindowRunsAndGoesOnOnceItIsKilled) {
    const pid_t program = startWindow();
    ASSERT_NE(0, program) << "the window program did not start";
    // The holder writes its process number into the lock file.
    ASSERT_TRUE(waitUntil([&] { return readFile(lockFile()) == std::to_string(program) + "\n"; }))
        << readFile(lockFile()) << window->errSoFar();

    const SimBook book = *sites.catalogue().book(SimCatalogue::FirstBookId);
    const std::vector<std::string> add{"add", sites.bookUrl("17k", book.id), "--title", book.title};
    ProgramResult refused = cli(add)->wait();
    EXPECT_EQ(3, refused.status);
    EXPECT_EQ("tomeferry-cli: " + Refusal + std::to_string(program) + ")\n", refused.err);
    EXPECT_EQ(0, cli({"list"})->wait().status) << "readers go on";

    kill(program, SIGKILL);
    window->wait(30s);
    window.reset();
    ProgramResult added = cli(add)->wait();
    EXPECT_EQ(0, added.status) << added.err;
}
