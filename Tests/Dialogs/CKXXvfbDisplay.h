#pragma once
// A virtual X display of the test's own, and the real input and screenshots that tests drive dialogs with.

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "Support/CKXXvfbServer.h"

class CKXTestEnvironment;

// Starts Xvfb on a free display number with a window manager (openbox) on it, points DISPLAY at it and stops both
// when destroyed. The dialog module's windows write where their controls are (LX4_DIALOGS_LAYOUT_FILE), so the
// input goes to a control by name.
class CKXXvfbDisplay
{
public:
    struct Rect
    {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        int enabled = 1;
        int checked = -1; // -1 for a control that is no check box or radio button; the window's X id
    };

    explicit CKXXvfbDisplay(CKXTestEnvironment& environment);
    ~CKXXvfbDisplay();
    CKXXvfbDisplay(CKXXvfbDisplay const&) = delete;
    CKXXvfbDisplay& operator=(CKXXvfbDisplay const&) = delete;

    // False when this machine has no Xvfb or no openbox, or they did not start: the tests skip then.
    bool IsRunning() const { return m_server.IsRunning() && m_managerPid > 0; }

    // Where the shown window's control is, once it is on the screen; nullopt when it is not there within the
    // bound (also when the control is hidden).
    std::optional<Rect> WaitForControl(std::string const& outlet) const;
    // Whether the shown window lists the control now.
    bool Shows(std::string const& outlet) const;
    // A click in the middle of the control, once it is enabled.
    bool Click(std::string const& outlet) const;
    // Gives the dialog the keyboard focus, then types or presses keys (xdotool's names); Type clicks the
    // control first.
    bool Type(std::string const& outlet, std::string const& text) const;
    bool Keys(std::string const& outlet, std::vector<std::string> const& keys) const;
    // Puts text on the clipboard (served by xclip until the display goes) and pastes it into the control, which
    // has the focus.
    bool Paste(std::string const& outlet, std::string const& text) const;
    // Waits for the alert the dialog shows over itself; gives it the focus, presses keys there and waits until
    // it has gone.
    bool WaitForAlert() const;
    bool AnswerAlert(std::vector<std::string> const& keys) const;
    // The title bar's close button, as a window manager presses it.
    bool CloseWindow() const;
    // Saves the whole screen as DialogScreenshots/<name>.png in the build folder.
    void Screenshot(std::string const& name) const;
    // Forgets the last window's controls, so the next WaitForControl sees the next window.
    void ForgetWindow() const;
    // The shown window's X id, once it is on the screen.
    std::optional<std::string> WindowId() const;
    // The actions the window manager allows the shown window (_NET_WM_ACTION_CLOSE, ...), once it manages it.
    std::vector<std::string> AllowedActions() const;
    // What the shown window asks the window manager to offer (_MOTIF_WM_HINTS): "functions F decorations D".
    std::string MotifHints() const;
    // The X id of the window the shown window is transient for, 0 for none.
    unsigned long TransientFor() const;
    // Whether a window named title is on the screen.
    bool ShowsWindowNamed(std::string const& title) const;

private:
    // The alert's window once one is shown (shown true), or the dialog's once none is (shown false).
    std::optional<std::string> AlertId(bool shown) const;

    CKXTestEnvironment& m_environment;
    std::string m_layoutFile;
    CKXXvfbServer m_server;
    pid_t m_managerPid = -1;
};
