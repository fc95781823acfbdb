#include "Frameworks/CKXNotificationCenter.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Foundation/CKXLockBudget.h"
#include "Foundation/CKXLogManager.h"

namespace
{
constexpr std::size_t MAX_NAME_LENGTH = 128;
constexpr mode_t FOLDER_MODE = 0700;
constexpr mode_t POST_FILE_MODE = 0600;
// How often a listener whose folder went away (removed or moved) tries to watch it again.
constexpr int REWATCH_INTERVAL_MS = 1000;
constexpr std::uint32_t WATCH_EVENTS =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// Logged without creating the log: this layer must not decide when the library's log starts.
void LogError(char const* format, char const* detail)
{
    if (CKXLogManager* log = CKXSingleton<CKXLogManager>::PeekInstance())
        log->LogVA(CKXLogManager::KX_LOG_ERROR, format, detail);
}

bool IsNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '{' || c == '}' ||
           c == '-' || c == '_' || c == '.';
}

// Creates every missing folder of the path with FOLDER_MODE; an existing one is left as it is.
void CreateFolders(std::string const& folder)
{
    for (std::string::size_type slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1))
        ::mkdir(folder.substr(0, slash).c_str(), FOLDER_MODE);
    ::mkdir(folder.c_str(), FOLDER_MODE);
}

// Opens the folder into `fd` once it is known to be a real folder of this user with no access for anyone else;
// false otherwise.
bool OpenFolder(std::string const& folder, CKXFileDescriptor& fd, bool logFailure = true)
{
    fd.Reset();
    if (folder.empty())
        return false;
    CreateFolders(folder);
    fd.Reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status
    {
    };
    if (fd.Get() < 0 || ::fstat(fd.Get(), &status) != 0 || status.st_uid != ::geteuid() ||
        ((status.st_mode & 077) != 0 && ::fchmod(fd.Get(), FOLDER_MODE) != 0))
    {
        if (logFailure)
            LogError("Notification folder %s is missing, a link or not the user's own.", folder.c_str());
        fd.Reset();
        return false;
    }
    return true;
}
} // namespace

CKXNotificationCenter::CKXNotificationCenter(std::string folder)
    : m_sFolder(std::move(folder)), m_nNextId(1), m_nDelivering(0)
{
}

CKXNotificationCenter::~CKXNotificationCenter()
{
    Stop();
}

bool CKXNotificationCenter::IsValidName(std::string const& name)
{
    if (name.empty() || name.size() > MAX_NAME_LENGTH || name.front() == '.')
        return false;
    for (char c : name)
    {
        if (!IsNameCharacter(c))
            return false;
    }
    return true;
}

bool CKXNotificationCenter::Post(std::string const& name) const
{
    if (!IsValidName(name))
    {
        // The name itself stays out of the log: it may be anything.
        LogError("Notification not posted to %s: the name is not a plain file name.", m_sFolder.c_str());
        return false;
    }
    CKXFileDescriptor folder;
    if (!OpenFolder(m_sFolder, folder))
        return false;
    // Non-blocking: a FIFO planted under the name must not hang the poster.
    CKXFileDescriptor file(::openat(folder.Get(), name.c_str(),
                                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                                    POST_FILE_MODE));
    if (file.Get() < 0 || !file.Close())
    {
        LogError("Notification not posted to %s: the file cannot be written.", m_sFolder.c_str());
        return false;
    }
    return true;
}

int CKXNotificationCenter::AddObserver(std::string const& name, Observer observer)
{
    if (!IsValidName(name) || !observer)
        return 0;
    std::lock_guard<std::mutex> guard(m_observerLock);
    int const id = m_nNextId++;
    m_observers[id] = Registration{name, std::make_shared<Observer>(std::move(observer))};
    return id;
}

void CKXNotificationCenter::RemoveObserver(int id)
{
    std::unique_lock<std::mutex> lock(m_observerLock);
    m_observers.erase(id);
    if (std::this_thread::get_id() == m_listenerThread)
        return;
    m_deliveryDone.wait(lock, [this, id] { return m_nDelivering != id; });
}

