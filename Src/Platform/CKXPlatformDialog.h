#pragma once
// One modal dialog as the consent dialogs' controllers drive it, in place of a window loaded from a nib.
//
// Controls are found by outlet name. An operation on an outlet the dialog lacks does nothing and a getter gives
// an empty or false answer, as a message to nil does, so a controller runs unchanged whatever a description
// holds. RunModal hands the dialog to the presenter (CKXPlatformDialogPresenter) as a CKXDialog; when there is
// none, or it cannot show the dialog, or it returns with the dialog still open, or the library dismisses the
// dialog while it is shown, the dialog ends as not shown: its close handler does not run, so nothing is booked
// as the user's answer. The user operations
// (Click, EditText, PressKey, ClickLink, UserClose, Cancel) are what a presenter calls for the user; they
// respect the enabled and hidden flags and do nothing once the dialog is dismissed.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <LX4/CKXDialogPresenter.h>

class CKXPlatformDialog
{
public:
    enum EKXControlKind
    {
        KX_LABEL,
        KX_TEXT_FIELD,
        KX_TEXT_VIEW,
        KX_BUTTON,
        KX_RADIO_BUTTON, // the radio buttons of one dialog exclude each other
        KX_CHECK_BOX,
    };
    enum EKXAlignment
    {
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
    // Editing commands a text control passes to its controller before acting on them.
    enum EKXTextCommand
    {
        KX_INSERT_NEWLINE, // Return
        KX_INSERT_TAB,     // Tab
    };
    // The characters of a text control that a text command replaces, counted in Unicode code points; equal
    // ends for a bare cursor.
    struct TextSelection
    {
        int start = 0;
        int end = 0;
    };
    struct KeyEvent
    {
        unsigned modifiers = 0;
        std::string charactersIgnoringModifiers;
    };
    enum EKXAlertStyle
    {
        KX_ALERT_WARNING = 0,
        KX_ALERT_INFORMATIONAL = 1,
        KX_ALERT_CRITICAL = 2,
    };
    // A message shown over the dialog until the user picks one of its buttons.
    struct Alert
    {
        EKXAlertStyle style = KX_ALERT_WARNING;
        std::string title;
        std::string message;
        std::vector<std::string> buttons;
    };
    static constexpr int MODAL_OK = 1;
    static constexpr int MODAL_CLOSED = -1;
    static constexpr int MODAL_NOT_SHOWN = 0;

    // What is left of a dismissal once the dialog is marked: the presenter's Dismiss, which the caller runs when
    // it holds no lock (a presenter may wait in it for its own thread, which may be waiting for the library).
    class Dismissal
    {
    public:
        void operator()() const;

    private:
        friend class CKXPlatformDialog;
        std::shared_ptr<CKXDialogPresenter> m_presenter;
        std::shared_ptr<CKXDialog> m_view;
    };

    explicit CKXPlatformDialog(std::string description);
    ~CKXPlatformDialog();
    CKXPlatformDialog(CKXPlatformDialog const&) = delete;
    CKXPlatformDialog& operator=(CKXPlatformDialog const&) = delete;

    // The process's presenter; null goes back to the default (CKXPlatformDialogPresenter). The dialogs run on
    // the host's main thread, but a host may install its presenter from another.
    static void SetPresenter(std::shared_ptr<CKXDialogPresenter> presenter);
    // The dialog a presenter was handed by RunModal; null for any other CKXDialog.
    static CKXPlatformDialog* FromView(CKXDialog& view);

    std::string const& Description() const { return m_description; }
    // A text field is editable, a text view only when its description says so.
    void AddControl(std::string const& outlet, EKXControlKind kind, bool editable = false);
    bool HasControl(std::string const& outlet) const { return m_controls.count(outlet) != 0; }
    std::vector<std::string> const& Outlets() const { return m_order; }
    EKXControlKind Kind(std::string const& outlet) const;
    bool IsEditable(std::string const& outlet) const;
    // How a presenter draws the window; set from the description.
    void SetDefaultButton(std::string const& outlet) { m_defaultButton = outlet; }
    std::string const& DefaultButton() const { return m_defaultButton; }
    void SetCancelButton(std::string const& outlet) { m_cancelButton = outlet; }
    std::string const& CancelButton() const { return m_cancelButton; }
    void SetBackground(std::string const& imagePath, int width, int height);
    std::string const& BackgroundImage() const { return m_backgroundImage; }
    int BackgroundWidth() const { return m_backgroundWidth; }
    int BackgroundHeight() const { return m_backgroundHeight; }
    void SetKeepsTitleBlack(std::string const& outlet, bool keeps);
    bool KeepsTitleBlack(std::string const& outlet) const;

    // The window.
    void SetWindowTitle(std::string const& title) { m_windowTitle = title; }
    std::string const& WindowTitle() const { return m_windowTitle; }
    void SetClosable(bool closable) { m_closable = closable; }
    bool IsClosable() const { return m_closable; }
    void Center() { m_centered = true; }
    // The host's window, handed to the presenter as it is.
    void SetMainWindow(void* window) { m_mainWindow = window; }
    void* MainWindow() const { return m_mainWindow; }
    bool IsCentered() const { return m_centered; }
    void MakeFirstResponder(std::string const& outlet);
    std::string const& FirstResponder() const { return m_firstResponder; }
    bool IsOpen() const { return m_open; }

