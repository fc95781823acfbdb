#pragma once
// A presenter that plays the user from a script, one step per dialog shown, installed while the object lives.
// Alerts are recorded and answered with their first button.

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/CKXPlatformDialog.h"

class CKXScriptedPresenter
{
public:
    using Step = std::function<void(CKXPlatformDialog&)>;

    CKXScriptedPresenter();
    // Removes the presenter, so a later dialog is shown to nobody.
    ~CKXScriptedPresenter();
    CKXScriptedPresenter(CKXScriptedPresenter const&) = delete;
    CKXScriptedPresenter& operator=(CKXScriptedPresenter const&) = delete;

    // The next dialog shown runs step; a dialog that the step (or no step left) leaves open is then closed as
    // with the close button, whether the window has one or not.
    void Then(Step step);
    // The descriptions of the dialogs shown, in order.
    std::vector<std::string> Shown() const;
    // The alerts shown, in order.
    std::vector<CKXPlatformDialog::Alert> Alerts() const;

private:
    class CKXPresenter;
    std::shared_ptr<CKXPresenter> m_presenter;
};
