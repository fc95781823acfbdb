#include "Frameworks/CKXPlatformStrings.h"

#include "Foundation/CKXLogManager.h"
#include "Foundation/CKXSingleton.h"
#include "Foundation/CKXXMLLoader.h"
#include "Frameworks/CKXPlatformBundle.h"

namespace
{
char const STRINGS_TYPE[] = "strings";

class CKXStringsReader
{
public:
    explicit CKXStringsReader(std::string const& text) : m_text(text) {}

    // False at the first thing that is neither blank, a comment nor a complete entry.
    bool ReadAll(std::map<std::string, std::string>& entries)
    {
        for (;;)
        {
            if (!SkipBlanksAndComments())
                return false;
            if (m_pos >= m_text.size())
                return true;
            std::string key;
            std::string value;
            if (!ReadQuoted(key) || !SkipBlanksAndComments() || !Expect('=') || !SkipBlanksAndComments() ||
                !ReadQuoted(value) || !SkipBlanksAndComments() || !Expect(';'))
                return false;
            entries[key] = value;
        }
    }

private:
    bool SkipBlanksAndComments()
    {
        while (m_pos < m_text.size())
        {
            char const c = m_text[m_pos];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            {
                ++m_pos;
            }
            else if (m_text.compare(m_pos, 2, "//") == 0)
            {
                size_t const end = m_text.find('\n', m_pos);
                m_pos = end == std::string::npos ? m_text.size() : end + 1;
            }
            else if (m_text.compare(m_pos, 2, "/*") == 0)
            {
                size_t const end = m_text.find("*/", m_pos + 2);
                if (end == std::string::npos)
                    return false;
                m_pos = end + 2;
            }
            else
            {
                break;
            }
        }
        return true;
    }

    bool Expect(char c)
    {
        if (m_pos >= m_text.size() || m_text[m_pos] != c)
            return false;
        ++m_pos;
        return true;
    }

    bool ReadQuoted(std::string& out)
    {
        if (!Expect('"'))
            return false;
        while (m_pos < m_text.size())
        {
            char const c = m_text[m_pos++];
            if (c == '"')
                return true;
            if (c != '\\')
            {
                out += c;
                continue;
            }
            if (m_pos >= m_text.size())
                return false;
            char const escaped = m_text[m_pos++];
            switch (escaped)
            {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case '"':
            case '\\':
                out += escaped;
                break;
            default:
                return false;
            }
        }
        return false;
    }

    std::string const& m_text;
    size_t m_pos = 0;
};
} // namespace

std::string CKXPlatformStrings::LocalizedString(std::string const& key, std::string const& table)
{
    std::string const path = CKXPlatformBundle::PathForResource(table, STRINGS_TYPE);
    if (path.empty())
        return key;
    // A table is no XML, but it is read as bounded and as whole UTF-8 as the XML resources are.
    std::string text;
    std::optional<std::map<std::string, std::string>> entries;
    if (CKXXMLLoader::ReadBounded(path, CKXXMLLoader::MAX_FILE_SIZE, text) == CKXXMLLoader::KX_OK &&
        CKXXMLLoader::IsWholeUTF8(text))
        entries = Parse(text);
    if (!entries)
    {
        CKXSingleton<CKXLogManager>::GetInstance()->LogVA(CKXLogManager::KX_LOG_ERROR,
                                                          "Failed to parse strings table %s", path.c_str());
        return key;
    }
    auto const found = entries->find(key);
    return found == entries->end() ? key : found->second;
}

std::optional<std::map<std::string, std::string>> CKXPlatformStrings::Parse(std::string const& text)
{
    std::map<std::string, std::string> entries;
    CKXStringsReader reader(text);
    if (!reader.ReadAll(entries))
        return std::nullopt;
    return entries;
}
