#include "Events/CKXStateImp.h"

#include <algorithm>
#include <typeinfo>
#include <utility>

#include "Events/CKXAttributeImp.h"
#include "Events/CKXObjectPool.h"

namespace
{
wchar_t const* const EMPTY_STATE_ATTRIBUTE = L"LX4_EMPTY_STATE";
wchar_t const* const NULL_ATTRIBUTE_COUNT_ATTRIBUTE = L"LX4_NULL_ATTRIBUTE_NUM";

// Every listed attribute was made by the library's factories: AddAttribute refuses others.
CKXAttributeImp* Imp(CKXAttribute* attribute)
{
    return static_cast<CKXAttributeImp*>(attribute);
}

void DetachAndDispose(CKXAttribute* attribute)
{
    if (attribute == nullptr)
        return;
    Imp(attribute)->SetAttached(false);
    attribute->Dispose();
}
} // namespace

CKXState* CKXState::Create(wchar_t const* name)
{
    return new CKXStateImp(name);
}

// Out of line, so that the virtual table and the type information live in the library alone.
CKXState::~CKXState() = default;

CKXStateImp::CKXStateImp(wchar_t const* name) : m_nCursor(0), m_nFlags(0), m_bAttached(false)
{
    m_sName.Assign(name);
}

void* CKXStateImp::operator new(std::size_t size)
{
    return CKXObjectPool::Allocate(CKXObjectPool::KX_STATES, size);
}

void CKXStateImp::operator delete(void* block, std::size_t size) noexcept
{
    CKXObjectPool::Release(CKXObjectPool::KX_STATES, block, size);
}

CKXStateImp::~CKXStateImp() = default;

void CKXStateImp::Dispose()
{
    if (m_bAttached)
        return;
    RemoveAllAttributes();
    delete this;
}

wchar_t const* CKXStateImp::GetName() const
{
    return m_sName.c_str();
}

void CKXStateImp::SetName(wchar_t const* name)
{
    if (name == nullptr)
        return;
    // The id stays the name given at creation: the old name becomes the id without a copy.
    if (m_sId.IsNull())
        m_sId = std::move(m_sName);
    m_sName.Assign(name);
}

void CKXStateImp::AddAttribute(CKXAttribute* attribute)
{
    // An attribute of the host's own class lacks what the library reads, and one already held by a state would
    // be released twice.
    CKXAttributeImp* imp = CKXAttributeImp::FromHost(attribute);
    if (imp == nullptr || imp->IsAttached())
        return;
    m_vAttributes.push_back(attribute);
    imp->SetAttached(true);
}

void CKXStateImp::RemoveAttribute(CKXAttribute* attribute)
{
    if (attribute == nullptr)
        return;
    auto const found = std::find(m_vAttributes.begin(), m_vAttributes.end(), attribute);
    if (found == m_vAttributes.end())
        return;
    // Keeps an iteration that removes the attribute it was just given on the next one.
    if (static_cast<std::size_t>(found - m_vAttributes.begin()) < m_nCursor)
        --m_nCursor;
    m_vAttributes.erase(found);
    DetachAndDispose(attribute);
}

void CKXStateImp::RemoveAllAttributes()
{
    AttributeList attributes;
    attributes.swap(m_vAttributes);
    m_nCursor = 0;
    for (CKXAttribute* attribute : attributes)
        DetachAndDispose(attribute);
}

CKXAttribute* CKXStateImp::GetFirstAttribute() const
{
    if (m_vAttributes.empty())
        return nullptr;
    m_nCursor = 1;
    return m_vAttributes.front();
}

CKXAttribute* CKXStateImp::GetNextAttribute() const
{
    if (m_nCursor >= m_vAttributes.size())
        return nullptr;
    return m_vAttributes[m_nCursor++];
}

CKXAttribute* CKXStateImp::GetLastAttribute() const
{
    if (m_vAttributes.empty())
        return nullptr;
    m_nCursor = static_cast<std::uint32_t>(m_vAttributes.size());
    return m_vAttributes.back();
}

void CKXStateImp::SetId(wchar_t const* id)
{
    if (id != nullptr)
        m_sId.Assign(id);
}

int CKXStateImp::SelfCheck()
{
    if (m_vAttributes.empty())
    {
        AddAttribute(CKXAttribute::Create(EMPTY_STATE_ATTRIBUTE, L""));
        return KX_CHECK_EMPTY_STATE;
    }
    auto const firstNull = std::remove(m_vAttributes.begin(), m_vAttributes.end(), nullptr);
    int const nullCount = static_cast<int>(m_vAttributes.end() - firstNull);
    m_vAttributes.erase(firstNull, m_vAttributes.end());
    if (nullCount > 0)
    {
        AddAttribute(CKXAttribute::Create(NULL_ATTRIBUTE_COUNT_ATTRIBUTE, nullCount));
        return KX_CHECK_NULL_ATTRIBUTE;
    }
    return 0;
}

CKXStateImp* CKXStateImp::FromHost(CKXState* state)
{
    if (state == nullptr)
        return nullptr;
    // Comparing the type is a pointer comparison for the class itself; only other classes need the search of
    // dynamic_cast.
    if (typeid(*state) == typeid(CKXStateImp))
        return static_cast<CKXStateImp*>(state);
    return dynamic_cast<CKXStateImp*>(state);
}
