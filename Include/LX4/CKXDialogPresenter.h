#pragma once
// How a host shows the library's consent dialogs with its own toolkit.
//
// The library decides everything about a dialog: its controls, texts, links, which controls are enabled, hidden
// or checked, what OK does and when the dialog ends. A presenter only draws what a CKXDialog describes and passes
// on what the user does, through the dialog's user operations, re-reading the dialog after each of them. A host
// installs its presenter with CKXDialogPresenter::Install; without one the library shows its dialogs on GTK when
// a display is present, and otherwise counts a dialog as not shown: nothing is stored as the user's answer.
//
// Both classes are called through their virtual tables from code compiled apart from the library: the order of
// their virtual members is part of the interface and never changes.

#include "LX4/LX4Export.h"

// One dialog being shown. It belongs to the library and lives for one Present call. Every text is UTF-8; a text
// the dialog gives (a title, a control's text, a link) stays valid until the next user operation on the dialog
// or the end of Present, whichever comes first: copy what must last longer. An outlet names a control; a query
// about an outlet the dialog lacks gives an empty or false answer, and an operation on it does nothing.
//
// Drawing it:
// - Controls are laid out in the order the dialog lists them, buttons in a row of their own. A check box without
//   a text shares its row with the label listed right after it, which is the check box's title: a click on that
//   label is a click on the check box.
// - Radio buttons may all be unchecked (the person has not answered yet): draw them so, and check none on the
//   person's behalf.
// - The keyboard focus starts on FirstResponder, and moves there whenever an operation changes it.
class LX4_EXPORT CKXDialog
{
public:
    enum EKXControlKind
    {
        KX_LABEL = 0,
        KX_TEXT_FIELD = 1, // one line the user types into
        KX_TEXT_VIEW = 2,  // text, a link (LinkURL not empty) or, when editable, several lines the user types
        KX_BUTTON = 3,
        KX_RADIO_BUTTON = 4, // the radio buttons of one dialog exclude each other
        KX_CHECK_BOX = 5,
    };
    enum EKXAlignment
    {
        KX_ALIGN_NONE = -1,
        KX_ALIGN_LEFT = 0,
        KX_ALIGN_RIGHT = 1,
    };
    enum EKXModifier : unsigned
    {
        KX_MOD_SHIFT = 1,
        KX_MOD_CONTROL = 2,
        KX_MOD_OPTION = 4,
        KX_MOD_COMMAND = 8,
    };
    enum EKXTextCommand
    {
        KX_INSERT_NEWLINE = 0, // Return in a text control
        KX_INSERT_TAB = 1,     // Tab in a text control
    };

    virtual ~CKXDialog() = default;

    // The window.
    virtual char const* Name() const = 0; // the description's name, for example "HOZNormalDialog"
    virtual char const* WindowTitle() const = 0;
    // Whether the window may be closed with its title bar's close button.
    virtual bool IsClosable() const = 0;
    // False once the dialog has ended: Present returns then.
    virtual bool IsOpen() const = 0;
    // The control that has the keyboard focus: the one the dialog makes first, else (as the dialog opened) its
    // default button while that was enabled, else its first enabled control the person can change; "" for none.
    virtual char const* FirstResponder() const = 0;
    // The button that Return presses ("" for none) and the one that Escape presses ("" for none: Escape then
    // closes the window only where it may be closed).
    virtual char const* DefaultButton() const = 0;
    virtual char const* CancelButton() const = 0;
    // The image drawn behind the controls, a PNG file ("" for none), scaled to the given size when it is not 0.
    virtual char const* BackgroundImage() const = 0;
    virtual int BackgroundWidth() const = 0;
    virtual int BackgroundHeight() const = 0;

    // The controls, in the order the dialog lists them.
    virtual int ControlCount() const = 0;
    virtual char const* Outlet(int index) const = 0;
    virtual int Kind(char const* outlet) const = 0; // an EKXControlKind, -1 for an unknown outlet
    virtual char const* Text(char const* outlet) const = 0;
    virtual int State(char const* outlet) const = 0; // 1 checked, 0 not
    virtual bool IsEnabled(char const* outlet) const = 0;
    virtual bool IsHidden(char const* outlet) const = 0;
    virtual bool IsEditable(char const* outlet) const = 0;
    virtual char const* LinkURL(char const* outlet) const = 0;
    virtual int Alignment(char const* outlet) const = 0; // an EKXAlignment
    // A button whose title stays black while it is disabled.
    virtual bool KeepsTitleBlack(char const* outlet) const = 0;

