// Cost of the preference store: a read and a write of one key, and the mirror's cached and reloaded reads, from
// several threads at once.

#include <cstdlib>
#include <string>

#include <boost/filesystem.hpp>

#include <benchmark/benchmark.h>

#include "Config/CKXRegConfig.h"
#include "Config/NKXConfigConsts.h"
#include "Frameworks/CKXStaticInterUtil.h"

namespace
{
// Both preference scopes in a temporary folder for the whole program, removed at exit; the store holds the
// user's 17 mirrored settings, as after a first start.
class CKXBenchPreferences
{
public:
    CKXBenchPreferences()
    {
        std::string pattern = "/tmp/lx4bench.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        m_sFolder = pattern;
        ::setenv("LX4_USER_PREFERENCES_DIR", (m_sFolder + "/user").c_str(), 1);
        ::setenv("LX4_HOST_PREFERENCES_DIR", (m_sFolder + "/host").c_str(), 1);
        CKXRegConfig mirror(CKXConfigCommon::KX_PROD_IND_USER_DEP);
        for (CKXConfigCommon::Row const& row : CKXConfigCommon::AllRows())
        {
            if (row.property.location == CKXConfigCommon::KX_PROD_IND_USER_DEP && row.property.inReg)
                mirror.SetValue(row.key, row.property.defValue, true);
        }
    }
    ~CKXBenchPreferences()
    {
        boost::system::error_code error;
        boost::filesystem::remove_all(m_sFolder, error);
    }
    CKXBenchPreferences(CKXBenchPreferences const&) = delete;
    CKXBenchPreferences& operator=(CKXBenchPreferences const&) = delete;

private:
    std::string m_sFolder;
};

void UsePreferences()
{
    static CKXBenchPreferences preferences;
}

CKXRegConfig& TheMirror()
{
    UsePreferences();
    static CKXRegConfig mirror(CKXConfigCommon::KX_PROD_IND_USER_DEP);
    static bool const loaded = (mirror.LoadConfig(), true);
    static_cast<void>(loaded);
    return mirror;
}

void BM_PreferenceRead(benchmark::State& state)
{
    UsePreferences();
    for (auto _ : state)
    {
        int value = 0;
        benchmark::DoNotOptimize(CKXStaticInterUtil::GetConfig<int>(SCOPE_CURRENT_USER, L"LX4OptIn", value));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PreferenceRead)->UseRealTime()->Threads(1)->Threads(8);

// Every write merges its key under the file lock and syncs a new file to the disk.
void BM_PreferenceWrite(benchmark::State& state)
{
    UsePreferences();
    std::wstring const key = L"BenchKey" + std::to_wstring(state.thread_index());
    int value = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(CKXStaticInterUtil::SetConfig<int>(SCOPE_CURRENT_USER, key.c_str(), ++value));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PreferenceWrite)->UseRealTime()->Threads(1)->Threads(8);

void BM_MirrorCachedRead(benchmark::State& state)
{
    CKXRegConfig& mirror = TheMirror();
    for (auto _ : state)
        benchmark::DoNotOptimize(mirror.GetValue(NKXConsts::CONFIG_LX4_OPTIN, false));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MirrorCachedRead)->UseRealTime()->Threads(1)->Threads(8);

void BM_MirrorReloadedRead(benchmark::State& state)
{
    CKXRegConfig& mirror = TheMirror();
    for (auto _ : state)
        benchmark::DoNotOptimize(mirror.GetValue(NKXConsts::CONFIG_LX4_OPTIN, true));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MirrorReloadedRead)->UseRealTime()->Threads(1)->Threads(8);
} // namespace
