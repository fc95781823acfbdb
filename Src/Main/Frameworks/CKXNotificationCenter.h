#pragma once
// Named notifications that reach every process of the user, the poster included, through a shared folder.

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Platform/CKXFileDescriptor.h"

// Posting a name writes (or rewrites) an empty file of that name into the folder. Each process that listens
// watches the folder with inotify on a listener thread of its own and calls the observers of the name there,
// with none of this object's locks held. Notifications carry nothing but their name, so receivers re-read
// whatever state the post announced; posts close together may arrive as one call.
//
// The folder is the caller's (every process of the user must pass the same one). It is created with mode 0700
// and must be a real folder owned by this user: a link or another user's folder is refused, so other users can
// neither post nor watch. Names become file names: only IsValidName names are accepted.
class CKXNotificationCenter
{
public:
    using Observer = std::function<void()>;

    explicit CKXNotificationCenter(std::string folder);
    // Stops the listener.
    ~CKXNotificationCenter();

    CKXNotificationCenter(CKXNotificationCenter const&) = delete;
    CKXNotificationCenter& operator=(CKXNotificationCenter const&) = delete;

    // 1 to 128 characters of ASCII letters, digits and "{}-_.", not starting with ".": a GUID in braces or a
    // word such as "UNSET", never a path.
    static bool IsValidName(std::string const& name);

    // Reaches every process listening on the folder at the time, this one included. Works whether or not this
    // object listens. False for an invalid name or when the file cannot be written.
    bool Post(std::string const& name) const;

    // Calls `observer` on the listener thread for each post of `name`; an id above 0 for RemoveObserver, or 0
    // for an invalid name or an empty observer. Observers may be added before or after Start.
    int AddObserver(std::string const& name, Observer observer);
    // After it returns the observer is never called again; a call under way on the listener thread is waited
    // for, unless the observer removes itself from within.
    void RemoveObserver(int id);

    // Watches the folder (creating it when needed) and starts the listener thread; true when listening, also
    // when it already was. Every post made after Start returned is delivered.
    bool Start();
    // Ends the listener and waits for it; a no-op when not listening. Not from an observer: there it only logs.
    void Stop();
    bool IsListening() const;

    std::string const& Folder() const { return m_sFolder; }

private:
    struct Registration
    {
        std::string name;
        std::shared_ptr<Observer> observer;
    };

    void listen(int inotifyFd, int stopFd, int watch);
    void readEvents(int inotifyFd, int& watch);
    void deliver(std::string const* name);

    std::string const m_sFolder;

    // Guards the listener's descriptors and thread; taken by Start and Stop only.
    mutable std::mutex m_stateLock;
    std::thread m_listener;
    CKXFileDescriptor m_inotify;
    // Written once to end the listener.
    CKXFileDescriptor m_stop;

    // Guards the members below; never held while an observer runs.
    std::mutex m_observerLock;
    std::condition_variable m_deliveryDone;
    std::map<int, Registration> m_observers;
    int m_nNextId;
    // The observer being called, 0 for none.
    int m_nDelivering;
    std::thread::id m_listenerThread;
};
