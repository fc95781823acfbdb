#pragma once
// The platform part of the API manager: the process's one subscription to the opt-in change notification.

class CKXAPIManager;

// The subscription lives in a file-level pointer, so the process holds at most one whatever the number of
// managers built over its life.
class CKXAPIManagerMacImp
{
public:
    // Subscribes when the process has no subscription yet; deliveries call manager's handle_signal.
    explicit CKXAPIManagerMacImp(CKXAPIManager& manager);
    // Ends the subscription; no delivery runs once this returns.
    ~CKXAPIManagerMacImp();
    CKXAPIManagerMacImp(CKXAPIManagerMacImp const&) = delete;
    CKXAPIManagerMacImp& operator=(CKXAPIManagerMacImp const&) = delete;

    // Posts the notification (nothing without a subscription).
    void AsynAllocateAPI();
};
