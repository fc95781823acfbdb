#include "Facade/CKXArgumentTrace.h"

#include "Facade/NKXFacadeEntry.h"
#include "Foundation/CKXLogManager.h"

CKXArgumentTrace::CKXArgumentTrace(char const* entry, char const* separator) : m_separator(separator)
{
    m_text << entry << "(\n";
}

CKXArgumentTrace& CKXArgumentTrace::Text(char const* name, wchar_t const* value)
{
    return add(name, NKXFacadeEntry::utf8(value));
}

CKXArgumentTrace& CKXArgumentTrace::Secret(char const* name, wchar_t const* value)
{
    return add(name, NKXFacadeEntry::masked(value));
}

CKXArgumentTrace& CKXArgumentTrace::Pointer(char const* name, void const* value)
{
    std::ostringstream text;
    text << value;
    return add(name, text.str());
}

void CKXArgumentTrace::Write()
{
    m_text << ")\n";
    NKXFacadeEntry::log().Log(CKXLogManager::KX_LOG_DEVDBG, m_text.str().c_str());
}

CKXArgumentTrace& CKXArgumentTrace::add(char const* name, std::string const& value)
{
    if (m_count++ > 0)
        m_text << m_separator;
    m_text << '\t' << name << '=' << value;
    return *this;
}
