// The named locks as a host meets them: a guard of each scope that nobody else holds, a start and a stop of the
// library while another process holds every all-users lock for as long as it likes, and the default opt-in probe
// that the reminder runs before it shows, against a server on 127.0.0.1 that takes the connection and never
// answers. Each iteration's time is the step alone.

#include <chrono>
#include <csignal>
#include <string>

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CKXBenchSupport.h"
#include "Config/CKXConfigManager.h"
#include "Config/CKXRuntimeConfig.h"
#include "Foundation/CKXGlobalFileLock.h"
#include "LX4/CKXFacade.h"
#include "LX4/CKXWaypoint.h"
#include "Transfer/CKXSender.h"

namespace
{
wchar_t const* const LOCK_NAMES[] = {strLockName, NKXConsts::LX4_PASS_LOCK_NAME, NKXConsts::WHITELIST_LOCK_NAME};

void BM_GuardNobodyElseHolds(benchmark::State& state)
{
    NKXBench::CKXBenchFolders const folders;
    EKXLockScope const scope = state.range(0) == 0 ? EKXLockScope::KX_USER : EKXLockScope::KX_ALL_USERS;
    for (auto _ : state)
    {
        CKXGlobalFileGuard guard(strLockName, scope);
        benchmark::DoNotOptimize(guard.IsAcquired());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(scope == EKXLockScope::KX_USER ? "user's lock" : "all-users lock");
}
BENCHMARK(BM_GuardNobodyElseHolds)->Arg(0)->Arg(1)->UseRealTime();

// A process that holds every all-users lock of the library until it is killed.
class CKXAllUsersLocksHolder
{
public:
    CKXAllUsersLocksHolder()
    {
        int ends[2] = {-1, -1};
        if (::pipe(ends) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0)
        {
            for (wchar_t const* name : LOCK_NAMES)
                static_cast<void>(new CKXGlobalFileGuard(name, EKXLockScope::KX_ALL_USERS));
            char const held = 1;
            static_cast<void>(::write(ends[1], &held, 1));
            for (;;)
                ::pause();
        }
        char held = 0;
        static_cast<void>(::read(ends[0], &held, 1));
        ::close(ends[0]);
        ::close(ends[1]);
    }
    ~CKXAllUsersLocksHolder()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    CKXAllUsersLocksHolder(CKXAllUsersLocksHolder const&) = delete;
    CKXAllUsersLocksHolder& operator=(CKXAllUsersLocksHolder const&) = delete;

private:
    pid_t m_pid = -1;
};

template <typename Step> double Seconds(Step const& step)
{
    auto const start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_StartAndStopWhileTheAllUsersLocksAreHeld(benchmark::State& state)
{
    NKXBench::CKXBenchFolders const folders;
    CKXAllUsersLocksHolder const holder;
    double starts = 0;
    double stops = 0;
    for (auto _ : state)
    {
        double const start = Seconds(
            []
            {
                CKXFacade::Initialize(CKXWaypoint::Create(L"Bench.Start"), nullptr, nullptr, L"{bench-user}", 1033, 0,
                                      0, 0, LX4_MODE_RELEASE, L"SERIAL-0042");
            });
        for (int i = 0; i < 10; ++i)
            CKXFacade::WaypointReached(CKXWaypoint::Create(L"Bench.Command"));
        double const stop = Seconds([] { CKXFacade::Uninitialize(CKXWaypoint::Create(L"Bench.End")); });
        starts += start;
        stops += stop;
        state.SetIterationTime(start + stop);
    }
    auto const iterations = static_cast<double>(state.iterations());
    state.counters["initialize_ms"] = 1000 * starts / iterations;
    state.counters["uninitialize_ms"] = 1000 * stops / iterations;
}
BENCHMARK(BM_StartAndStopWhileTheAllUsersLocksAreHeld)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DefaultOptInProbeOfASilentServer(benchmark::State& state)
{
    NKXBench::CKXBenchFolders const folders;
    int const listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        state.SkipWithError("no listener on 127.0.0.1");
        return;
    }
    std::string const url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/optin";
    // As in a running library: a stop under way would end the transfer at once.
    CKXRuntimeConfig::m_sbIsUninitializing = false;
    CKXConfigManager::GetInstance();
    for (auto _ : state)
    {
        CKXSender sender(url.c_str());
        benchmark::DoNotOptimize(sender.CheckDefaultOptIn());
    }
    CKXConfigManager::ReleaseInstance();
    ::close(listener);
}
BENCHMARK(BM_DefaultOptInProbeOfASilentServer)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace
