#include "Foundation/CKXReactor.h"

#include <cerrno>

#include <ace/Framework_Component.h>
#include <ace/Reactor.h>
#include <ace/Thread_Manager.h>

#include "Foundation/CKXLogManager.h"

namespace
{
// ACE's own calls that create and remove the reactor singleton stay out of line, so that reports of the thread
// checker name the function of this class that made them (the suppression file lists them).
__attribute__((noinline)) ACE_Reactor* aceReactor()
{
    return ACE_Reactor::instance();
}

__attribute__((noinline)) void aceCloseReactor()
{
    // Closing the singleton through ACE's framework repository also takes it off the repository's list; a plain
    // close_singleton leaves it there, and the next start's reactor, often at the same address, is refused with an
    // error line on the host's standard error.
    if (ACE_Framework_Repository::instance()->remove_component(ACE_Reactor::name()) != 0)
        ACE_Reactor::close_singleton();
}
} // namespace

std::atomic<ACE_Reactor*> CKXReactor::m_pReactor{nullptr};
std::mutex CKXReactor::s_timerHold;
bool CKXReactor::m_sbThreadRunning = false;
ACE_thread_t CKXReactor::m_sThreadId{};
int CKXReactor::m_sThreadGroup = -1;

void CKXReactor::StartReactor()
{
    if (instance() != nullptr)
        return;
    m_pReactor.store(aceReactor(), std::memory_order_release);
    ACE_thread_t threadId{};
    int const group = ACE_Thread_Manager::instance()->spawn(&CKXReactor::run_reactor, instance(),
                                                            THR_NEW_LWP | THR_JOINABLE | THR_INHERIT_SCHED, &threadId);
    // The reactor stays set, so that timers can still be scheduled and are closed by StopReactor; none fires.
    if (group == -1)
    {
        int const error = errno;
        CKXSingleton<CKXLogManager>::GetInstance()->LogVA(
            CKXLogManager::KX_LOG_ERROR,
            "CKXReactor::StartReactor: the event-loop thread could not be started (errno %d)", error);
        return;
    }
    m_sThreadId = threadId;
    m_sThreadGroup = group;
    m_sbThreadRunning = true;
}

ACE_THR_FUNC_RETURN CKXReactor::run_reactor(void* argument)
{
    // The reactor dispatches only on its owner thread.
    auto* reactor = static_cast<ACE_Reactor*>(argument);
    reactor->owner(ACE_Thread::self());
    reactor->run_reactor_event_loop();
    return 0;
}

void CKXReactor::ForsakeInForkedChild()
{
    if (instance() == nullptr)
        return;
    ACE_Reactor::instance(static_cast<ACE_Reactor*>(nullptr), false);
    m_pReactor.store(nullptr, std::memory_order_release);
    ACE_Thread_Manager::instance()->wait_on_exit(0);
}

ACE_Reactor* CKXReactor::Shared()
{
    return aceReactor();
}

void CKXReactor::StopReactor()
{
    aceReactor()->end_reactor_event_loop();
    // Only the loop thread is waited for: a host's own ACE threads must not hold up the library's stop.
    if (m_sbThreadRunning)
    {
        ACE_Thread_Manager::instance()->join(m_sThreadId);
        m_sbThreadRunning = false;
        m_sThreadGroup = -1;
    }
    aceCloseReactor();
    m_pReactor.store(nullptr, std::memory_order_release);
}

void CKXReactor::SuspendAllThreads()
{
    if (instance() != nullptr && m_sbThreadRunning)
        ACE_Thread_Manager::instance()->suspend_grp(m_sThreadGroup);
}

void CKXReactor::ResumeAllThreads()
{
    if (instance() != nullptr && m_sbThreadRunning)
        ACE_Thread_Manager::instance()->resume_grp(m_sThreadGroup);
}
