#pragma once
// Starts a program as a child process with posix_spawn (not fork: the test
// process may already run threads).

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/fd.hpp"

extern char** environ;

namespace testing_support {

// Debian's python (not whatever python3 is first on PATH): `make deps`
// installs the modules the test servers need for it.
inline constexpr const char* kSystemPython = "/usr/bin/python3";
// Runs a child that ends with the thread that started it (--pdeathsig), so a
// test that dies without running destructors leaves no server behind.
inline constexpr const char* kWithParent = "/usr/bin/setpriv";

// Runs program with args (argv[0] is added) and this process's environment,
// where `extraEnv` entries ("NAME=value") override inherited ones. Returns the
// child's pid, or -1 when it cannot be started.
inline pid_t Spawn(const std::string& program, std::vector<std::string> args, std::vector<std::string> extraEnv,
                   const posix_spawn_file_actions_t* actions) {
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (char** e = environ; *e; ++e) extraEnv.emplace_back(*e);  // the first of a name wins
    std::vector<char*> envp;
    for (auto& e : extraEnv) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), actions, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

// Runs a test server's python script under Debian's python, ending with the
// calling thread; its output's first line (where the servers print their
// ports) is read into firstLine, waiting until deadline at the most. Returns
// the child's pid, or -1 when it cannot be started.
inline pid_t SpawnPythonServer(const std::string& script, std::chrono::steady_clock::time_point deadline,
                               std::string& firstLine) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return -1;
    const Fd childOut(out[1]);
    const Fd fromChild(out[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, childOut.get(), STDOUT_FILENO);
    // -I: none of the caller's python settings; -B: no byte code left in the tree.
    const pid_t pid =
        Spawn(kWithParent, {"--pdeathsig", "KILL", "--", kSystemPython, "-I", "-B", script}, {}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (pid > 0) firstLine = ReadFrom(fromChild.get(), deadline, true);
    return pid;
}

}  // namespace testing_support
