#pragma once
// The opt-in change notification of one process: observes the notification named by the customer id and
// posts it.

#include <functional>
#include <memory>
#include <string>

class CKXNotificationCenter;

// Every process of the user shares the notification folder below the user's product-independent settings
// folder and names the notification by the customer id that they all share, so a post reaches each of them,
// the poster included. Deliveries run on the notification listener thread, never inside a library lock.
class OptinChangeNotification
{
public:
    // Observes at once (registerNotification); onChange runs for every delivery.
    explicit OptinChangeNotification(std::function<void()> onChange);
    // Stops observing; once it returns, onChange never runs again.
    ~OptinChangeNotification();
    OptinChangeNotification(OptinChangeNotification const&) = delete;
    OptinChangeNotification& operator=(OptinChangeNotification const&) = delete;

    void registerNotification();
    void processNotification();
    void postNotification();

    // Below the user's product-independent settings folder.
    static constexpr char const NOTIFICATION_FOLDER[] = "Notifications";

private:
    std::function<void()> m_fnOnChange;
    std::unique_ptr<CKXNotificationCenter> m_pCenter;
    std::string m_sName;
    int m_nObserver;
};
