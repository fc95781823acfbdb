#include "Facade/CKXLoadHooks.h"

#include <pthread.h>

#include <cstdlib>
#include <mutex>

#include <ace/Init_ACE.h>
#include <openssl/crypto.h>

#include "Analytics/CKXAvroLogBase.h"
#include "Analytics/CKXAvroLogManager.h"
#include "Analytics/CKXWhiteListManager.h"
#include "Api/CKXAPIManager.h"
#include "Api/CKXFacadeGate.h"
#include "Config/CKXConfigManager.h"
#include "Config/CKXRuntimeConfig.h"
#include "Events/CKXObjectPool.h"
#include "Foundation/CKXGlobalFileLock.h"
#include "Foundation/CKXLockBudget.h"
#include "Foundation/CKXLogManager.h"
#include "Foundation/CKXReactor.h"
#include "Foundation/CKXSingleton.h"
#include "Foundation/CKXString.h"
#include "Frameworks/CKXPlatformPreferences.h"
#include "Mapping/CKXMapFile.h"
#include "Transcript/CKXTranscriptManager.h"

namespace
{
// One recursive mutex per lock that OpenSSL asks for. OpenSSL 1.1.0 and later lock for themselves: there
// the count is 1 and the callback is never installed.
std::recursive_mutex** lock_mutex = nullptr;
int lock_count = 0;

[[maybe_unused]] void win32_locking_callback(int mode, int n, char const*, int)
{
    if ((mode & CRYPTO_LOCK) != 0)
        lock_mutex[n]->lock();
    else
        lock_mutex[n]->unlock();
}

void initializeOpenSSL()
{
    lock_count = CRYPTO_num_locks();
    lock_mutex = static_cast<std::recursive_mutex**>(OPENSSL_malloc(lock_count * sizeof(std::recursive_mutex*)));
    if (lock_mutex == nullptr)
        return;
    for (int i = 0; i < lock_count; ++i)
        lock_mutex[i] = new std::recursive_mutex();
    CRYPTO_set_locking_callback(win32_locking_callback);
}

void unInitializeOpenSSL()
{
    CRYPTO_set_locking_callback(nullptr);
    if (lock_mutex == nullptr)
        return;
    for (int i = 0; i < lock_count; ++i)
        delete lock_mutex[i];
    OPENSSL_free(lock_mutex);
    lock_mutex = nullptr;
}

void tearDownAtExit()
{
    lx4Uninit();
}

// A child forked before the first start, or after a stop, has nothing of its parent's to lose: it may start the
// library itself.
void forkedChild()
{
    if (!CKXRuntimeConfig::m_sbInitialized.load())
        return;
    CKXFacadeGate::MarkForkedChild();
    CKXReactor::ForsakeInForkedChild();
}

std::once_flag g_registeredAtExit;
} // namespace

__attribute__((constructor)) void my_load()
{
    initializeOpenSSL();
    // The platform drops the handler when the image is unloaded.
    ::pthread_atfork(nullptr, nullptr, forkedChild);
}

__attribute__((destructor)) void my_unload()
{
    lx4Uninit();
    unInitializeOpenSSL();
    CKXString::ReleaseThreadCaches();
    // Last: the named locks the tear-down used. A forked child never used them, and their table's lock may have been
    // held by a parent thread at the fork.
    if (CKXFacadeGate::IsForkedChild())
        return;
    globalFileLock.CloseAll();
    // What the library's threads may still use stays while a worker outlived the stop's bound.
    if (CKXTranscriptManager::LeftWorkerRunning())
        return;
    CKXAvroLogBase::ReleaseSchema();
    CKXPlatformPreferences::ForgetFiles();
    CKXObjectPool::FreeAll();
}

int lx4Uninit()
{
    // The stop may run twice (at exit and at the image's unload): the first run clears the succeeded flag,
    // which also turns away any host call that still arrives.
    // In a forked child the parent's threads, which the tear-down would stop and join, do not exist.
    if (CKXFacadeGate::IsForkedChild() || !CKXRuntimeConfig::m_sbInitialized.load() ||
        !CKXRuntimeConfig::m_sbInitSucceed.exchange(false))
        return 0;
    // Closed first and for the whole tear-down: an opt-in change handler inside the library finishes before the
    // managers go, and one that comes later is turned away, so none builds an API object after the release.
    CKXFacadeGate gate(CKXFacadeGate::KX_CLOSE);
    CKXRuntimeConfig::m_sbIsUninitializing = true;
    // The host's thread that exits or unloads the library waits for locks as a facade entry does.
    CKXLockBudget const budget;
    try
    {
        // The channels stop in the order of the library's own stop, before the event loop: each cancels its
        // timer itself, so no timer fires into a released manager, and no pass of the worker finds the
        // analytics manager gone (releasing both from the loop's close callbacks would leave that order to
        // chance).
        CKXTranscriptManager::CleanUp();
        if (CKXAvroLogManager::PeekInstance() != nullptr)
            CKXAvroLogManager::CleanUp();
        CKXReactor::StopReactor();
        CKXAPIManager::FreeInstance();
        CKXWhiteListManager::FreeInstance();
        CKXMapFile::FreeInstance();
        CKXConfigManager::ReleaseInstance();
        CKXLogManager::FreeInstance();
        ACE::fini();
    }
    catch (...)
    {
    }
    return 0;
}

void RegisterTearDownAtExit()
{
    std::call_once(g_registeredAtExit, [] { std::atexit(tearDownAtExit); });
}
