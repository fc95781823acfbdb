#include "Consent/CKXStaticDisplayDialogLogicMac.h"

#include <cerrno>
#include <csignal>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
namespace bip = boost::interprocess;

// Owner read and write, everyone else read: any program of the machine may look for the marker.
unsigned const MARKER_PERMISSIONS = 0644;
// Where shm_open, and so Boost.Interprocess on Linux, keeps its named objects.
char const SHARED_MEMORY_FOLDER[] = "/dev/shm";

// Hosts ended by a signal never remove their markers. Only this account's own regular files of the marker's name
// go, and only when no process of that id runs any more: nothing of another account or another program is touched.
void RemoveMarkersOfEndedProcesses()
{
    int const folder = ::open(SHARED_MEMORY_FOLDER, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    DIR* listing = ::fdopendir(folder);
    if (listing == nullptr)
    {
        ::close(folder);
        return;
    }
    uid_t const self = ::geteuid();
    while (dirent const* entry = ::readdir(listing))
    {
        pid_t const pid = CKXStaticDisplayDialogLogic::MarkerPid(entry->d_name);
        struct stat info
        {
        };
        if (pid == 0 || pid == ::getpid() || ::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode) || info.st_uid != self)
            continue;
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            ::unlinkat(folder, entry->d_name, 0);
    }
    ::closedir(listing);
}
} // namespace

CKXStaticDisplayDialogLogicMac::~CKXStaticDisplayDialogLogicMac() = default;

void CKXStaticDisplayDialogLogicMac::Init()
{
    // Built here, not at construction: a child forked from an initialised host marks itself, not its parent.
    m_sMarkerName = MarkerName(static_cast<int>(getpid()));
    RemoveMarkersOfEndedProcesses();
    try
    {
        bip::shared_memory_object::remove(m_sMarkerName.c_str());
        // Only an object this call made is used: one that survived the removal belongs to someone else, who
        // could otherwise hand this process a marker it does not own.
        auto object = std::make_unique<bip::shared_memory_object>(
            bip::create_only, m_sMarkerName.c_str(), bip::read_write, bip::permissions(MARKER_PERMISSIONS));
        m_object = std::move(object);
        m_object->truncate(MARKER_SIZE);
        auto region = std::make_unique<bip::mapped_region>(*m_object, bip::read_write);
        m_region = std::move(region);
        m_pMappedView = m_region->get_address();
    }
    catch (...)
    {
        // The marker is a courtesy to other programs; nothing of the library depends on it.
    }
}

void CKXStaticDisplayDialogLogicMac::Uninit()
{
    if (!m_sMarkerName.empty())
        bip::shared_memory_object::remove(m_sMarkerName.c_str());
}

bool CKXStaticDisplayDialogLogicMac::TrytoMap()
{
    if (m_pMappedView != nullptr)
        return true;
    std::string const name = m_sMarkerName.empty() ? MarkerName(static_cast<int>(getpid())) : m_sMarkerName;
    try
    {
        auto object = std::make_unique<bip::shared_memory_object>(bip::open_only, name.c_str(), bip::read_write);
        auto region = std::make_unique<bip::mapped_region>(*object, bip::read_write);
        m_object = std::move(object);
        m_region = std::move(region);
        m_pMappedView = m_region->get_address();
    }
    catch (...)
    {
        return false;
    }
    return m_pMappedView != nullptr;
}
