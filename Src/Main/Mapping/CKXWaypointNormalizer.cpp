#include "Mapping/CKXWaypointNormalizer.h"

#include <charconv>
#include <cwchar>
#include <mutex>
#include <system_error>

#include "Config/CKXConfigManager.h"
#include "Config/CKXStaticConfig.h"
#include "Config/NKXConfigConsts.h"
#include "Events/CKXAttributeImp.h"
#include "Events/CKXStateImp.h"
#include "Events/CKXWaypointImp.h"
#include "Events/EKXEventFlag.h"
#include "Foundation/CKXLogManager.h"
#include "Foundation/CKXUtil.h"
#include "Mapping/CKXMapFile.h"

int CKXWaypointNormalizer::API_INVOC_VALVE_COUNT = 0;
long long CKXWaypointNormalizer::API_INVOC_VALVE_TIME_DURATION = 0;

namespace
{
wchar_t const HIGH_FREQUENCY_WAYPOINT[] = L"COMMON.HIGHFREQUENCY";
wchar_t const HIGH_FREQUENCY_STATE[] = L"COMMON.HIGHFREQUENCY";
wchar_t const HIGH_FREQUENCY_COUNT[] = L"COMMON.HIGHFREQUENCYCOUNT";

// They end an open burst first, so the aggregate stands before them.
wchar_t const* const CLOSING_NAMES[] = {L"COMMON.CRASH", L"COMMON.SHUTDOWN"};
// What the receiving side needs whatever the rate: metrics, identity, documents and add-ins.
wchar_t const* const EXEMPT_NAMES[] = {L"COMMON.ZOR_METRICS", L"COMMON.LX4_METRICS", L"COMMON.FENWIX_INFO",
                                       L"COMMON.JV_DOCUMENT", L"COMMON.ADDIN_START", L"COMMON.ADDIN_END"};

template <size_t N> bool IsOneOf(wchar_t const* name, wchar_t const* const (&names)[N])
{
    for (wchar_t const* candidate : names)
    {
        if (std::wcscmp(name, candidate) == 0)
            return true;
    }
    return false;
}

// Plain decimal, as the classic locale writes it; called for every mapped name, so without a stream.
template <class T> void ApplyId(int id, T* object)
{
    if (object == nullptr)
        return;
    if (id > 0)
    {
        char digits[16];
        auto const end = std::to_chars(digits, digits + sizeof digits, id).ptr;
        wchar_t text[sizeof digits + 1];
        size_t length = 0;
        for (char const* digit = digits; digit != end; ++digit)
            text[length++] = static_cast<wchar_t>(*digit);
        text[length] = L'\0';
        object->SetId(text);
    }
    else if (id == 0)
    {
        object->SetFlags(static_cast<std::uint8_t>(object->GetFlags() | KX_FLAG_UNMAPPED));
    }
}

// The same with the id's text the map files keep, which the object shares.
template <class T> void ApplyMapping(int id, CKXName const* idText, T* object)
{
    if (id > 0 && idText != nullptr)
        object->SetId(*idText);
    else
        ApplyId(id, object);
}
} // namespace

CKXWaypointNormalizer::CKXWaypointNormalizer() : m_pHighFrequencyWaypoint(nullptr), m_nHighFrequencyCount(0) {}

CKXWaypointNormalizer::~CKXWaypointNormalizer()
{
    if (m_pHighFrequencyWaypoint != nullptr)
        drop(m_pHighFrequencyWaypoint);
}

void CKXWaypointNormalizer::FilterWaypoints(std::vector<CKXWaypointImp*>* waypoints)
{
    if (waypoints == nullptr || !readValveSettings())
        return;
    for (CKXWaypointImp* waypoint : *waypoints)
        filterSingleWaypoint(waypoint);
    if (waypoints->empty() && m_pHighFrequencyWaypoint != nullptr)
        emitAggregate();
    MapNameToID(&m_vOutput);
    waypoints->swap(m_vOutput);
    m_vOutput.clear();
}

void CKXWaypointNormalizer::filterSingleWaypoint(CKXWaypointImp* waypoint)
{
    if (waypoint == nullptr)
        return;
    long long const timestamp = waypoint->GetTimestamp();
    if (!m_dqTimestamps.empty() && m_dqTimestamps.back() > timestamp)
    {
        drop(waypoint);
        CKXLogManager::GetInstance()->Log(CKXLogManager::KX_LOG_DBG,
                                          "Debug: [%D] [PID %P]Invalid time stamp in waypoint!");
        return;
    }
    // Below the valve every waypoint enters the window, exempt ones too, so it fills up to COUNT - 1 stamps.
    if (m_dqTimestamps.empty() || m_dqTimestamps.size() + 1 < static_cast<size_t>(API_INVOC_VALVE_COUNT))
    {
        m_dqTimestamps.push_back(timestamp);
        keep(waypoint);
        return;
    }
    wchar_t const* name = waypoint->GetName();
    if (IsOneOf(name, CLOSING_NAMES))
    {
        if (m_pHighFrequencyWaypoint != nullptr)
            emitAggregate();
        keep(waypoint);
        return;
    }
    if (IsOneOf(name, EXEMPT_NAMES))
    {
        keep(waypoint);
        return;
    }

    long long const oldest = m_dqTimestamps.front();
    m_dqTimestamps.pop_front();
    m_dqTimestamps.push_back(timestamp);
    if (timestamp - oldest >= API_INVOC_VALVE_TIME_DURATION)
    {
        if (m_pHighFrequencyWaypoint == nullptr)
        {
            keep(waypoint);
            return;
        }
        // The waypoint that shows the rate is back is counted in the aggregate that takes its place.
        drop(waypoint);
        ++m_nHighFrequencyCount;
        emitAggregate();
        return;
    }
    if (m_pHighFrequencyWaypoint != nullptr)
    {
        ++m_nHighFrequencyCount;
        drop(waypoint);
        return;
    }
    openBurst();
    keep(waypoint);
}

