#pragma once
// Process-wide managers: one lazily created instance per managed class, created and released under
// g_singletonLock.
//
// Lifetime of statics. A host may exit without stopping the library, and the platform then runs the
// library's static destructors before its unload hook (always so when the host used dlopen without dlclose).
// Everything the tear-down touches is therefore immortal: each slot is a constant-initialised atomic pointer
// and g_singletonLock a constant-initialised mutex, neither with a destructor that does anything. A slot never
// deletes its instance at image finalisation; the unload hook releases what is still held, and an instance
// still held when the process ends without the hook is left to the operating system. So no instance is ever
// deleted twice or while the library's threads still use it.

#include <atomic>
#include <functional>
#include <mutex>

// Recursive: constructors and destructors of managers create and release other managers under it.
// libstdc++ constant-initialises std::recursive_mutex and gives it a trivial destructor.
extern std::recursive_mutex g_singletonLock;

// The scope guard of g_singletonLock, which also counts this thread's holds. No timer may be scheduled or
// cancelled under the lock: the reactor calls timer callbacks that release managers with its own locks held, so
// the other order would be a lock-order cycle. A constructor that needs a timer hands the scheduling to
// RunUnlocked, which runs it once this thread's outermost hold has ended.
class CKXSingletonLock
{
public:
    CKXSingletonLock();
    ~CKXSingletonLock();
    CKXSingletonLock(CKXSingletonLock const&) = delete;
    CKXSingletonLock& operator=(CKXSingletonLock const&) = delete;

    // At once when this thread holds no g_singletonLock, else after its outermost hold; never throws out.
    static void RunUnlocked(std::function<void()> action);
    // Whether this thread holds g_singletonLock through a guard.
    static bool IsHeld();
};

template <class T> class CKXSingleton
{
public:
    static T* GetInstance();
    // The instance when one exists, never creating one: for tear-downs and for code that runs while the
    // manager itself is being built or released.
    static T* PeekInstance() { return s_instance.load(std::memory_order_acquire); }
    static void FreeInstance();

protected:
    CKXSingleton() = default;
    ~CKXSingleton() = default;

private:
    static std::atomic<T*> s_instance;
};

template <class T> std::atomic<T*> CKXSingleton<T>::s_instance{nullptr};

template <class T> T* CKXSingleton<T>::GetInstance()
{
    T* instance = s_instance.load(std::memory_order_acquire);
    if (instance != nullptr)
        return instance;
    CKXSingletonLock guard;
    instance = s_instance.load(std::memory_order_relaxed);
    if (instance == nullptr)
    {
        // A constructor that throws leaves the slot empty; new frees the memory.
        instance = new T();
        s_instance.store(instance, std::memory_order_release);
    }
    return instance;
}

template <class T> void CKXSingleton<T>::FreeInstance()
{
    CKXSingletonLock guard;
    T* instance = s_instance.exchange(nullptr, std::memory_order_acq_rel);
    delete instance;
}
