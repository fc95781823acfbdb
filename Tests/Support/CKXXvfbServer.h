#pragma once
// A virtual X server of the test's own, with the screens the test asks for.

#include <string>
#include <vector>

#include <sys/types.h>

class CKXTestEnvironment;

// Starts Xvfb on a free display number with one X screen per entry of screens ("1920x1080x24": width,
// height and depth), points DISPLAY at it for the environment's lifetime and stops it when destroyed.
class CKXXvfbServer
{
public:
    CKXXvfbServer(CKXTestEnvironment& environment, std::vector<std::string> const& screens);
    ~CKXXvfbServer();
    CKXXvfbServer(CKXXvfbServer const&) = delete;
    CKXXvfbServer& operator=(CKXXvfbServer const&) = delete;

    // False when this machine has no Xvfb, or it did not start: the tests skip then.
    bool IsRunning() const { return m_pid > 0; }
    // ":N"
    std::string const& Name() const { return m_sName; }

private:
    pid_t m_pid = -1;
    std::string m_sName;
};
