#pragma once
// The dialog shown after a session closed unexpectedly: what the user was doing, and whether to ask again.

#include <memory>
#include <string>

#include "Platform/CKXPlatformDialog.h"

class CKXDialogSession;

// One controller per showing; the product name is set before the controls are built.
class UnexpectedCloseDialogController
{
public:
    // productName: UTF-8. Throws CKXPlatformUIException when the dialog's description cannot be loaded.
    // session: the showing, through which every step that reads or stores the library's state runs (the caller
    // builds the controller inside it).
    UnexpectedCloseDialogController(std::string productName, CKXDialogSession const& session);
    ~UnexpectedCloseDialogController();

    UnexpectedCloseDialogController(UnexpectedCloseDialogController const&) = delete;
    UnexpectedCloseDialogController& operator=(UnexpectedCloseDialogController const&) = delete;

    // Runs the dialog modally: 1 when closed by OK, -1 otherwise.
    int showUnexpectedCloseDialogWith();
    // Why the last run ended with nobody seeing the dialog.
    std::string const& NotShownReason() const { return m_window->NotShownReason(); }

    static constexpr char const NIB_NAME[] = "UnexpectedCloseDialog";
    static constexpr char const _messageTextField[] = "_messageTextField";
    static constexpr char const _userInputTextField[] = "_userInputTextField";
    static constexpr char const _notShowAgainButton[] = "_notShowAgainButton";
    static constexpr char const _okButton[] = "_okButton";
    static constexpr char const _cancelButton[] = "_cancelButton";

    // The longest description the field takes.
    static constexpr long long USER_INPUT_MAX_LENGTH = 1024;

private:
    void awakeFromNib();
    void okButtonClickAction();
    void cancelButtonClickAction();
    void notShowAgainClickAction();
    void controlTextDidChange();
    bool doCommandBySelector(CKXPlatformDialog::EKXTextCommand command, CKXPlatformDialog::TextSelection selection);
    void windowWillClose();
    void updateOKButton();
    void onOK();

    CKXDialogSession const& m_session;
    std::unique_ptr<CKXPlatformDialog> m_window;
    std::string m_productName;
    bool m_isOKButtonClicked = false;
};
