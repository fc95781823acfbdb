#pragma once
// The desktop's presenter of the consent dialogs, on GTK 3: the one entry of the dialog module.

#include <map>
#include <mutex>
#include <string>

#include <pthread.h>
#include <sys/types.h>

#include <LX4/CKXDialogPresenter.h>

class CKXGtkDialogWindow;

// GTK serves one thread: the one that runs its main context. In a host that runs GTK itself that is the host's
// GUI thread, which the module finds as the owner of GLib's default main context; otherwise the module starts GTK
// on the thread that first asks for a dialog and serves that thread from then on. A dialog asked for on another
// thread is refused, with the thread to use in the refusal.
class CKXGtkDialogPresenter : public CKXDialogPresenter
{
public:
    // The process's presenter, made on the first call; GTK starts with the first dialog.
    static CKXGtkDialogPresenter* Instance();

    bool Present(CKXDialog& dialog) override;
    int PresentAlert(CKXDialog& dialog, int style, char const* title, char const* message, int buttonCount,
                     char const* const* buttons) override;
    void Dismiss(CKXDialog& dialog) override;

private:
    struct Shown
    {
        unsigned long serial = 0;
        CKXGtkDialogWindow* window = nullptr;
    };

    CKXGtkDialogPresenter() = default;
    // Whether this thread may run GTK now (it then owns the main context until Release); why not otherwise.
    bool Acquire(std::string& refusal);
    static void Release();
    static int OnDismiss(void* request);

    std::mutex m_stateLock; // guards the state of GTK below
    bool m_started = false;
    bool m_ownsGtk = false; // GTK was started here, not by the host
    pthread_t m_thread{};
    pid_t m_threadId = 0;
    std::string m_failure;

    std::mutex m_windowsLock; // guards m_windows and m_serial, which Dismiss reads from another thread
    std::map<CKXDialog*, Shown> m_windows;
    unsigned long m_serial = 0;
};

// What the library looks up in the module.
extern "C" __attribute__((visibility("default"))) CKXDialogPresenter* LX4DialogsGtkPresenter();