    // What the user does. Each respects the enabled and hidden flags and may end the dialog.
    virtual void Click(char const* outlet) = 0;
    // Proposes text as the control's whole new text (typing and pasting alike); false when it was refused, and
    // the control then keeps its text.
    virtual bool EditText(char const* outlet, char const* text) = 0;
    // Return or Tab in a text control, with the cursor at the end of its text: see TextCommandAt, which a
    // presenter that knows the cursor calls instead.
    virtual bool TextCommand(char const* outlet, int command) = 0;
    // A key pressed with modifiers (EKXModifier bits), the characters it types ignoring them: true when handled.
    virtual bool PressKey(unsigned modifiers, char const* characters) = 0;
    // A click on a link: the library opens web links itself; true when one was opened.
    virtual bool ClickLink(char const* outlet) = 0;
    // The title bar's close button: nothing when the window may not be closed.
    virtual void UserClose() = 0;
    // Escape: presses the cancel button, or closes the window when it has none and may be closed.
    virtual void Cancel() = 0;

    // Added after the members above, whose slots stay where they were.

    // The host's window the dialog belongs to, as the host passed it to the dialog entry; null for none. An
    // opaque handle: a presenter uses it only when it knows it as a window of its own toolkit.
    virtual void* MainWindow() const = 0;
    // Return or Tab in a text control whose selection runs from selectionStart up to selectionEnd (equal for a
    // bare cursor), counted in characters (Unicode code points) of the control's text: true when the dialog
    // acted on it, and the control's text and CursorPosition then give the result; false when the command takes
    // its usual course (Return presses the default button, Tab moves the focus on).
    virtual bool TextCommandAt(char const* outlet, int command, int selectionStart, int selectionEnd) = 0;
    // Where the dialog put the cursor of a text control, in characters, when it last changed the control's text
    // for a text command; -1 when it did not place it: the presenter keeps the cursor where it was.
    virtual int CursorPosition(char const* outlet) const = 0;
    // Why the presenter cannot show the dialog: called before Present returns false, for the library's log.
    virtual void RefuseWith(char const* reason) = 0;

protected:
    CKXDialog() = default;
    CKXDialog(CKXDialog const&) = default;
    CKXDialog& operator=(CKXDialog const&) = default;
};

// A host's toolkit. The library calls Present and PresentAlert on the thread that asked for the dialog, and
// Dismiss from any other thread, holding none of its locks.
class LX4_EXPORT CKXDialogPresenter
{
public:
    enum EKXAlertStyle
    {
        KX_ALERT_WARNING = 0,
        KX_ALERT_INFORMATIONAL = 1,
        KX_ALERT_CRITICAL = 2,
    };

    virtual ~CKXDialogPresenter() = default;

    // Shows the dialog modally and returns true once it has ended (dialog.IsOpen() false) or Dismiss asked for
    // it. A Present that returns while the dialog is still open, not dismissed, ends it as not shown: nothing is
    // stored as the person's answer (a reminder stays due), as for false. False when the presenter cannot show
    // the dialog at all (say why with RefuseWith first).
    virtual bool Present(CKXDialog& dialog) = 0;
    // Shows a message over the dialog being presented, with buttonCount buttons (the first is the default), and
    // returns the index of the one the user picked; Dismiss ends it too, with any index.
    virtual int PresentAlert(CKXDialog& dialog, int style, char const* title, char const* message, int buttonCount,
                             char const* const* buttons) = 0;
    // The library stops while the dialog (or an alert over it) is presented, and counts it as not shown: end
    // PresentAlert and Present soon. Called from any thread, as the stop ends, possibly after Present returned
    // (then it does nothing). It may hand the request to the presenter's own thread and wait for it to be taken,
    // but must not wait for Present to return, and must not call the dialog's operations: the dialog names which
    // one to end.
    virtual void Dismiss(CKXDialog& dialog) = 0;

    // Installs the presenter of every later dialog; null goes back to the library's own. The host keeps the
    // presenter and must keep it alive until it installs another, no dialog it presents is open and no stop
    // that may dismiss one is under way.
    static void Install(CKXDialogPresenter* presenter);

protected:
    CKXDialogPresenter() = default;
    CKXDialogPresenter(CKXDialogPresenter const&) = default;
    CKXDialogPresenter& operator=(CKXDialogPresenter const&) = default;
};
