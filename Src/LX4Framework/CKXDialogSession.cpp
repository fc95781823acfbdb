#include "LX4Framework/CKXDialogSession.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "Config/CKXRuntimeConfig.h"
#include "Foundation/CKXLogManager.h"
#include "Platform/CKXPlatformDialog.h"

namespace
{
// Immortal, like every static the tear-down may reach.
std::mutex s_openLock; // guards s_epoch, s_pOpen and s_pPending; taken after the facade gate, never before it
unsigned long s_epoch = 0;
std::vector<CKXPlatformDialog*>* s_pOpen = nullptr;
std::vector<CKXPlatformDialog::Dismissal>* s_pPending = nullptr;

unsigned long CurrentEpoch()
{
    std::lock_guard<std::mutex> const guard(s_openLock);
    return s_epoch;
}
} // namespace

CKXDialogSession::CKXDialogSession(void* mainWindow) : m_epoch(CurrentEpoch()), m_mainWindow(mainWindow) {}

bool CKXDialogSession::IsCurrent(CKXFacadeGate const& gate) const
{
    return gate.IsInside() && !CKXRuntimeConfig::m_sbIsUninitializing.load() && CurrentEpoch() == m_epoch;
}

int CKXDialogSession::RunModal(CKXPlatformDialog& dialog) const
{
    {
        std::lock_guard<std::mutex> const guard(s_openLock);
        if (s_epoch != m_epoch)
            return CKXPlatformDialog::MODAL_NOT_SHOWN;
        if (s_pOpen == nullptr)
            s_pOpen = new std::vector<CKXPlatformDialog*>();
        s_pOpen->push_back(&dialog);
    }
    dialog.SetMainWindow(m_mainWindow);
    int const code = dialog.RunModal();
    std::lock_guard<std::mutex> const guard(s_openLock);
    s_pOpen->erase(std::remove(s_pOpen->begin(), s_pOpen->end(), &dialog), s_pOpen->end());
    return code;
}

void CKXDialogSession::EndAll()
{
    std::lock_guard<std::mutex> const guard(s_openLock);
    ++s_epoch;
    if (s_pOpen == nullptr)
        return;
    if (s_pPending == nullptr)
        s_pPending = new std::vector<CKXPlatformDialog::Dismissal>();
    for (CKXPlatformDialog* dialog : *s_pOpen)
        s_pPending->push_back(dialog->MarkDismissed());
}

void CKXDialogSession::DismissEnded()
{
    std::vector<CKXPlatformDialog::Dismissal> pending;
    {
        std::lock_guard<std::mutex> const guard(s_openLock);
        if (s_pPending != nullptr)
            pending.swap(*s_pPending);
    }
    for (CKXPlatformDialog::Dismissal const& dismissal : pending)
        dismissal();
}

void CKXDialogSession::LogNotShown(char const* dialog, std::string const& reason)
{
    if (CKXLogManager* log = CKXLogManager::PeekInstance())
        log->LogVA(CKXLogManager::KX_LOG_INFO, "%s: the dialog was not shown (%s); nothing is stored", dialog,
                   reason.c_str());
}
