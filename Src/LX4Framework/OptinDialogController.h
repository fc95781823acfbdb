#pragma once
// The opt-in dialog of the usage-data channel: its controls per run mode, what OK and closing store.

#include <memory>
#include <string>

#include <LX4/LX4Mode.h>

#include "Platform/CKXPlatformDialog.h"

class CKXConfigManager;
class CKXDialogSession;

// One controller per showing. It asks the configuration manager anew for each use, because the host may switch
// to the trial participation mode, which replaces the manager, while the dialog is open.
class OptinDialogController
{
public:
    // Builds the dialog of the process's run mode and sets up its controls. displayCPLink: whether to show the
    // compare-to-peer link, with param (already encoded) as its parameter; activeNotification: shown as the
    // start-up reminder; session: the showing, through which every step that reads or stores the library's
    // state runs (the caller builds the controller inside it). Throws CKXPlatformUIException when the dialog's
    // description cannot be loaded.
    OptinDialogController(bool displayCPLink, std::string const& param, bool activeNotification,
                          CKXDialogSession const& session);
    ~OptinDialogController();

    OptinDialogController(OptinDialogController const&) = delete;
    OptinDialogController& operator=(OptinDialogController const&) = delete;

    // Runs the dialog modally: 1 when closed by OK, -1 otherwise, 0 when nobody saw it.
    int showOptinDialog();
    bool getActiveNotification() const { return m_activeNotification; }
    // Why the last run ended with nobody seeing the dialog.
    std::string const& NotShownReason() const { return m_window->NotShownReason(); }
    std::string const& TestDriveLink() const { return m_testDriveLink; }

    // The dialog description of each run mode; unknown modes count as the release mode, as for the
    // configuration manager.
    static char const* NibName(LX4_MODE mode);
    // Shift and Control held (other modifiers allowed) and one space ignoring modifiers.
    static bool IsSendNowChord(CKXPlatformDialog::KeyEvent const& event);
    // The outlets.
    static constexpr char const titleTextField[] = "titleTextField";
    static constexpr char const contentTextView[] = "contentTextView";
    static constexpr char const emailTitleTextField[] = "emailTitleTextField";
    static constexpr char const emailEditTextField[] = "emailEditTextField";
    static constexpr char const yesRadioButton[] = "yesRadioButton";
    static constexpr char const noRadioButton[] = "noRadioButton";
    static constexpr char const yesCheckBox[] = "yesCheckBox";
    static constexpr char const yesTextField[] = "yesTextField";
    static constexpr char const privacyPolicyTextView[] = "privacyPolicyTextView";
    static constexpr char const learnMoreTextView[] = "learnMoreTextView";
    static constexpr char const previewHOZTextView[] = "previewHOZTextView";
    static constexpr char const okButton[] = "okButton";

    // The longest e-mail address the field takes.
    static constexpr long long EMAIL_MAX_LENGTH = 128;

private:
    void awakeFromNib();
    void initCloseButton();
    void initControls(CKXConfigManager& manager);
    void initDefaultOptIn(CKXConfigManager& manager);
    void setHyperlink(char const* outlet, std::string const& text, std::string const& url,
                      CKXPlatformDialog::EKXAlignment alignment);

    void okButtonClickAction();
    void yesRadioClickAction();
    void noRadioClickAction();
    void yesCheckBoxCheckedAction();
    void windowWillClose();
    bool performKeyEquivalent(CKXPlatformDialog::KeyEvent const& event);
    void onOK();
    void onCancel();
    // The participation type OK stores, 2 with the e-mail address to keep; false when the e-mail was refused.
    bool chooseParticipationType(int& type, std::wstring& email);

    CKXDialogSession const& m_session;
    LX4_MODE m_mode;
    std::unique_ptr<CKXPlatformDialog> m_window;
    std::string m_testDriveLink;
    int m_originalParticipationType = 0;
    bool m_activeNotification;
    bool m_isOKButtonClicked = false;
};
