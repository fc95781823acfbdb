// A host with a toolkit of its own: it installs its presenter through the exported interface alone, starts the
// library, asks for the opt-in dialog, answers it as a person would and prints what it was shown, one fact a
// line. Its presenter works as toolkits do: the host's GUI thread (the one that runs main) draws the dialog and
// runs a loop of work, and another thread that wants something of it (Dismiss) hands the work to that loop and
// waits until it is taken. Usage: LX4PresenterHost <yes|decline|refuse|early|stop|desktop> [reminder]
//   yes      the person picks yes and OK;
//   decline  the person closes the window;
//   refuse   the presenter cannot show dialogs (for example, its toolkit is not running);
//   early    the presenter returns at once, with the dialog still open;
//   stop     another thread stops the library while the dialog is open, and the GUI thread goes on calling
//            the library meanwhile;
//   desktop  the host installs nothing: the library shows the dialog on the desktop's toolkit.
// With "reminder" the host runs the beta programme and asks for the start-up reminder, which is due at once
// there; otherwise it runs the release programme and asks for the dialog on request.

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "LX4/CKXDialogPresenter.h"
#include "LX4/CKXFacade.h"
#include "LX4/CKXWaypoint.h"

namespace
{
// The GUI thread's loop of work.
class CKXGuiLoop
{
public:
    // From another thread: runs work on the GUI thread and returns once it ran there.
    void RunOnGuiThread(std::function<void()> work)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        unsigned long const ticket = ++m_posted;
        m_work.push_back(std::move(work));
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_done >= ticket; });
    }

    // On the GUI thread: runs the work handed over so far; with wait, first waits until there is some or
    // until stops says the loop may end.
    void RunPending(bool wait, std::function<bool()> const& stops = {})
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (wait)
            m_changed.wait(lock, [&] { return !m_work.empty() || (stops && stops()); });
        while (!m_work.empty())
        {
            std::function<void()> work = std::move(m_work.front());
            m_work.pop_front();
            lock.unlock();
            work();
            lock.lock();
            ++m_done;
        }
        m_changed.notify_all();
    }

    // Wakes a loop that waits, after the state its stops reads changed.
    void Wake()
    {
        std::lock_guard<std::mutex> const guard(m_lock);
        m_changed.notify_all();
    }

private:
    std::mutex m_lock; // guards m_work, m_posted and m_done
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_work;
    unsigned long m_posted = 0;
    unsigned long m_done = 0;
};

class CKXHostPresenter : public CKXDialogPresenter
{
public:
    CKXHostPresenter(std::string answer, CKXGuiLoop& loop) : m_answer(std::move(answer)), m_loop(loop) {}

    bool Present(CKXDialog& dialog) override
    {
        if (m_answer == "refuse")
        {
            dialog.RefuseWith("the host's toolkit is not running");
            return false;
        }
        std::printf("dialog %s\ntitle %s\nclosable %d\ndefault %s\nfocus %s\n", dialog.Name(), dialog.WindowTitle(),
                    dialog.IsClosable() ? 1 : 0, dialog.DefaultButton(), dialog.FirstResponder());
        for (int index = 0; index < dialog.ControlCount(); ++index)
        {
            char const* outlet = dialog.Outlet(index);
            std::printf("control %s kind=%d enabled=%d hidden=%d link=%s\n", outlet, dialog.Kind(outlet),
                        dialog.IsEnabled(outlet) ? 1 : 0, dialog.IsHidden(outlet) ? 1 : 0,
                        dialog.LinkURL(outlet)[0] != '\0' ? "yes" : "no");
        }
        if (m_answer == "yes")
        {
            dialog.Click("okButton");
            std::printf("open after a disabled OK %d\n", dialog.IsOpen() ? 1 : 0);
            dialog.Click("yesRadioButton");
            std::printf("ok enabled by yes %d\n", dialog.IsEnabled("okButton") ? 1 : 0);
            dialog.Click("okButton");
        }
        else if (m_answer == "decline")
        {
            dialog.UserClose();
        }
        else if (m_answer == "stop")
        {
            RunUntilDismissed(dialog);
        }
        std::printf("open %d\n", dialog.IsOpen() ? 1 : 0);
        return true;
    }

    int PresentAlert(CKXDialog&, int, char const*, char const*, int, char const* const*) override { return 0; }

    void Dismiss(CKXDialog& dialog) override
    {
        m_loop.RunOnGuiThread([this, &dialog] { m_dismissed = &dialog; });
    }

    // Stops the library from another thread, on the host's exit path; the GUI thread serves its loop until the
    // stop has returned.
    void StopFromAnotherThread()
    {
        std::thread stopper(
            [this]
            {
                CKXFacade::Uninitialize(CKXWaypoint::Create(L"HostEnd"));
                {
                    std::lock_guard<std::mutex> const guard(m_stopLock);
                    m_stopped = true;
                }
                // Not under the stop's lock: the GUI thread reads it while it holds the loop's lock.
                m_loop.Wake();
            });
        m_stopper.swap(stopper);
    }

    void WaitForTheStop()
    {
        if (!m_stopper.joinable())
            return;
        while (!Stopped())
            m_loop.RunPending(true, [this] { return Stopped(); });
        m_stopper.join();
    }

private:
    // The dialog stays open while the host's run loop goes on: it redraws what the dialog says, and whenever the
    // dialog changed reads the session id (an entry that takes the library's lock) and asks for a dialog again,
    // until it is dismissed.
    void RunUntilDismissed(CKXDialog& dialog)
    {
        StopFromAnotherThread();
        bool wasOpen = true;
        while (m_dismissed != &dialog)
        {
            if (wasOpen && !dialog.IsOpen())
            {
                wasOpen = false;
                std::printf("session id once the dialog ended \"%ls\"\n", CKXFacade::GetLX4SessionId());
                CKXFacade::DisplayOptInDialog(nullptr, false);
                std::printf("asked for a dialog again\n");
            }
            m_loop.RunPending(false);
            std::this_thread::yield();
        }
        std::printf("dismissed 1\n");
    }

    bool Stopped()
    {
        std::lock_guard<std::mutex> const guard(m_stopLock);
        return m_stopped;
    }

    std::string m_answer;
    CKXGuiLoop& m_loop;
    CKXDialog* m_dismissed = nullptr; // written and read on the GUI thread only
    std::thread m_stopper;
    std::mutex m_stopLock; // guards m_stopped
    bool m_stopped = false;
};
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3)
        return 2;
    bool const reminder = argc == 3 && std::strcmp(argv[2], "reminder") == 0;
    CKXGuiLoop loop;
    CKXHostPresenter presenter(argv[1], loop);
    bool const own = std::strcmp(argv[1], "desktop") != 0;
    if (own)
        CKXDialogPresenter::Install(&presenter);
    CKXFacade::Initialize(CKXWaypoint::Create(L"HostStart"), nullptr, nullptr, L"{host-user}", 1033, 0, 0, 0,
                          reminder ? LX4_MODE_BETA : LX4_MODE_RELEASE, L"SN-1");
    CKXFacade::DisplayOptInDialog(nullptr, reminder);
    if (std::strcmp(argv[1], "stop") == 0)
        presenter.WaitForTheStop();
    else
        CKXFacade::Uninitialize(CKXWaypoint::Create(L"HostEnd"));
    if (own)
        CKXDialogPresenter::Install(nullptr);
    return 0;
}
