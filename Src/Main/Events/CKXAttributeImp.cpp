#include "Events/CKXAttributeImp.h"

#include <charconv>
#include <cstring>
#include <cwchar>
#include <system_error>
#include <typeinfo>
#include <utility>

#include "Events/CKXObjectPool.h"

namespace
{
// The texts of a float and a double value; the readers of transcripts and Avro logs expect exactly these: the
// forms of printf's "%.7g" and "%.6e", which no locale changes.
int const FLOAT_SIGNIFICANT_DIGITS = 7;
int const DOUBLE_DIGITS_AFTER_POINT = 6;

// Room for the longest text of any value type: a 64-bit integer or a double in either form.
constexpr std::size_t NUMBER_TEXT_SIZE = 40;

wchar_t const EMPTY_VALUE[1] = L"";

// As long as every source of an inline value, so that the value is copied in one fixed-size step.
constexpr std::size_t PLAIN_SOURCE_SIZE = 16;
char const TRUE_TEXT[PLAIN_SOURCE_SIZE] = "True";
char const FALSE_TEXT[PLAIN_SOURCE_SIZE] = "False";

// The largest character code of text.
std::uint32_t Widest(wchar_t const* text, std::size_t length)
{
    std::uint32_t widest = 0;
    for (std::size_t i = 0; i < length; ++i)
        widest |= static_cast<std::uint32_t>(text[i]);
    return widest;
}

// The pool kind whose block holds length characters and a terminator, a byte each; KX_KIND_COUNT for none.
CKXObjectPool::EKXKind TextKind(std::size_t length)
{
    for (CKXObjectPool::EKXKind kind : CKXObjectPool::TEXT_KINDS)
    {
        if (length < CKXObjectPool::BlockSize(kind))
            return kind;
    }
    return CKXObjectPool::KX_KIND_COUNT;
}

std::size_t Length(std::to_chars_result result, char const* buffer)
{
    return result.ec == std::errc() ? static_cast<std::size_t>(result.ptr - buffer) : 0;
}
} // namespace

CKXAttributeImp::CKXAttributeImp(wchar_t const* name)
    : m_aValue{}, m_nValueForm(KX_VALUE_INLINE), m_nFlags(0), m_bAttached(false)
{
    m_sName.Assign(name);
    static_assert(sizeof(wchar_t*) <= sizeof m_aValue, "the inline value holds the wide value's pointer");
    static_assert(sizeof m_aValue <= PLAIN_SOURCE_SIZE && PLAIN_SOURCE_SIZE <= NUMBER_TEXT_SIZE,
                  "every source of an inline value is read as a whole");
}

void* CKXAttributeImp::operator new(std::size_t size)
{
    return CKXObjectPool::Allocate(CKXObjectPool::KX_ATTRIBUTES, size);
}

void CKXAttributeImp::operator delete(void* block, std::size_t size) noexcept
{
    CKXObjectPool::Release(CKXObjectPool::KX_ATTRIBUTES, block, size);
}

CKXAttributeImp::~CKXAttributeImp()
{
    releaseValue();
}

void CKXAttributeImp::Dispose()
{
    if (m_bAttached)
        return;
    delete this;
}

wchar_t const* CKXAttributeImp::GetName() const
{
    return m_sName.c_str();
}

wchar_t const* CKXAttributeImp::GetValue() const
{
    if (m_nValueForm == KX_VALUE_WIDE)
        return wideValue();
    if (m_nValueForm == KX_VALUE_INLINE && m_aValue[0] == 0)
        return EMPTY_VALUE;
    // Latin-1 codes are the first 256 code points: widening is a copy of each byte.
    auto const* narrow =
        reinterpret_cast<unsigned char const*>(m_nValueForm == KX_VALUE_POOLED ? pooledValue() : nullptr);
    if (narrow == nullptr)
        narrow = m_aValue;
    std::size_t const length = std::strlen(reinterpret_cast<char const*>(narrow));
    auto* wide = new wchar_t[length + 1];
    for (std::size_t i = 0; i <= length; ++i)
        wide[i] = static_cast<wchar_t>(narrow[i]);
    releaseValue();
    std::memcpy(m_aValue, &wide, sizeof wide);
    m_nValueForm = KX_VALUE_WIDE;
    return wide;
}

void CKXAttributeImp::SetName(wchar_t const* name)
{
    if (name == nullptr)
        return;
    // The id stays the name given at creation: the old name becomes the id without a copy.
    if (m_sId.IsNull())
        m_sId = std::move(m_sName);
    m_sName.Assign(name);
}

void CKXAttributeImp::SetValue(int value)
{
    setNumber([value](char* first, char* last) { return std::to_chars(first, last, value); });
}

void CKXAttributeImp::SetValue(bool value)
{
    if (value)
        setPlain(TRUE_TEXT, 4);
    else
        setPlain(FALSE_TEXT, 5);
}

void CKXAttributeImp::SetValue(long value)
{
    setNumber([value](char* first, char* last) { return std::to_chars(first, last, value); });
}

void CKXAttributeImp::SetValue(float value)
{
    setNumber([value](char* first, char* last)
              { return std::to_chars(first, last, value, std::chars_format::general, FLOAT_SIGNIFICANT_DIGITS); });
}

void CKXAttributeImp::SetValue(double value)
{
    setNumber([value](char* first, char* last)
              { return std::to_chars(first, last, value, std::chars_format::scientific, DOUBLE_DIGITS_AFTER_POINT); });
}

void CKXAttributeImp::SetValue(unsigned long value)
{
    setNumber([value](char* first, char* last) { return std::to_chars(first, last, value); });
}

