#include "Transcript/CKXTranscriptText.h"

#include <charconv>
#include <cstring>
#include <string_view>
#include <utility>

#include "Api/CKXAttributeImp.h"
#include "Api/CKXStateImp.h"
#include "Api/CKXWaypointImp.h"
#include "Api/EKXEventFlag.h"
#include "Config/CKXConfigManager.h"
#include "Config/CKXRuntimeConfig.h"
#include "Foundation/CKXString.h"
#include "Foundation/CKXUtil.h"
#include "Transcript/CKXXmlPrinter.h"
#include "Transcript/NKXTranscriptConsts.h"

namespace
{
char const DECLARATION[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";
char const ROOT_END[] = "</transcript>";
char const CHILDLESS_END[] = " />";
// Indentation of the waypoints (depth 1), their states (2) and the states' attributes (3).
char const WAYPOINT_LINE[] = "\n    ";
char const STATE_LINE[] = "\n        ";
char const ATTRIBUTE_LINE[] = "\n            ";

template <size_t N> void Append(std::string& out, char const (&literal)[N])
{
    out.append(literal, N - 1);
}

// Whether the wide text is ASCII that an attribute value carries as it is.
bool IsPlainAttributeText(wchar_t const* text, size_t& length)
{
    length = 0;
    for (; text[length] != 0; ++length)
    {
        wchar_t const c = text[length];
        if (c < 32 || c >= 0x80 || c == L'&' || c == L'<' || c == L'>' || c == L'"' || c == L'\'')
            return false;
    }
    return true;
}

// Appends name="value" for a wide value, in the printer's escaping and quoting.
void AppendAttribute(std::string& out, std::string_view name, wchar_t const* value, std::string& buffer)
{
    out.push_back(' ');
    out.append(name);
    out.push_back('=');
    size_t length = 0;
    if (IsPlainAttributeText(value, length))
    {
        out.push_back('"');
        size_t const start = out.size();
        out.resize(start + length);
        for (size_t i = 0; i < length; ++i)
            out[start + i] = static_cast<char>(value[i]);
        out.push_back('"');
        return;
    }
    // A text that does not convert is written empty, which keeps the document well-formed.
    CKXString::ToUTF8(value, buffer);
    char const quote = buffer.find('"') == std::string::npos ? '"' : '\'';
    out.push_back(quote);
    CKXXmlPrinter::AppendEscaped(buffer, out);
    out.push_back(quote);
}

// An unmapped object names itself beside id 0; a mapped one shows only its id.
template <class T> void AppendIdentity(std::string& out, T const& object, std::string& buffer)
{
    if ((object.GetFlags() & KX_FLAG_UNMAPPED) != 0)
    {
        out.append(" id=\"0\"");
        AppendAttribute(out, NKXConsts::KX_UNREG_NAME, object.GetName(), buffer);
    }
    else
    {
        AppendAttribute(out, NKXConsts::KX_ID, object.GetId(), buffer);
    }
}
} // namespace

CKXTranscriptText::CKXTranscriptText(wchar_t const* guid)
{
    std::string guidText;
    if (guid != nullptr)
    {
        CKXString::ToUTF8(guid, guidText);
    }
    else
    {
        std::wstring newGuid;
        CKXUtil::NewGuid(newGuid);
        CKXString::ToUTF8(newGuid, guidText);
    }
    std::string sessionText;
    CKXConfigManager* manager = CKXConfigManager::GetInstance();
    if (manager != nullptr && manager->GetRuntimeConfig() != nullptr)
        CKXString::ToUTF8(manager->GetRuntimeConfig()->GetSessionGuid(), sessionText);

    // A transcript file is cut at about 34 kB.
    m_sText.reserve(40 * 1024);
    Append(m_sText, DECLARATION);
    m_sText.push_back('\n');
    m_nLayoutBytes = 1;
    m_sText.push_back('<');
    m_sText.append(NKXConsts::KX_TRANSCRIPT);
    for (auto const& [name, value] : {std::pair<char const*, std::string const&>(NKXConsts::KX_GUID, guidText),
                                      std::pair<char const*, std::string const&>(NKXConsts::KX_SESSION, sessionText)})
    {
        m_sText.push_back(' ');
        m_sText.append(name);
        m_sText.push_back('=');
        char const quote = value.find('"') == std::string::npos ? '"' : '\'';
        m_sText.push_back(quote);
        CKXXmlPrinter::AppendEscaped(value, m_sText);
        m_sText.push_back(quote);
    }
}

size_t CKXTranscriptText::AppendWaypoint(CKXWaypointImp& waypoint)
{
    if (m_nWaypoints++ == 0)
        m_sText.push_back('>');
    size_t const start = m_sText.size();
    size_t const layoutStart = m_nLayoutBytes;

    Append(m_sText, WAYPOINT_LINE);
    m_nLayoutBytes += sizeof WAYPOINT_LINE - 1;
    m_sText.push_back('<');
    m_sText.append(NKXConsts::KX_WAYPOINT);
    AppendIdentity(m_sText, waypoint, m_sBuffer);
    char digits[24];
    char const* const digitsEnd = std::to_chars(digits, digits + sizeof digits, waypoint.GetTimestamp()).ptr;
    m_sText.push_back(' ');
    m_sText.append(NKXConsts::KX_TIME);
    m_sText.append("=\"");
    m_sText.append(digits, static_cast<size_t>(digitsEnd - digits));
    m_sText.push_back('"');
    waypoint.SelfCheck("WaypointToXml");

    if (waypoint.GetStates().empty())
    {
        Append(m_sText, CHILDLESS_END);
        return m_sText.size() - start - (m_nLayoutBytes - layoutStart);
    }
    m_sText.push_back('>');
    for (CKXState* stateBase : waypoint.GetStates())
    {
        auto const* state = static_cast<CKXStateImp const*>(stateBase);
        Append(m_sText, STATE_LINE);
        m_nLayoutBytes += sizeof STATE_LINE - 1;
        m_sText.push_back('<');
        m_sText.append(NKXConsts::KX_STATE);
        AppendIdentity(m_sText, *state, m_sBuffer);
        if (state->GetAttrs().empty())
        {
            Append(m_sText, CHILDLESS_END);
            continue;
        }
        m_sText.push_back('>');
        for (CKXAttribute* attributeBase : state->GetAttrs())
        {
            auto const* attribute = static_cast<CKXAttributeImp const*>(attributeBase);
            Append(m_sText, ATTRIBUTE_LINE);
            m_nLayoutBytes += sizeof ATTRIBUTE_LINE - 1;
            m_sText.push_back('<');
            m_sText.append(NKXConsts::KX_ATTRIBUTE);
            AppendIdentity(m_sText, *attribute, m_sBuffer);
            m_sText.push_back('>');
            CKXString::ToUTF8(attribute->GetValue(), m_sBuffer);
            CKXXmlPrinter::AppendCdata(m_sBuffer, m_sText);
            m_sText.append("</");
            m_sText.append(NKXConsts::KX_ATTRIBUTE);
            m_sText.push_back('>');
        }
        Append(m_sText, STATE_LINE);
        m_nLayoutBytes += sizeof STATE_LINE - 1;
        m_sText.append("</");
        m_sText.append(NKXConsts::KX_STATE);
        m_sText.push_back('>');
    }
    Append(m_sText, WAYPOINT_LINE);
    m_nLayoutBytes += sizeof WAYPOINT_LINE - 1;
    m_sText.append("</");
    m_sText.append(NKXConsts::KX_WAYPOINT);
    m_sText.push_back('>');
    return m_sText.size() - start - (m_nLayoutBytes - layoutStart);
}

size_t CKXTranscriptText::CompactSize() const
{
    size_t const compact = m_sText.size() - m_nLayoutBytes;
    return m_nWaypoints == 0 ? compact + sizeof CHILDLESS_END - 1 : compact + sizeof ROOT_END - 1;
}

std::string CKXTranscriptText::TakeFileText()
{
    if (m_nWaypoints == 0)
    {
        Append(m_sText, CHILDLESS_END);
    }
    else
    {
        m_sText.push_back('\n');
        Append(m_sText, ROOT_END);
    }
    m_sText.push_back('\n');
    return std::move(m_sText);
}
