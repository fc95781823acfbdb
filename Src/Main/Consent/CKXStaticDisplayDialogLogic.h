#pragma once
// The process-wide marker that tells programs outside the library that the library is initialised in a process.

#include <string>

#include "Consent/CKXDisplayOptInDialogLogic.h"

// The marker is a named shared-memory object "LX4InitializedMappingObject_<pid>" of two zero bytes. This class
// keeps no marker; the platform class that GetInstance returns does.
class CKXStaticDisplayDialogLogic : public CKXDisplayOptInDialogLogic
{
public:
    // Bytes of the marker, all zero; nothing is ever written into them.
    static constexpr int MARKER_SIZE = 2;

    CKXStaticDisplayDialogLogic() = default;
    ~CKXStaticDisplayDialogLogic() override;

    // Built at its first use rather than by static initialisation, so that it never depends on the order in
    // which the library's files are initialised.
    static CKXStaticDisplayDialogLogic& GetInstance();

    // Creates the marker of the calling process; failures are swallowed, the library never depends on it.
    virtual void Init();
    // Removes the marker's name; this process keeps its mapping until the next Init.
    virtual void Uninit();
    // Maps the existing marker of this process; true when a view is mapped.
    virtual bool TrytoMap();

    static std::string MarkerName(int pid);
    // The pid of a name exactly as MarkerName makes it; 0 for any other name.
    static int MarkerPid(std::string const& name);
    // The check a program outside the library makes: the marker of pid exists and pid is still the process
    // that made it. A host that never stops the library leaves its marker behind, and a process id is reused
    // in time, so a marker counts only while a process of that id runs that started no later than the marker
    // was made.
    static bool IsLibraryInitializedIn(int pid);

protected:
    std::string m_sMarkerName;
    void* m_pMappedView = nullptr;
};