void CKXAttributeImp::SetValue(wchar_t const* value)
{
    if (value != nullptr)
        setText(value, std::wcslen(value));
}

void CKXAttributeImp::SetValue(long long value)
{
    setNumber([value](char* first, char* last) { return std::to_chars(first, last, value); });
}

wchar_t const* CKXAttributeImp::GetId() const
{
    return m_sId.IsNull() ? m_sName.c_str() : m_sId.c_str();
}

void CKXAttributeImp::SetId(wchar_t const* id)
{
    if (id != nullptr)
        m_sId.Assign(id);
}

void CKXAttributeImp::setText(wchar_t const* text, std::size_t length)
{
    std::uint32_t const widest = Widest(text, length);
    if (length <= INLINE_VALUE_LENGTH && widest < 0x80)
    {
        // Straight into the object, as setNumber does; an inline value is never the wide text being set.
        if (m_nValueForm == KX_VALUE_INLINE)
        {
            for (std::size_t i = 0; i < length; ++i)
                m_aValue[i] = static_cast<unsigned char>(text[i]);
            m_aValue[length] = 0;
            return;
        }
        char plain[PLAIN_SOURCE_SIZE] = {};
        for (std::size_t i = 0; i < length; ++i)
            plain[i] = static_cast<char>(text[i]);
        setPlain(plain, length);
        return;
    }
    if (widest < 0x100 && setPooled(text, length, widest >= 0x80))
        return;
    auto* wide = new wchar_t[length + 1];
    std::wmemcpy(wide, text, length);
    wide[length] = L'\0';
    // Released only now: text may be this attribute's own value.
    releaseValue();
    std::memcpy(m_aValue, &wide, sizeof wide);
    m_nValueForm = KX_VALUE_WIDE;
}

// Printed straight into the object when it fits: copied there from a buffer on the stack, the text would be read
// back before the buffer's byte-wise stores have landed, a read that waits for every store before it, those into
// the object's cold cache lines included.
template <typename Print> void CKXAttributeImp::setNumber(Print const& print)
{
    releaseValue();
    char* const inlineText = reinterpret_cast<char*>(m_aValue);
    std::to_chars_result const inPlace = print(inlineText, inlineText + INLINE_VALUE_LENGTH);
    if (inPlace.ec == std::errc())
    {
        *inPlace.ptr = '\0';
        return;
    }
    char text[NUMBER_TEXT_SIZE];
    setPlain(text, Length(print(text, text + sizeof text), text));
}

// text is ASCII, and at least PLAIN_SOURCE_SIZE characters can be read from it.
void CKXAttributeImp::setPlain(char const* text, std::size_t length)
{
    if (length > INLINE_VALUE_LENGTH)
    {
        if (setPooled(text, length, false))
            return;
        wchar_t wide[NUMBER_TEXT_SIZE];
        for (std::size_t i = 0; i < length; ++i)
            wide[i] = static_cast<wchar_t>(text[i]);
        setText(wide, length);
        return;
    }
    releaseValue();
    std::memcpy(m_aValue, text, sizeof m_aValue);
    m_aValue[length] = 0;
    m_nValueForm = KX_VALUE_INLINE;
}

// Keeps text, whose every character is below 256, in a pool block, a byte each; false when no block kind holds it.
template <typename C> bool CKXAttributeImp::setPooled(C const* text, std::size_t length, bool latin1)
{
    CKXObjectPool::EKXKind const kind = TextKind(length);
    if (kind == CKXObjectPool::KX_KIND_COUNT)
        return false;
    auto* const block = static_cast<char*>(CKXObjectPool::Allocate(kind, CKXObjectPool::BlockSize(kind)));
    for (std::size_t i = 0; i < length; ++i)
        block[i] = static_cast<char>(text[i]);
    block[length] = '\0';
    // Released only now: text may be this attribute's own value.
    releaseValue();
    std::memcpy(m_aValue, &block, sizeof block);
    m_aValue[POOLED_KIND] = static_cast<unsigned char>(kind);
    m_aValue[POOLED_LATIN1] = latin1 ? 1 : 0;
    m_nValueForm = KX_VALUE_POOLED;
    return true;
}

char* CKXAttributeImp::pooledValue() const
{
    char* block = nullptr;
    std::memcpy(&block, m_aValue, sizeof block);
    return block;
}

wchar_t* CKXAttributeImp::wideValue() const
{
    wchar_t* wide = nullptr;
    std::memcpy(&wide, m_aValue, sizeof wide);
    return wide;
}

void CKXAttributeImp::releaseValue() const
{
    if (m_nValueForm == KX_VALUE_WIDE)
        delete[] wideValue();
    else if (m_nValueForm == KX_VALUE_POOLED)
    {
        auto const kind = static_cast<CKXObjectPool::EKXKind>(m_aValue[POOLED_KIND]);
        CKXObjectPool::Release(kind, pooledValue(), CKXObjectPool::BlockSize(kind));
    }
    else
        return;
    m_nValueForm = KX_VALUE_INLINE;
    m_aValue[0] = 0;
}

CKXAttributeImp* CKXAttributeImp::FromHost(CKXAttribute* attribute)
{
    if (attribute == nullptr)
        return nullptr;
    // Comparing the type is a pointer comparison for the class itself; only other classes need the search of
    // dynamic_cast.
    if (typeid(*attribute) == typeid(CKXAttributeImp))
        return static_cast<CKXAttributeImp*>(attribute);
    return dynamic_cast<CKXAttributeImp*>(attribute);
}
