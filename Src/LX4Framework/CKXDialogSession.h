#pragma once
// What one showing of a consent dialog may do while the library runs, and what a stop does to an open dialog.

#include <string>

#include "Api/CKXFacadeGate.h"

class CKXPlatformDialog;

// A dialog runs its modal session without any facade lock, so the host's run loop can call the library while
// the dialog is open and another thread can stop the library meanwhile. Every step of a showing that reads or
// stores the library's state (building the controls, storing the user's answer, the bookkeeping after the
// dialog) runs through Run: inside the facade gate as a reader, which never waits, and only while the library
// still runs the start in which the dialog was opened. A stop closes the gate, so it waits for a step under way
// and no later step runs; then EndAll marks every open dialog dismissed: it ends as not shown and whatever the
// user does after the stop began is not stored. Once the stop holds no lock any more, DismissEnded asks the
// presenters to take those dialogs down (a presenter may wait there for its own thread, which may be calling
// the library), and the stop does not wait for the dialogs to go.
class CKXDialogSession
{
public:
    // mainWindow: the host's window the dialogs of this showing belong to, handed to the presenter as it is.
    explicit CKXDialogSession(void* mainWindow);
    CKXDialogSession(CKXDialogSession const&) = delete;
    CKXDialogSession& operator=(CKXDialogSession const&) = delete;

    // Runs step and returns true while the library runs the start of this showing; otherwise false, and step
    // did not run.
    template <typename Step> bool Run(Step&& step) const
    {
        CKXFacadeGate const gate(CKXFacadeGate::KX_ENTER);
        if (!IsCurrent(gate))
            return false;
        step();
        return true;
    }

    // The dialog's modal session, open to EndAll; MODAL_NOT_SHOWN when the library stopped first.
    int RunModal(CKXPlatformDialog& dialog) const;

    // What the stop calls once it has closed the gate: every open dialog is marked dismissed and every showing
    // begun before is over.
    static void EndAll();
    // What the stop calls once it holds no lock: the presenters of the dialogs EndAll marked take them down.
    static void DismissEnded();

    // The log line of a dialog that ended without being shown to anybody.
    static void LogNotShown(char const* dialog, std::string const& reason);

private:
    bool IsCurrent(CKXFacadeGate const& gate) const;

    unsigned long m_epoch;
    void* m_mainWindow;
};
