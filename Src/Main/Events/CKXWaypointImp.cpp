#include "Events/CKXWaypointImp.h"

#include <algorithm>
#include <typeinfo>
#include <utility>

#include "Events/CKXObjectPool.h"
#include "Events/CKXStateImp.h"
#include "Frameworks/CKXStaticInterUtil.h"
#include "LX4/CKXAttribute.h"

namespace
{
wchar_t const* const INVALID_WAYPOINT_STATE = L"LX4_INVALID_WAYPOINT";
wchar_t const* const CHECKING_FUNCTION_ATTRIBUTE = L"LX4_CHECKING_FUNC";
wchar_t const* const INVALID_REASON_ATTRIBUTE = L"LX4_INVALID_REASON";
wchar_t const* const NULL_STATE_COUNT_ATTRIBUTE = L"LX4_NULL_STATE_NUM";

// The reason pieces keep their blanks: the receiving side reads the reason as it has always been written.
wchar_t const* const EMPTY_STATE_REASON = L" Empty state ";
wchar_t const* const NULL_STATE_REASON = L" Null state ";
wchar_t const* const NULL_ATTRIBUTE_REASON = L" Null attribute ";

// Every listed state was made by the library's factories: AddState refuses others.
CKXStateImp* Imp(CKXState* state)
{
    return static_cast<CKXStateImp*>(state);
}

void DetachAndDispose(CKXState* state)
{
    if (state == nullptr)
        return;
    Imp(state)->SetAttached(false);
    state->Dispose();
}

std::wstring ReasonText(int mask)
{
    std::wstring reason;
    if ((mask & CKXStateImp::KX_CHECK_EMPTY_STATE) != 0)
        reason += EMPTY_STATE_REASON;
    if ((mask & CKXStateImp::KX_CHECK_NULL_STATE) != 0)
        reason += NULL_STATE_REASON;
    if ((mask & CKXStateImp::KX_CHECK_NULL_ATTRIBUTE) != 0)
        reason += NULL_ATTRIBUTE_REASON;
    return reason;
}
} // namespace

CKXWaypoint* CKXWaypoint::Create(wchar_t const* name)
{
    return new CKXWaypointImp(name);
}

// Out of line, so that the virtual table and the type information live in the library alone.
CKXWaypoint::~CKXWaypoint() = default;

CKXWaypointImp::CKXWaypointImp(wchar_t const* name)
    : m_llTimestamp(0), m_llStartTime(0), m_llEndTime(0), m_pszCheckingFunction(nullptr), m_nCursor(0), m_nFlags(0),
      m_bHeld(false), m_bJVOnly(false)
{
    m_sName.Assign(name);
}

void* CKXWaypointImp::operator new(std::size_t size)
{
    return CKXObjectPool::Allocate(CKXObjectPool::KX_WAYPOINTS, size);
}

void CKXWaypointImp::operator delete(void* block, std::size_t size) noexcept
{
    CKXObjectPool::Release(CKXObjectPool::KX_WAYPOINTS, block, size);
}

CKXWaypointImp::~CKXWaypointImp() = default;

void CKXWaypointImp::Dispose()
{
    if (m_bHeld)
        return;
    RemoveAllStates();
    delete this;
}

wchar_t const* CKXWaypointImp::GetName() const
{
    return m_sName.c_str();
}

void CKXWaypointImp::SetName(wchar_t const* name)
{
    if (name == nullptr)
        return;
    // The id stays the name given at creation: the old name becomes the id without a copy.
    if (m_sId.IsNull())
        m_sId = std::move(m_sName);
    m_sName.Assign(name);
}

void CKXWaypointImp::AddState(CKXState* state)
{
    // A state of the host's own class lacks what the library reads, and one already held by a waypoint would
    // be released twice.
    CKXStateImp* imp = CKXStateImp::FromHost(state);
    if (imp == nullptr || imp->IsAttached())
        return;
    m_vStates.push_back(state);
    imp->SetAttached(true);
}

void CKXWaypointImp::RemoveState(CKXState* state)
{
    if (state == nullptr)
        return;
    auto const found = std::find(m_vStates.begin(), m_vStates.end(), state);
    if (found == m_vStates.end())
        return;
    // Keeps an iteration that removes the state it was just given on the next one.
    if (static_cast<std::size_t>(found - m_vStates.begin()) < m_nCursor)
        --m_nCursor;
    m_vStates.erase(found);
    DetachAndDispose(state);
}

void CKXWaypointImp::RemoveAllStates()
{
    StateList states;
    states.swap(m_vStates);
    m_nCursor = 0;
    for (CKXState* state : states)
        DetachAndDispose(state);
}

CKXState* CKXWaypointImp::GetFirstState() const
{
    if (m_vStates.empty())
        return nullptr;
    m_nCursor = 1;
    return m_vStates.front();
}

CKXState* CKXWaypointImp::GetNextState() const
{
    if (m_nCursor >= m_vStates.size())
        return nullptr;
    return m_vStates[m_nCursor++];
}

CKXState* CKXWaypointImp::GetLastState() const
{
    if (m_vStates.empty())
        return nullptr;
    m_nCursor = static_cast<std::uint32_t>(m_vStates.size());
    return m_vStates.back();
}

void CKXWaypointImp::SetId(wchar_t const* id)
{
    if (id != nullptr)
        m_sId.Assign(id);
}

CKXWaypointImp* CKXWaypointImp::FromHost(CKXWaypoint* waypoint)
{
    if (waypoint == nullptr)
        return nullptr;
    // Comparing the type is a pointer comparison for the class itself; only other classes need the search of
    // dynamic_cast.
    if (typeid(*waypoint) == typeid(CKXWaypointImp))
        return static_cast<CKXWaypointImp*>(waypoint);
    return dynamic_cast<CKXWaypointImp*>(waypoint);
}

void CKXWaypointImp::SetCheckingFunction(char const* checkingFunction)
{
    if (m_pszCheckingFunction == nullptr)
        m_pszCheckingFunction = checkingFunction;
}

void CKXWaypointImp::RunPendingSelfCheck()
{
    char const* const checkingFunction = std::exchange(m_pszCheckingFunction, nullptr);
    if (checkingFunction != nullptr)
        SelfCheck(checkingFunction);
}

int CKXWaypointImp::SelfCheck(char const* checkingFunction)
{
    if (m_vStates.empty())
        return 0;
    int nullStates = 0;
    int mask = 0;
    for (auto entry = m_vStates.begin(); entry != m_vStates.end();)
    {
        if (*entry == nullptr)
        {
            entry = m_vStates.erase(entry);
            ++nullStates;
            mask |= CKXStateImp::KX_CHECK_NULL_STATE;
            continue;
        }
        mask |= Imp(*entry)->SelfCheck();
        ++entry;
    }
    if (mask == 0)
        return 0;

    auto* invalid = new CKXStateImp(INVALID_WAYPOINT_STATE);
    invalid->AddAttribute(CKXAttribute::Create(CHECKING_FUNCTION_ATTRIBUTE,
                                               CKXStaticInterUtil::ConvertToString(checkingFunction).c_str()));
    invalid->AddAttribute(CKXAttribute::Create(INVALID_REASON_ATTRIBUTE, ReasonText(mask).c_str()));
    if (nullStates > 0)
        invalid->AddAttribute(CKXAttribute::Create(NULL_STATE_COUNT_ATTRIBUTE, nullStates));
    AddState(invalid);
    return mask;
}
