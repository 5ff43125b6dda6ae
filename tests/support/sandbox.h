#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

// A fresh scratch HOME for each test; removed afterwards.
class Sandbox : public ::testing::Test {
protected:
    void SetUp() override {
        m_home = makeScratchFolder("test");
        m_oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
        setenv("HOME", m_home.c_str(), 1);
    }
    void TearDown() override {
        setenv("HOME", m_oldHome.c_str(), 1);
        removeTree(m_home);
    }

public:
    static std::string makeScratchFolder(const char* what) {
        std::string pattern = (std::filesystem::temp_directory_path() /
                               ("tomeferry-" + std::string(what) + "-XXXXXX")).string();
        char* made = mkdtemp(&pattern[0]);
        return made ? std::string(made) : std::string();
    }
    static void removeTree(const std::string& path) {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    // The whole file in one read: books of tens of MiB are read too.
    static std::string readFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
        if (size <= 0) return std::string();
        std::string bytes(static_cast<size_t>(size), '\0');
        in.seekg(0);
        in.read(&bytes[0], size);
        bytes.resize(static_cast<size_t>(in.gcount()));
        return bytes;
    }
    static void writeFile(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    // The id of a process that has ended (and been reaped).
    static pid_t endedProcessId() {
        pid_t child = fork();
        if (child == 0) _exit(0);
        waitpid(child, nullptr, 0);
        return child;
    }

    // The names in a folder, sorted.
    static std::vector<std::string> filesIn(const std::string& folder) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string m_home;

private:
    std::string m_oldHome;
};
