#pragma once

#include <cstdlib>
#include <string>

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
    static std::string readFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void writeFile(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    std::string m_home;

private:
    std::string m_oldHome;
};
