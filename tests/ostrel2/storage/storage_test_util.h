/*
 * Records the errors reported during a storage test and gives the test files to work on. The
 * handler listens from its construction to its destruction, so its scope in a test decides what
 * lands in its list. The fixture's helpers take names relative to the scratch directory.
 */
#pragma once
// Shared fixtures of the storage tests: captured error reports and a scratch
// directory of its own for every test.
#include "ostrel2/core/corErrorHandler.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct StorageReport {
    std::string file;
    int line;
    int level;
    std::string message;
};

class StorageReports : public corErrorHandler {
public:
    StorageReports() { Install(); }
    ~StorageReports() override { Uninstall(); }
    int Handle(const char* file, int line, int level, const char*, const char* message) override
    {
        reports.push_back({file, line, level, message});
        return corAnswerContinue;
    }
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> out;
        for (const StorageReport& r : reports)
            out.push_back(r.message);
        return out;
    }
    std::vector<StorageReport> reports;
};

// A fresh directory below the test's working directory, removed afterwards.
class ScratchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char name[] = "scratch_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override
    {
        // Rights come back first, since rm cannot empty a directory that a test left without write
        // or search permission.
        std::string command = "chmod -R u+rwx '" + dir + "' 2>/dev/null; rm -rf '" + dir + "'";
        (void)system(command.c_str());
    }
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    void WriteText(const std::string& name, const std::string& text) const
    {
        std::ofstream out(Path(name), std::ios::binary);
        out << text;
    }
    std::string ReadText(const std::string& name) const
    {
        // A file that cannot be opened reads as an empty string.
        std::ifstream in(Path(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void MakeDir(const std::string& name) const { ASSERT_EQ(mkdir(Path(name).c_str(), 0755), 0) << name; }
    bool Exists(const std::string& name) const
    {
        // lstat does not follow links, so a dangling symbolic link still counts as existing.
        struct stat st;
        return lstat(Path(name).c_str(), &st) == 0;
    }

    std::string dir;
};
