#pragma once
// The notice of the analytics channel: shown once as the active notification, or on request with a check box
// that switches the analytics opt-in.

#include <memory>
#include <string>

#include "Platform/CKXPlatformDialog.h"

class CKXConfigManager;
class CKXDialogSession;

// One controller per showing; its state belongs to the instance and is set before the controls are built. It
// asks the configuration manager anew for each use.
class PEXDialogController
{
public:
    // Builds the dialog and its controls; session: the showing, through which every step that reads or stores
    // the library's state runs (the caller builds the controller inside it). Throws CKXPlatformUIException when
    // its description cannot be loaded.
    PEXDialogController(bool activeNotification, CKXDialogSession const& session);
    ~PEXDialogController();

    PEXDialogController(PEXDialogController const&) = delete;
    PEXDialogController& operator=(PEXDialogController const&) = delete;

    // 1 when closed by OK, or at once without showing anything when the active notification was already
    // given; -1 otherwise; 0 when nobody saw it.
    int showPEXDialog();
    // Why the last run ended with nobody seeing the dialog.
    std::string const& NotShownReason() const { return m_window->NotShownReason(); }

    static constexpr char const NIB_NAME[] = "JVODialog";
    static constexpr char const contentTextView[] = "contentTextView";
    static constexpr char const optinCheckBox[] = "optinCheckBox";
    static constexpr char const learnTextView[] = "learnTextView";
    static constexpr char const privacyTextView[] = "privacyTextView";
    static constexpr char const checkBoxTitleTextField[] = "checkBoxTitleTextField";
    static constexpr char const titleTextField[] = "titleTextField";
    static constexpr char const okButton[] = "okButton";

private:
    void awakeFromNib();
    void setHyperlink(char const* outlet, std::string const& text, std::string const& url);
    void okButtonClickAction();
    void windowWillClose();
    void onOK();

    CKXDialogSession const& m_session;
    std::unique_ptr<CKXPlatformDialog> m_window;
    bool m_activeNotification;
    bool m_isOKButtonClicked = false;
    int m_oldCheckBoxState = 0;
};
