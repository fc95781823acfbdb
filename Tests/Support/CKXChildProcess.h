#pragma once
// Runs test code in forked child processes, for locks and files shared between processes.

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

class CKXChildProcess
{
public:
    // Forks a child that runs body and exits with its result (0 for success). Returns the child's pid.
    static pid_t Start(std::function<int()> const& body);
    // Waits for the child; its exit code, or 128 + the signal that ended it, or -1.
    static int Wait(pid_t pid);
    // Starts count children (each gets its index) and waits for all; their exit codes in order.
    static std::vector<int> RunAll(int count, std::function<int(int)> const& body);
    // What Run collects from the program.
    enum class Collect
    {
        Output,         // standard output; standard error goes to the test's
        OutputAndErrors // both, interleaved as written, for checks that read a tool's complaints
    };
    // Runs a program (looked up in PATH when the name has no "/") with the test's environment, its arguments
    // passed as they are (no shell reads them, so paths with blanks or quotes need no care), and collects what
    // it writes. The exit code as Wait gives it, or 127 when the program cannot be started.
    static int Run(std::vector<std::string> const& arguments, std::string& output, Collect collect = Collect::Output);
};
