#pragma once
// The library's attribute: the host-visible operations plus the id, flags and ownership that the library uses.

#include <cstddef>
#include <cstdint>

#include "Api/CKXName.h"
#include "LX4/CKXAttribute.h"

// Millions of attributes wait in the queue when the worker falls behind, so the object is kept small: the name
// and the id are interned, and a short plain value (every number the setters write, most texts) is kept inside
// the object. Such a value gets its wide form, on the heap, only when it is first read.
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
    wchar_t const* GetValue() const override;
    // The value while it is kept inside the object: plain ASCII, so also its UTF-8 form. Null once it is wide.
    char const* GetPlainValue() const
    {
        return m_nValueForm == KX_VALUE_INLINE ? reinterpret_cast<char const*>(m_aValue) : nullptr;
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
        KX_VALUE_WIDE    // m_aValue holds a pointer to the wide text, owned
    };

    void setText(wchar_t const* text, std::size_t length);
    void setPlain(char const* text, std::size_t length);
    wchar_t* wideValue() const;
    void releaseWide() const;

    CKXName m_sName;
    // Null until an id is set: the id is then the name given at creation.
    CKXName m_sId;
    // Read through GetValue, an inline value turns into its wide form, so the value is mutable.
    mutable unsigned char m_aValue[INLINE_VALUE_LENGTH + 1];
    mutable EKXValueForm m_nValueForm;
    std::uint8_t m_nFlags;
    bool m_bAttached;
};