void CKXWaypointNormalizer::MapNameToID(std::vector<CKXWaypointImp*>* waypoints)
{
    if (waypoints == nullptr)
        return;
    CKXMapFile* mapFile = CKXMapFile::GetInstance();
    if (mapFile == nullptr)
    {
        CKXLogManager::GetInstance()->Log(CKXLogManager::KX_LOG_DBG,
                                          "WaypointNormalizer: Can not get map file instance.\n");
        return;
    }
    // Held for the whole list, so that the id texts the look-ups give stay valid until they are shared. Without
    // it nothing is mapped, as when every look-up answers that the lock failed.
    std::unique_lock<std::recursive_mutex> lock(g_mapfileLock, std::defer_lock);
    try
    {
        lock.lock();
    }
    catch (std::system_error const&)
    {
        return;
    }
    // The lists are walked directly rather than through the host-visible cursors: a waypoint the facade did
    // not check may still hold null entries, and the cursor walk would stop at the first one.
    CKXName const* idText = nullptr;
    for (CKXWaypointImp* waypoint : *waypoints)
    {
        if (waypoint == nullptr)
            continue;
        int const waypointId = mapFile->GetMappedWaypointID(waypoint->GetNameText(), idText);
        ApplyMapping(waypointId, idText, waypoint);
        for (CKXState* stateBase : waypoint->GetStates())
        {
            auto* state = static_cast<CKXStateImp*>(stateBase);
            if (state == nullptr)
                continue;
            int const stateId = mapFile->GetMappedStateID(state->GetNameText(), idText);
            ApplyMapping(stateId, idText, state);
            for (CKXAttribute* attributeBase : state->GetAttrs())
            {
                auto* attribute = static_cast<CKXAttributeImp*>(attributeBase);
                if (attribute == nullptr)
                    continue;
                int const attributeId = mapFile->GetMappedAttribID(attribute->GetNameText(), idText);
                ApplyMapping(attributeId, idText, attribute);
            }
        }
    }
}

void CKXWaypointNormalizer::setWaypointID(int id, CKXWaypointImp* waypoint)
{
    ApplyId(id, waypoint);
}

void CKXWaypointNormalizer::setStateID(int id, CKXStateImp* state)
{
    ApplyId(id, state);
}

void CKXWaypointNormalizer::setAttributeID(int id, CKXAttributeImp* attribute)
{
    ApplyId(id, attribute);
}

bool CKXWaypointNormalizer::readValveSettings()
{
    CKXConfigManager* manager = CKXConfigManager::GetInstance();
    if (manager == nullptr || manager->GetStaticConfig() == nullptr)
    {
        CKXLogManager::GetInstance()->Log(CKXLogManager::KX_LOG_DBG, "Can not get configuration manager instance.\n");
        return false;
    }
    // Read once per process: a COUNT of 1 or more stays for good, also for a normaliser built later.
    if (API_INVOC_VALVE_COUNT < 1)
    {
        CKXStaticConfig& settings = *manager->GetStaticConfig();
        API_INVOC_VALVE_COUNT = settings.GetInt(NKXConsts::CONFIG_API_INVOC_VALVE_COUNT, false);
        API_INVOC_VALVE_TIME_DURATION = settings.GetLongLong(NKXConsts::CONFIG_API_INVOC_VALVE_DURATION, false);
    }
    return true;
}

void CKXWaypointNormalizer::keep(CKXWaypointImp* waypoint)
{
    m_vOutput.push_back(waypoint);
}

void CKXWaypointNormalizer::drop(CKXWaypointImp* waypoint)
{
    waypoint->SetHeld(false);
    waypoint->Dispose();
}

void CKXWaypointNormalizer::openBurst()
{
    auto* aggregate = static_cast<CKXWaypointImp*>(CKXWaypoint::Create(HIGH_FREQUENCY_WAYPOINT));
    aggregate->SetTimestamp(CKXUtil::GetGTMTimestamp());
    CKXState* state = CKXState::Create(HIGH_FREQUENCY_STATE);
    state->AddAttribute(CKXAttribute::Create(HIGH_FREQUENCY_COUNT, 0));
    aggregate->AddState(state);
    m_pHighFrequencyWaypoint = aggregate;
}

void CKXWaypointNormalizer::emitAggregate()
{
    CKXState* state = m_pHighFrequencyWaypoint->GetFirstState();
    CKXAttribute* count = state != nullptr ? state->GetFirstAttribute() : nullptr;
    if (count != nullptr)
        count->SetValue(m_nHighFrequencyCount);
    m_nHighFrequencyCount = 0;
    m_vOutput.push_back(m_pHighFrequencyWaypoint);
    m_pHighFrequencyWaypoint = nullptr;
}
