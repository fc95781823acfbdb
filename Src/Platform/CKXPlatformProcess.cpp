#include "Platform/CKXPlatformProcess.h"

#include <cstring>
#include <mutex>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
// Immortal, like every static the tear-down may reach; guarded by s_childrenLock.
std::mutex s_childrenLock;
std::vector<pid_t>* s_pChildren = nullptr;

// Only the pids this library started are collected: the host's own children are not ours to reap.
void CollectEndedChildren(std::vector<pid_t>& children)
{
    for (auto it = children.begin(); it != children.end();)
    {
        int status = 0;
        if (::waitpid(*it, &status, WNOHANG) != 0)
            it = children.erase(it);
        else
            ++it;
    }
}

// Spawn attributes and file actions that release themselves.
struct CKXSpawnSetup
{
    CKXSpawnSetup()
    {
        ::posix_spawnattr_init(&attributes);
        ::posix_spawn_file_actions_init(&actions);
    }
    ~CKXSpawnSetup()
    {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    CKXSpawnSetup(CKXSpawnSetup const&) = delete;
    CKXSpawnSetup& operator=(CKXSpawnSetup const&) = delete;

    posix_spawnattr_t attributes{};
    posix_spawn_file_actions_t actions{};
};
} // namespace

bool CKXPlatformProcess::StartDetached(std::string const& program, std::vector<std::string> const& arguments,
                                       std::string& error)
{
    std::lock_guard<std::mutex> guard(s_childrenLock);
    if (s_pChildren == nullptr)
        s_pChildren = new std::vector<pid_t>();
    CollectEndedChildren(*s_pChildren);

    CKXSpawnSetup setup;
    // The host may block or catch signals on its threads; the helper starts as a fresh program would.
    sigset_t noSignals;
    sigset_t allSignals;
    sigemptyset(&noSignals);
    sigfillset(&allSignals);
    ::posix_spawnattr_setsigmask(&setup.attributes, &noSignals);
    ::posix_spawnattr_setsigdefault(&setup.attributes, &allSignals);
    ::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // The library's and the host's files, sockets and locks stay theirs.
    ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    std::vector<std::string> words;
    words.reserve(arguments.size() + 1);
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int const result = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (result != 0)
    {
        error = std::strerror(result);
        return false;
    }
    s_pChildren->push_back(pid);
    return true;
}
