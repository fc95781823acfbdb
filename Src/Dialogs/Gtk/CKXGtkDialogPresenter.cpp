#include "Dialogs/Gtk/CKXGtkDialogPresenter.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include "Dialogs/Gtk/CKXGtkDialogWindow.h"

namespace
{
// A Dismiss on its way to the thread that runs GTK.
struct CKXDismissRequest
{
    CKXGtkDialogPresenter* presenter;
    CKXDialog* dialog;
    unsigned long serial;
};

// Whether the host has started GDK already: its display manager type exists only once something asked for it,
// and asking for it here would make one.
bool HostRunsGtk()
{
    if (g_type_from_name("GdkDisplayManager") == 0)
        return false;
    return gdk_display_manager_get_default_display(gdk_display_manager_get()) != nullptr;
}
} // namespace

CKXGtkDialogPresenter* CKXGtkDialogPresenter::Instance()
{
    // Made once and kept for the process: GTK can neither be started twice nor be unloaded.
    static CKXGtkDialogPresenter* const s_presenter = new CKXGtkDialogPresenter();
    return s_presenter;
}

bool CKXGtkDialogPresenter::Acquire(std::string& refusal)
{
    std::lock_guard<std::mutex> const guard(m_stateLock);
    if (!m_failure.empty())
    {
        refusal = m_failure;
        return false;
    }
    if (m_started && m_ownsGtk && !pthread_equal(pthread_self(), m_thread))
    {
        refusal = "the dialog module runs GTK on thread " + std::to_string(m_threadId) +
                  ", which asked for the first dialog: ask for dialogs on that thread";
        return false;
    }
    // Whoever runs GLib's default main context runs GTK: a loop on another thread means this one must not.
    if (!g_main_context_acquire(g_main_context_default()))
    {
        refusal = "GTK's main context runs on another thread (the host's GUI thread): ask for dialogs on the "
                  "thread that runs it";
        return false;
    }
    if (!m_started)
    {
        m_ownsGtk = !HostRunsGtk();
        if (m_ownsGtk && !gtk_init_check(nullptr, nullptr))
        {
            m_failure = "GTK does not start on this display";
            refusal = m_failure;
            Release();
            return false;
        }
        m_started = true;
        m_thread = pthread_self();
        m_threadId = ::gettid();
    }
    return true;
}

void CKXGtkDialogPresenter::Release()
{
    g_main_context_release(g_main_context_default());
}

bool CKXGtkDialogPresenter::Present(CKXDialog& dialog)
{
    std::string refusal;
    if (!Acquire(refusal))
    {
        dialog.RefuseWith(refusal.c_str());
        return false;
    }
    {
        CKXGtkDialogWindow window(dialog);
        {
            std::lock_guard<std::mutex> const guard(m_windowsLock);
            m_windows[&dialog] = Shown{++m_serial, &window};
        }
        window.Run();
        std::lock_guard<std::mutex> const guard(m_windowsLock);
        m_windows.erase(&dialog);
    }
    Release();
    return true;
}

int CKXGtkDialogPresenter::PresentAlert(CKXDialog& dialog, int style, char const* title, char const* message,
                                        int buttonCount, char const* const* buttons)
{
    CKXGtkDialogWindow* window = nullptr;
    {
        std::lock_guard<std::mutex> const guard(m_windowsLock);
        auto const found = m_windows.find(&dialog);
        window = found != m_windows.end() ? found->second.window : nullptr;
    }
    return window != nullptr ? window->RunAlert(style, title, message, buttonCount, buttons) : 0;
}

void CKXGtkDialogPresenter::Dismiss(CKXDialog& dialog)
{
    unsigned long serial = 0;
    {
        std::lock_guard<std::mutex> const guard(m_windowsLock);
        auto const found = m_windows.find(&dialog);
        if (found == m_windows.end())
            return;
        serial = found->second.serial;
    }
    // The window belongs to the thread that runs GTK: it is ended there, if it is still the one shown.
    g_idle_add(OnDismiss, new CKXDismissRequest{this, &dialog, serial});
}

int CKXGtkDialogPresenter::OnDismiss(void* data)
{
    auto* request = static_cast<CKXDismissRequest*>(data);
    {
        std::lock_guard<std::mutex> const guard(request->presenter->m_windowsLock);
        auto const found = request->presenter->m_windows.find(request->dialog);
        if (found != request->presenter->m_windows.end() && found->second.serial == request->serial)
            found->second.window->End();
    }
    delete request;
    return G_SOURCE_REMOVE;
}

CKXDialogPresenter* LX4DialogsGtkPresenter()
{
    return CKXGtkDialogPresenter::Instance();
}
