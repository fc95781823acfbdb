#pragma once
// The library's attribute: the host-visible operations plus the id, flags and ownership that the library uses.

#include <cstddef>
#include <cstdint>

#include "Events/CKXName.h"
#include "LX4/CKXAttribute.h"

// Millions of attributes wait in the queue when the worker falls behind, so the object is kept small: the name
// and the id are interned, and a short plain value (every number the setters write, most texts) is kept inside
// the object. A longer text of one byte per character (ASCII or Latin-1, so nearly every path, title and word a
// host reports) goes into a narrow block of the event model's pool, so a host thread never calls the allocator
// for a value. Other texts are wide on the heap. A narrow value gets its wide form, on the heap, only when it is
// first read.
class CKXAttributeImp : public CKXAttribute
{
public:
    explicit CKXAttributeImp(wchar_t const* name);
    ~CKXAttributeImp() override;

    CKXAttributeImp(CKXAttributeImp const&) = delete;
    CKXAttributeImp& operator=(CKXAttributeImp const&) = delete;

    // Blocks come from the event model's pool (CKXObjectPool).
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;

    // Does nothing while a state holds the attribute.
    void Dispose() override;
    wchar_t const* GetName() const override;
    // The name as kept: map look-ups remember answers by the address of an interned one.
    CKXName const& GetNameText() const { return m_sName; }
    wchar_t const* GetValue() const override;
    // The value while it is kept narrow and plain ASCII, so also its UTF-8 form. Null otherwise.
    char const* GetPlainValue() const
    {
        if (m_nValueForm == KX_VALUE_INLINE)
            return reinterpret_cast<char const*>(m_aValue);
        return m_nValueForm == KX_VALUE_POOLED && m_aValue[POOLED_LATIN1] == 0 ? pooledValue() : nullptr;
    }
    void SetName(wchar_t const* name) override;
    void SetValue(int value) override;
    void SetValue(bool value) override;
    void SetValue(long value) override;
    void SetValue(float value) override;
    void SetValue(double value) override;
    void SetValue(unsigned long value) override;
    void SetValue(wchar_t const* value) override;
    void SetValue(long long value) override;

    // The library's attribute behind a host's pointer, or null for an object of another making. Cheap for the
    // library's own class, which is what hosts hand over.
    static CKXAttributeImp* FromHost(CKXAttribute* attribute);

    // The map-file id once normalisation found one, else the name given at creation.
    wchar_t const* GetId() const;
    // A null id is ignored.
    void SetId(wchar_t const* id);
    void SetId(CKXName const& id) { m_sId.AssignFrom(id); }
    std::uint8_t GetFlags() const { return m_nFlags; }
    void SetFlags(std::uint8_t flags) { m_nFlags = flags; }
    bool IsAttached() const { return m_bAttached; }
    void SetAttached(bool attached) { m_bAttached = attached; }

private:
    // Characters of a value kept inside the object, its terminator not counted.
    static constexpr std::size_t INLINE_VALUE_LENGTH = 12;

    enum EKXValueForm : std::uint8_t
    {
        KX_VALUE_INLINE, // m_aValue holds the ASCII text and its terminator
        KX_VALUE_POOLED, // m_aValue holds a pointer to a pool block with the text, a byte a character, owned
        KX_VALUE_WIDE    // m_aValue holds a pointer to the wide text, owned
    };
    // Beside a pooled block's pointer in m_aValue: the block's pool kind, and whether the text is beyond ASCII.
    static constexpr std::size_t POOLED_KIND = sizeof(void*);
    static constexpr std::size_t POOLED_LATIN1 = POOLED_KIND + 1;

    void setText(wchar_t const* text, std::size_t length);
    void setPlain(char const* text, std::size_t length);
    template <typename Print> void setNumber(Print const& print);
    template <typename C> bool setPooled(C const* text, std::size_t length, bool latin1);
    char* pooledValue() const;
    wchar_t* wideValue() const;
    void releaseValue() const;

    CKXName m_sName;
    // Null until an id is set: the id is then the name given at creation.
    CKXName m_sId;
    // Read through GetValue, an inline value turns into its wide form, so the value is mutable.
    mutable unsigned char m_aValue[INLINE_VALUE_LENGTH + 1];
    mutable EKXValueForm m_nValueForm;
    std::uint8_t m_nFlags;
    bool m_bAttached;
};