    // Controls: texts in UTF-8 (a button's title is its text).
    void SetText(std::string const& outlet, std::string const& text);
    std::string Text(std::string const& outlet) const;
    void SetState(std::string const& outlet, int state);
    int State(std::string const& outlet) const;
    void SetEnabled(std::string const& outlet, bool enabled);
    bool IsEnabled(std::string const& outlet) const;
    void SetHidden(std::string const& outlet, bool hidden);
    bool IsHidden(std::string const& outlet) const;
    // A text view that shows text as a link to url, in the link style, not editable.
    void SetLink(std::string const& outlet, std::string const& text, std::string const& url, EKXAlignment alignment);
    std::string LinkURL(std::string const& outlet) const;
    std::optional<EKXAlignment> Alignment(std::string const& outlet) const;
    // Every edit of the control is offered to the formatter with the text it would leave, and applied whole
    // or not at all.
    void SetFormatter(std::string const& outlet, std::function<bool(std::string const&)> isPartialStringValid);
    // Where the cursor of a text control goes after the text command that changed its text; -1 leaves it to
    // the presenter.
    void SetCursorPosition(std::string const& outlet, int position);
    int CursorPosition(std::string const& outlet) const;
    // The byte offset in text of the character at position (the end for a position past it).
    static size_t ByteOffset(std::string const& text, int position);
    static int CharacterCount(std::string const& text);

    // What the controller is told.
    void OnAction(std::string const& outlet, std::function<void()> action);
    void OnTextChanged(std::string const& outlet, std::function<void()> changed);
    // Return true when the handler acted on the command itself; otherwise the command takes its usual course
    // (it ends the editing and leaves the text as it is). The selection is within the control's text.
    void OnTextCommand(std::string const& outlet, std::function<bool(EKXTextCommand, TextSelection)> handler);
    void OnKeyEquivalent(std::function<bool(KeyEvent const&)> handler) { m_keyEquivalent = std::move(handler); }
    void OnWillClose(std::function<void()> handler) { m_willClose = std::move(handler); }

    // The modal session: RunModal returns the code given to StopModal, MODAL_CLOSED when the dialog closed
    // without one, MODAL_NOT_SHOWN when nobody saw it (NotShownReason says why). Close tells OnWillClose once;
    // StopModal may be called from inside it.
    int RunModal();
    void StopModal(int code);
    void Close();
    std::string const& NotShownReason() const { return m_notShownReason; }
    // From any thread: ends the modal session as not shown and asks the presenter to take the dialog down.
    void Dismiss() { MarkDismissed()(); }
    // The same in two steps: marks the dialog, and gives the presenter's part to run later.
    Dismissal MarkDismissed();
    bool IsDismissed() const { return m_dismissed.load(); }
    // Shows an alert modally over the dialog: the index of the button that ended it, the first (the default
    // button) when no presenter shows it.
    int RunAlert(Alert const& alert);

    // The user's operations.
    void Click(std::string const& outlet);
    // Proposes text as the control's whole new text (typing and pasting alike); false when refused.
    bool EditText(std::string const& outlet, std::string const& text);
    bool PressKey(KeyEvent const& event);
    // Return or Tab in a text control, with the cursor at the end of its text or over selection; whether the
    // controller handled it.
    bool TextCommand(std::string const& outlet, EKXTextCommand command);
    bool TextCommand(std::string const& outlet, EKXTextCommand command, TextSelection selection);
    // Opens a link's URL; only http and https links are opened.
    bool ClickLink(std::string const& outlet);
    // The title bar's close button; nothing when the window is not closable.
    void UserClose();
    // Escape: the cancel button, or the close button when there is none.
    void Cancel();

private:
    class View;
    struct Control
    {
        EKXControlKind kind = KX_LABEL;
        bool editable = false;
        bool keepsTitleBlack = false;
        std::string text;
        int state = 0;
        bool enabled = true;
        bool hidden = false;
        std::string url;
        std::optional<EKXAlignment> alignment;
        int cursor = -1;
        std::function<bool(std::string const&)> formatter;
        std::function<void()> action;
        std::function<void()> changed;
        std::function<bool(EKXTextCommand, TextSelection)> command;
    };

    // The focus a presenter starts with: the first responder, else the default button while it is enabled,
    // else the first enabled control the user can change. Taken when the dialog opens, so that enabling a
    // control later does not move the focus away from where the user types.
    std::string InitialFocus() const;
    Control* Find(std::string const& outlet);
    Control const* Find(std::string const& outlet) const;
    bool AcceptsUser(Control const* control) const;

    std::string m_description;
    std::map<std::string, Control> m_controls;
    std::vector<std::string> m_order;
    std::string m_defaultButton;
    std::string m_cancelButton;
    std::string m_backgroundImage;
    int m_backgroundWidth = 0;
    int m_backgroundHeight = 0;
    std::string m_windowTitle;
    std::string m_firstResponder;
    std::string m_initialFocus;
    bool m_closable = true;
    bool m_centered = false;
    void* m_mainWindow = nullptr;
    bool m_open = false;
    bool m_closed = false;
    std::optional<int> m_stopCode;
    std::function<bool(KeyEvent const&)> m_keyEquivalent;
    std::function<void()> m_willClose;
    std::string m_notShownReason;
    std::string m_refusal; // what the presenter said when it refused the dialog
    std::shared_ptr<View> m_view;
    std::atomic<bool> m_dismissed{false};
    std::mutex m_presentingLock; // guards m_presenting, which Dismiss reads from another thread
    std::shared_ptr<CKXDialogPresenter> m_presenting;
};
