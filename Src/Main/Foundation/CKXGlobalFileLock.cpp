#include "Foundation/CKXGlobalFileLock.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <type_traits>

#include <sys/sem.h>
#include <unistd.h>

#include <ace/ACE.h>
#include <ace/Process_Mutex.h>

#include "Foundation/CKXLogManager.h"

static_assert(std::is_trivially_destructible_v<CKXGlobalFileLock>,
              "the lock table must outlive the static destructors that run before the unload hook");

CKXGlobalFileLock globalFileLock;
wchar_t const* const strLockName = L"LX4_GLOBAL_FILE_LOCK";

namespace
{
// Read and write for every user: the locks are machine-wide, shared by the processes of all users.
mode_t const LOCK_SET_MODE = 0666;
// The lock semaphore of ACE's complex semaphore set comes after the two it keeps for itself.
unsigned short const LOCK_SEMAPHORE = 2;

// Takes the lock of the set the process mutex opened, as its own acquire does (SEM_UNDO), but waits at most
// `seconds`: ACE offers no timed acquire on System V semaphores. A signal that interrupts the wait is no failure.
bool AcquireWithin(std::wstring const& name, int seconds)
{
    std::string const keyName = CKXGlobalFileLock::KeyName(name);
    auto const key = static_cast<key_t>(ACE::crc32(keyName.c_str()));
    int const set = key == IPC_PRIVATE ? -1 : ::semget(key, 0, 0);
    if (set < 0)
        return false;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;)
    {
        auto const left =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        timespec wait{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
        sembuf take{LOCK_SEMAPHORE, -1, SEM_UNDO};
        if (::semtimedop(set, &take, 1, &wait) == 0)
            return true;
        if (errno != EINTR)
        {
            if (errno != EAGAIN)
                return false;
            break;
        }
    }
    if (CKXLogManager* log = CKXSingleton<CKXLogManager>::PeekInstance())
        log->LogVA(CKXLogManager::KX_LOG_ERROR, "Lock %s not taken within %d seconds", keyName.c_str(), seconds);
    return false;
}
} // namespace

struct CKXGlobalFileLock::CKXNamedLock
{
    std::unique_ptr<ACE_Process_Mutex> m_pMutex;
    // A child made by fork inherits the table but not the parent's count in the set; it opens its own.
    pid_t m_nOpener;
};

std::string CKXGlobalFileLock::KeyName(std::wstring const& name)
{
    std::string key;
    key.reserve(name.size());
    for (wchar_t character : name)
        key.push_back(static_cast<char>(static_cast<unsigned char>(character & 0xFF)));
    return key;
}

ACE_Process_Mutex& CKXGlobalFileLock::operator[](std::wstring const& name)
{
    std::lock_guard<std::mutex> guard(m_tableLock);
    if (m_pTable == nullptr)
        m_pTable = new std::map<std::wstring, std::unique_ptr<CKXNamedLock>>();
    std::unique_ptr<CKXNamedLock>& entry = (*m_pTable)[name];
    pid_t const self = ::getpid();
    if (entry != nullptr && entry->m_nOpener != self)
    {
        // Closing the inherited set would count out the parent; it is left to the parent.
        static_cast<void>(entry->m_pMutex.release());
        entry.reset();
    }
    if (entry == nullptr)
    {
        auto created = std::make_unique<CKXNamedLock>();
        created->m_pMutex = std::make_unique<ACE_Process_Mutex>(KeyName(name).c_str(), nullptr, LOCK_SET_MODE);
        created->m_nOpener = self;
        entry = std::move(created);
    }
    return *entry->m_pMutex;
}

void CKXGlobalFileLock::CloseAll()
{
    std::lock_guard<std::mutex> guard(m_tableLock);
    if (m_pTable == nullptr)
        return;
    pid_t const self = ::getpid();
    for (auto& [name, entry] : *m_pTable)
    {
        if (entry->m_nOpener != self)
            static_cast<void>(entry->m_pMutex.release());
    }
    delete m_pTable;
    m_pTable = nullptr;
}

CKXGlobalFileGuard::CKXGlobalFileGuard(std::wstring const& name) : m_pLock(nullptr), m_nResult(-1)
{
    std::wstring const lockName = name.empty() ? std::wstring(strLockName) : name;
    try
    {
        m_pLock = &globalFileLock[lockName];
    }
    catch (...)
    {
        return;
    }
    if (AcquireWithin(lockName, NKXConsts::LOCK_WAIT_SECONDS))
        m_nResult = 0;
}

CKXGlobalFileGuard::~CKXGlobalFileGuard()
{
    if (m_nResult == 0)
        m_pLock->release();
}
