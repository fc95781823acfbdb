#include "Support/CKXXvfbServer.h"

#include <csignal>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Support/CKXChildProcess.h"
#include "Support/CKXTestEnvironment.h"

extern char** environ;

namespace
{
// Generous: only a hang ends the wait for the server.
int const START_BOUND_MILLISECONDS = 30000;
// The descriptor on which Xvfb tells its display number.
int const DISPLAY_FD = 3;
} // namespace

CKXXvfbServer::CKXXvfbServer(CKXTestEnvironment& environment, std::vector<std::string> const& screens)
{
    std::string output;
    if (CKXChildProcess::Run({"sh", "-c", "command -v Xvfb"}, output) != 0)
        return;
    // Xvfb picks a free display number itself and writes it to the pipe, so tests that start at once never
    // share one.
    int pipe[2] = {-1, -1};
    if (::pipe(pipe) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The reading end goes first: it may itself be the descriptor Xvfb is to write to.
    posix_spawn_file_actions_addclose(&actions, pipe[0]);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], DISPLAY_FD);
    // A desktop's server keeps running while its session lasts; a bare server resets itself whenever its last
    // client leaves and drops the connections that arrive meanwhile, which the tests' short-lived clients
    // would meet.
    std::vector<std::string> arguments = {"Xvfb",      "-displayfd", std::to_string(DISPLAY_FD),
                                          "-nolisten", "tcp",        "-noreset"};
    for (size_t i = 0; i < screens.size(); ++i)
        arguments.insert(arguments.end(), {"-screen", std::to_string(i), screens[i]});
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int const spawned = ::posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    std::string number;
    pollfd ready{pipe[0], POLLIN, 0};
    char digit = 0;
    while (spawned == 0 && ::poll(&ready, 1, START_BOUND_MILLISECONDS) == 1 && ::read(pipe[0], &digit, 1) == 1 &&
           digit != '\n')
        number += digit;
    ::close(pipe[0]);
    if (spawned != 0)
        return;
    if (number.empty())
    {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return;
    }
    m_pid = pid;
    m_sName = ":" + number;
    environment.Set("DISPLAY", m_sName);
}

CKXXvfbServer::~CKXXvfbServer()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
}
