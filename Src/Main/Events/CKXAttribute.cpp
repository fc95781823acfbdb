#include "LX4/CKXAttribute.h"

#include "Events/CKXAttributeImp.h"

namespace
{
template <typename V> CKXAttribute* CreateWithValue(wchar_t const* name, V value)
{
    auto* attribute = new CKXAttributeImp(name);
    attribute->SetValue(value);
    return attribute;
}
} // namespace

// Out of line, so that the virtual table and the type information live in the library alone.
CKXAttribute::~CKXAttribute() = default;

CKXAttribute* CKXAttribute::Create(wchar_t const* name, wchar_t const* value)
{
    return CreateWithValue(name, value);
}

CKXAttribute* CKXAttribute::Create(wchar_t const* name, bool value)
{
    return CreateWithValue(name, value);
}

CKXAttribute* CKXAttribute::Create(wchar_t const* name, int value)
{
    return CreateWithValue(name, value);
}

CKXAttribute* CKXAttribute::Create(wchar_t const* name, long value)
{
    return CreateWithValue(name, value);
}

CKXAttribute* CKXAttribute::Create(wchar_t const* name, float value)
{
    return CreateWithValue(name, value);
}

CKXAttribute* CKXAttribute::Create(wchar_t const* name, double value)
{
    return CreateWithValue(name, value);
}

CKXAttribute* CKXAttribute::Create(wchar_t const* name, unsigned long value)
{
    return CreateWithValue(name, value);
}

CKXAttribute* CKXAttribute::Create(wchar_t const* name, long long value)
{
    return CreateWithValue(name, value);
}
