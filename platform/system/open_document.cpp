#include "platform/system/open_document.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/system/guarded.hpp"

extern char** environ;

namespace sys {
namespace {

Guarded<std::function<bool(const std::string&)>> g_opener;

// Runs xdg-open with the path as its one argument; no shell, so no quoting
// can go wrong whatever the file is called.
bool SpawnViewer(const std::string& path) {
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return false;
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // The viewer should not inherit whatever signals our threads block or ignore.
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setsigdefault(&attr, &all);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string program = "xdg-open";
    std::string argument = path;
    std::array<char*, 3> argv{program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    ::posix_spawnattr_destroy(&attr);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;

    // Reap it whenever it ends (xdg-open may wait for the viewer), so no
    // zombie is left behind. Nothing else here waits for children.
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the child stays a zombie until we exit; the
        // document is open all the same.
    }
    return true;
}

}  // namespace

bool OpenDocument(const std::string& path) {
    if (path.empty() || ::access(path.c_str(), F_OK) != 0) return false;
    const auto opener = g_opener.get();
    return opener ? opener(path) : SpawnViewer(path);
}

void SetDocumentOpener(std::function<bool(const std::string&)> opener) { g_opener.set(std::move(opener)); }

}  // namespace sys
