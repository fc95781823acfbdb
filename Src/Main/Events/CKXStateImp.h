#pragma once
// The library's state: the host-visible operations plus the id, flags, ownership and self check that the
// library uses.

#include "Events/CKXChildList.h"
#include "Events/CKXName.h"
#include "LX4/CKXState.h"
#include <cstddef>
#include <cstdint>

class CKXStateImp : public CKXState
{
public:
    // Two attributes stay inside the state.
    using AttributeList = CKXChildList<CKXAttribute*, 2>;

    // Bits of the self-check results of states and waypoints.
    enum EKXCheckResult : int
    {
        KX_CHECK_EMPTY_STATE = 1,
        KX_CHECK_NULL_STATE = 2,
        KX_CHECK_NULL_ATTRIBUTE = 4
    };

    explicit CKXStateImp(wchar_t const* name);
    ~CKXStateImp() override;

    CKXStateImp(CKXStateImp const&) = delete;
    CKXStateImp& operator=(CKXStateImp const&) = delete;

    // Blocks come from the event model's pool (CKXObjectPool).
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;

    // Does nothing while a waypoint holds the state; otherwise releases the attributes and the state.
    void Dispose() override;
    wchar_t const* GetName() const override;
    // The name as kept: map look-ups remember answers by the address of an interned one.
    CKXName const& GetNameText() const { return m_sName; }
    void SetName(wchar_t const* name) override;
    void AddAttribute(CKXAttribute* attribute) override;
    void RemoveAttribute(CKXAttribute* attribute) override;
    void RemoveAllAttributes() override;
    CKXAttribute* GetFirstAttribute() const override;
    CKXAttribute* GetNextAttribute() const override;
    CKXAttribute* GetLastAttribute() const override;

    // The map-file id once normalisation found one, else the name given at creation.
    wchar_t const* GetId() const { return m_sId.IsNull() ? m_sName.c_str() : m_sId.c_str(); }
    // A null id is ignored.
    void SetId(wchar_t const* id);
    void SetId(CKXName const& id) { m_sId.AssignFrom(id); }
    std::uint8_t GetFlags() const { return m_nFlags; }
    void SetFlags(std::uint8_t flags) { m_nFlags = flags; }
    bool IsAttached() const { return m_bAttached; }
    void SetAttached(bool attached) { m_bAttached = attached; }
    // Every entry is a CKXAttributeImp (or null), since AddAttribute takes no other.
    AttributeList const& GetAttrs() const { return m_vAttributes; }
    AttributeList& GetAttrs() { return m_vAttributes; }

    // The library's state behind a host's pointer, or null for an object of another making. Cheap for the
    // library's own class, which is what hosts hand over.
    static CKXStateImp* FromHost(CKXState* state);

    // Makes the state fit for a transcript and says what was wrong: an empty state gains "LX4_EMPTY_STATE"
    // (KX_CHECK_EMPTY_STATE); null entries are erased and counted in "LX4_NULL_ATTRIBUTE_NUM"
    // (KX_CHECK_NULL_ATTRIBUTE); 0 when the state was sound. A second check finds nothing.
    int SelfCheck();

private:
    CKXName m_sName;
    // Null until an id is set: the id is then the name given at creation.
    CKXName m_sId;
    AttributeList m_vAttributes;
    // Iteration position of the const getters.
    mutable std::uint32_t m_nCursor;
    std::uint8_t m_nFlags;
    bool m_bAttached;
};
