// morvane-zonegen started as a child process, and the default seed's zone it
// writes, made once for the whole test program: the program's cases check
// it, and the read-back cases read it as the client reads the build's zone.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace zonetest {

struct Outcome {
    int status = -1;
    std::string err;
};

// The program with the arguments, its standard error kept (in zonegen.err
// of the current folder); waits for its end.
inline Outcome Start(const std::vector<std::string>& args)
{
    Outcome run;
    std::vector<std::string> words{MV_ZONEGEN_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "zonegen.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return run;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    std::ifstream in("zonegen.err", std::ios::binary);
    run.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
}

// The default seed's zone, made once for the whole program into a folder of
// its own (an absolute path: each case works in a scratch folder). The run
// must end well and report nothing: every case that reads the zone holds
// to that.
inline const std::string& DefaultZone()
{
    static const std::string folder = (std::filesystem::current_path() / "default-zone").string();
    static const Outcome run = [] {
        std::filesystem::remove_all(folder);
        return Start({folder});
    }();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    return folder;
}

}  // namespace zonetest
