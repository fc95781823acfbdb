#pragma once
// The desktop's presenter of the consent dialogs, on GTK 3: the one entry of the dialog module.

#include <map>
#include <mutex>

#include <pthread.h>

#include <LX4/CKXDialogPresenter.h>

class CKXGtkDialogWindow;

// GTK serves one thread: the one that first asked for a dialog, on which GTK was started. A dialog asked for on
// another thread is not shown.
class CKXGtkDialogPresenter : public CKXDialogPresenter
{
public:
    // The process's presenter, made on the first call; null when GTK does not start on this display.
    static CKXGtkDialogPresenter* Instance();

    bool Present(CKXDialog& dialog) override;
    int PresentAlert(CKXDialog& dialog, int style, char const* title, char const* message, int buttonCount,
                     char const* const* buttons) override;
    void Dismiss(CKXDialog& dialog) override;

private:
    CKXGtkDialogPresenter();

    pthread_t m_thread;
    std::mutex m_windowsLock; // guards m_windows, which Dismiss reads from another thread
    std::map<CKXDialog*, CKXGtkDialogWindow*> m_windows;
};

// What the library looks up in the module.
extern "C" __attribute__((visibility("default"))) CKXDialogPresenter* LX4DialogsGtkPresenter();
