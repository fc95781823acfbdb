#pragma once
// The scope guard of the facade mutex.

#include "Api/CKXFacadeGate.h"
#include "Config/CKXRuntimeConfig.h"

// Locks the facade mutex for the scope; the mutex is not recursive, so no locking entry calls another. In a forked
// child it locks nothing: a parent thread may have held the mutex at the fork, and there every entry finds the
// library not ready.
class CKXFacadeSync
{
public:
    CKXFacadeSync() : m_bLocked(!CKXFacadeGate::IsForkedChild())
    {
        if (m_bLocked)
            pthread_mutex_lock(&CKXRuntimeConfig::m_sFacadeCS);
    }
    ~CKXFacadeSync()
    {
        if (m_bLocked)
            pthread_mutex_unlock(&CKXRuntimeConfig::m_sFacadeCS);
    }
    CKXFacadeSync(CKXFacadeSync const&) = delete;
    CKXFacadeSync& operator=(CKXFacadeSync const&) = delete;

private:
    bool m_bLocked;
};