bool CKXNotificationCenter::Start()
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    if (m_listener.joinable())
        return true;
    CKXFileDescriptor folder;
    bool const opened = OpenFolder(m_sFolder, folder);
    m_inotify.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    m_stop.Reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    int const watch = !opened || m_inotify.Get() < 0 || m_stop.Get() < 0
                          ? -1
                          : ::inotify_add_watch(m_inotify.Get(), m_sFolder.c_str(), WATCH_EVENTS);
    if (watch >= 0)
    {
        try
        {
            m_listener = std::thread(&CKXNotificationCenter::listen, this, m_inotify.Get(), m_stop.Get(), watch);
            return true;
        }
        catch (std::system_error const&)
        {
        }
    }
    LogError("Notifications of %s cannot be watched.", m_sFolder.c_str());
    m_inotify.Reset();
    m_stop.Reset();
    return false;
}

void CKXNotificationCenter::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_observerLock);
        if (std::this_thread::get_id() == m_listenerThread)
        {
            LogError("Notifications of %s: the listener cannot stop itself.", m_sFolder.c_str());
            return;
        }
    }
    std::lock_guard<std::mutex> guard(m_stateLock);
    if (!m_listener.joinable())
        return;
    std::uint64_t const one = 1;
    CKXFileDescriptor::WriteAll(m_stop.Get(), &one, sizeof one);
    m_listener.join();
    m_inotify.Reset();
    m_stop.Reset();
}

bool CKXNotificationCenter::IsListening() const
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_listener.joinable();
}

void CKXNotificationCenter::listen(int inotifyFd, int stopFd, int watch)
{
    {
        std::lock_guard<std::mutex> guard(m_observerLock);
        m_listenerThread = std::this_thread::get_id();
    }
    for (;;)
    {
        pollfd descriptors[] = {{stopFd, POLLIN, 0}, {inotifyFd, POLLIN, 0}};
        int const ready = ::poll(descriptors, 2, watch < 0 ? REWATCH_INTERVAL_MS : -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || descriptors[0].revents != 0)
            break;
        if (ready == 0)
        {
            // Quietly: this repeats every interval until the folder can be had again.
            CKXFileDescriptor folder;
            if (OpenFolder(m_sFolder, folder, false))
                watch = ::inotify_add_watch(inotifyFd, m_sFolder.c_str(), WATCH_EVENTS);
            // Posts made while the folder was gone were missed; the observers re-read what a post announces.
            if (watch >= 0)
                deliver(nullptr);
            continue;
        }
        if ((descriptors[1].revents & POLLIN) != 0)
            readEvents(inotifyFd, watch);
    }
    std::lock_guard<std::mutex> guard(m_observerLock);
    m_listenerThread = std::thread::id();
}

void CKXNotificationCenter::readEvents(int inotifyFd, int& watch)
{
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    ssize_t const length = ::read(inotifyFd, buffer, sizeof buffer);
    for (ssize_t offset = 0; offset < length;)
    {
        auto const* event = reinterpret_cast<inotify_event const*>(buffer + offset);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if ((event->mask & IN_Q_OVERFLOW) != 0)
        {
            deliver(nullptr);
            continue;
        }
        // Events of a watch given up earlier still arrive, the last being its IN_IGNORED.
        if (event->wd != watch)
            continue;
        if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0)
        {
            // A moved folder is no longer the one that posts go to; a removed one is recreated by the next post.
            ::inotify_rm_watch(inotifyFd, watch);
            watch = -1;
            continue;
        }
        if (event->len > 0)
        {
            std::string const name(event->name);
            if (IsValidName(name))
                deliver(&name);
        }
    }
}

void CKXNotificationCenter::deliver(std::string const* name)
{
    std::vector<std::pair<int, std::shared_ptr<Observer>>> targets;
    {
        std::lock_guard<std::mutex> guard(m_observerLock);
        for (auto const& [id, registration] : m_observers)
        {
            if (name == nullptr || registration.name == *name)
                targets.emplace_back(id, registration.observer);
        }
    }
    for (auto const& [id, observer] : targets)
    {
        {
            std::lock_guard<std::mutex> guard(m_observerLock);
            // Removed since the list was taken.
            if (m_observers.count(id) == 0)
                continue;
            m_nDelivering = id;
        }
        try
        {
            // The library's own thread waits for locks as a facade entry does: the stop joins it.
            CKXLockBudget const budget;
            (*observer)();
        }
        catch (...)
        {
            LogError("Notifications of %s: an observer failed.", m_sFolder.c_str());
        }
        {
            std::lock_guard<std::mutex> guard(m_observerLock);
            m_nDelivering = 0;
        }
        m_deliveryDone.notify_all();
    }
}
