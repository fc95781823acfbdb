#pragma once
// A program started by argument vector that keeps running while the test watches what it does, as a host runs
// until its user closes it: the test ends it by closing the program's standard input.

#include <string>
#include <vector>

#include <sys/types.h>

class CKXRunningProgram
{
public:
    // Starts the program (looked up in PATH when the name has no "/") with the test's environment; what it
    // writes to standard output goes to outputFile. Throws std::runtime_error when it cannot be started.
    CKXRunningProgram(std::vector<std::string> const& arguments, std::string const& outputFile);
    // A program still running is killed and reaped, however the test ends.
    ~CKXRunningProgram();

    CKXRunningProgram(CKXRunningProgram const&) = delete;
    CKXRunningProgram& operator=(CKXRunningProgram const&) = delete;

    // Closes the program's standard input and waits for it: its exit code as CKXChildProcess::Wait gives it.
    int Finish();

private:
    pid_t m_pid = -1;
    int m_nInput = -1;
};
