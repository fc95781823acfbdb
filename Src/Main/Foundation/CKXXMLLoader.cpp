#include "Foundation/CKXXMLLoader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include <climits>
#include <memory>

#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include "Platform/CKXFileDescriptor.h"

namespace
{
// TinyXML steps over a UTF-8 lead byte by the length it announces before it looks at the bytes; NULs after the
// text keep even a step from the last byte inside the buffer.
constexpr size_t PADDING = 8;
constexpr size_t READ_CHUNK = 64 * 1024;

// Walks markup as TinyXML's parser does, without building nodes, to learn how deep its recursion would go.
// Where TinyXML would stop with an error, nothing after matters and the walk ends too.
class CKXMarkupWalk
{
public:
    explicit CKXMarkupWalk(std::string const& text) : m_text(text) {}

    bool IsNestedWithin(int limit) const
    {
        int depth = 0;
        size_t at = 0;
        while ((at = m_text.find_first_of("<&", at)) != std::string::npos)
        {
            if (m_text[at] == '&')
                at = AfterReference(at);
            else if (depth > 0 && StartsWith(at, "</"))
            {
                // Inside an element an end tag closes it (or TinyXML stops at a wrong name). Outside every
                // element it is unknown markup, below.
                --depth;
                at = After(at + 2, ">");
            }
            else if (StartsWithIgnoringCase(at, "<?xml"))
                at = AfterDeclaration(at + 5);
            else if (StartsWith(at, "<!--"))
                at = After(at + 4, "-->");
            else if (StartsWith(at, "<![CDATA["))
                at = After(at + 9, "]]>");
            else if (StartsWith(at, "<!") || !StartsName(At(at + 1)))
                at = After(at + 1, ">");
            else
            {
                // An element is one more level of TinyXML's recursion, an empty one too.
                if (depth >= limit)
                    return false;
                bool selfClosing = false;
                at = AfterTag(at + 1, selfClosing);
                if (!selfClosing)
                    ++depth;
            }
        }
        return true;
    }

private:
    static constexpr size_t END = std::string::npos;

    // The text as TinyXML sees it: NUL-terminated.
    char At(size_t at) const { return at < m_text.size() ? m_text[at] : '\0'; }

    static bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0 || c == '\n' || c == '\r'; }
    // TinyXML takes every byte from 127 up as a letter of a name.
    static bool IsAlpha(char c)
    {
        auto const byte = static_cast<unsigned char>(c);
        return byte >= 127 || std::isalpha(byte) != 0;
    }
    static bool IsAlphaNum(char c)
    {
        auto const byte = static_cast<unsigned char>(c);
        return byte >= 127 || std::isalnum(byte) != 0;
    }
    static bool StartsName(char c) { return IsAlpha(c) || c == '_'; }
    static bool InName(char c) { return IsAlphaNum(c) || c == '_' || c == '-' || c == '.' || c == ':'; }

    bool StartsWith(size_t at, char const* prefix) const
    {
        return m_text.compare(at, std::strlen(prefix), prefix) == 0;
    }

    bool StartsWithIgnoringCase(size_t at, char const* prefix) const
    {
        for (; *prefix != '\0'; ++prefix, ++at)
        {
            char const c = At(at);
            if (c == '\0' || std::tolower(static_cast<unsigned char>(c)) != std::tolower(*prefix))
                return false;
        }
        return true;
    }

    // Past the character reference or entity at at, read as TinyXML reads one in a text or a value; END where it
    // would stop with an error. For "&#" it takes everything up to the next ";" as the reference, whatever lies
    // between, and only then checks the digits between the last "x" (or "#") and the ";".
    size_t AfterReference(size_t at) const
    {
        if (At(at + 1) != '#' || At(at + 2) == '\0')
            return at + 1; // an entity name, or a lone "&": its characters are markup-free text
        bool const hexadecimal = At(at + 2) == 'x';
        if (hexadecimal && At(at + 3) == '\0')
            return END;
        size_t const end = m_text.find(';', at + (hexadecimal ? 3 : 2));
        if (end == std::string::npos)
            return END;
        for (size_t digit = end - 1; m_text[digit] != (hexadecimal ? 'x' : '#'); --digit)
        {
            char const c = m_text[digit];
            bool const decimalDigit = c >= '0' && c <= '9';
            if (!decimalDigit && !(hexadecimal && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))))
                return END;
        }
        return end + 1;
    }

    // Past the value whose opening quote stands before at, references read as TinyXML reads them; END when it
    // does not end.
    size_t AfterQuoted(size_t at, char quote) const
    {
        while (at != END && at < m_text.size())
        {
            if (m_text[at] == quote)
                return at + 1;
            at = m_text[at] == '&' ? AfterReference(at) : at + 1;
        }
        return END;
    }

    // Past the first end at or after at; END when there is none.
    size_t After(size_t at, char const* end) const
    {
        size_t const found = m_text.find(end, at);
        return found == std::string::npos ? END : found + std::strlen(end);
    }

    // Blanks, and the byte-order marks that TinyXML's reader skips as blanks.
    size_t SkipSpace(size_t at) const
    {
        for (;;)
        {
            if (StartsWith(at, "\xEF\xBB\xBF") || StartsWith(at, "\xEF\xBF\xBE") || StartsWith(at, "\xEF\xBF\xBF"))
                at += 3;
            else if (At(at) != '\0' && IsSpace(At(at)))
                ++at;
            else
                return at;
        }
    }

    // Past an element's start tag, whose name starts at at. Quotes hide a ">" wherever they stand: TinyXML opens
    // a value at the same quote or stops with an error.
    size_t AfterTag(size_t at, bool& selfClosing) const
    {
        while (at != END && at < m_text.size())
        {
            char const c = m_text[at];
            if (c == '"' || c == '\'')
                at = AfterQuoted(at + 1, c);
            else if (c == '>')
            {
                selfClosing = m_text[at - 1] == '/';
                return at + 1;
            }
            else
                ++at;
        }
        return END;
    }

    // Past an XML declaration: only the values of version, encoding and standalone are read as attributes
    // (quotes there may hide a ">"); anything else is passed over up to a blank or the ">".
    size_t AfterDeclaration(size_t at) const
    {
        while (at != END && At(at) != '\0')
        {
            if (At(at) == '>')
                return at + 1;
            at = SkipSpace(at);
            if (StartsWithIgnoringCase(at, "version") || StartsWithIgnoringCase(at, "encoding") ||
                StartsWithIgnoringCase(at, "standalone"))
                at = AfterAttribute(at);
            else
            {
                while (At(at) != '\0' && At(at) != '>' && !IsSpace(At(at)))
                    ++at;
            }
        }
        return END;
    }

    // Past name = value, as TinyXML reads an attribute; END where it would stop with an error.
    size_t AfterAttribute(size_t at) const
    {
        if (!StartsName(At(at)))
            return END;
        while (InName(At(at)))
            ++at;
        at = SkipSpace(at);
        if (At(at) != '=')
            return END;
        at = SkipSpace(at + 1);
        char const first = At(at);
        if (first == '"' || first == '\'')
            return AfterQuoted(at + 1, first);
        for (; At(at) != '\0' && !IsSpace(At(at)) && At(at) != '/' && At(at) != '>'; ++at)
        {
            if (At(at) == '"' || At(at) == '\'')
                return END;
        }
        return at;
    }

    std::string const& m_text;
};

bool IsContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// A conforming parser that keeps no stack of its own decides first whether the document is well formed and within
// the bounds; only then does TinyXML read it. Where the two read markup differently, TinyXML must never see more
// nesting than this parser counted. In a document this parser accepts, a "<" that is not markup can stand only in
// a comment, a CDATA section, a processing instruction or a document type declaration (never in a value or a text,
// and every "&" there begins a whole reference that ends at its own ";", as TinyXML reads it too). TinyXML ends
// comments and CDATA sections where this parser does, but a processing instruction or a document type
// declaration at their first ">": so both are refused, except the declaration of the document itself, whose
// values cannot hold markup, and a document type that only names its definitions, whose system identifier holds
// no ">". Every element TinyXML then starts is one that this parser counted, and every end tag it counted
// TinyXML sees, so TinyXML nests no deeper and finds no more attributes on an element. The markup walk above
// stays as a second, independent check of TinyXML's own view.
class CKXConformingCheck
{
public:
    explicit CKXConformingCheck(CKXXMLLoader::Bounds const& bounds) : m_bounds(bounds) {}

    CKXXMLLoader::EKXResult Run(std::string const& text)
    {
        if (text.size() > static_cast<size_t>(INT_MAX))
            return CKXXMLLoader::KX_TOO_LARGE;
        // Named UTF-8 here, the document is read as UTF-8 whatever its declaration says, as TinyXML reads it.
        std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate("UTF-8"), XML_ParserFree);
        if (!parser)
            return CKXXMLLoader::KX_NOT_XML;
        m_parser = parser.get();
        XML_SetUserData(m_parser, this);
        XML_SetElementHandler(m_parser, &CKXConformingCheck::OnStart, &CKXConformingCheck::OnEnd);
        XML_SetProcessingInstructionHandler(m_parser, &CKXConformingCheck::OnInstruction);
        XML_SetStartDoctypeDeclHandler(m_parser, &CKXConformingCheck::OnDocumentType);
        // An entity of definitions that are never read is not known either.
        XML_SetSkippedEntityHandler(m_parser, &CKXConformingCheck::OnSkippedEntity);
        std::string const& readable = WithoutForbiddenReferences(text);
        if (XML_Parse(m_parser, readable.data(), static_cast<int>(readable.size()), XML_TRUE) != XML_STATUS_OK &&
            m_result == CKXXMLLoader::KX_OK)
            m_result = CKXXMLLoader::KX_NOT_XML;
        return m_result;
    }

private:
    static CKXConformingCheck& Of(void* data) { return *static_cast<CKXConformingCheck*>(data); }

    void Refuse(CKXXMLLoader::EKXResult result)
    {
        if (m_result == CKXXMLLoader::KX_OK)
            m_result = result;
        XML_StopParser(m_parser, XML_FALSE);
    }

    static void OnStart(void* data, XML_Char const*, XML_Char const** attributes)
    {
        CKXConformingCheck& check = Of(data);
        int count = 0;
        while (attributes[2 * count] != nullptr)
            ++count;
        check.m_attributes += count;
        if (++check.m_depth > check.m_bounds.depth)
            check.Refuse(CKXXMLLoader::KX_TOO_DEEP);
        else if (count > check.m_bounds.elementAttributes || check.m_attributes > check.m_bounds.attributes)
            check.Refuse(CKXXMLLoader::KX_TOO_MANY_ATTRIBUTES);
    }

    static void OnEnd(void* data, XML_Char const*) { --Of(data).m_depth; }

    static void OnInstruction(void* data, XML_Char const*, XML_Char const*)
    {
        Of(data).Refuse(CKXXMLLoader::KX_NOT_XML);
    }

    static void OnDocumentType(void* data, XML_Char const*, XML_Char const* systemId, XML_Char const*,
                               int hasInternalSubset)
    {
        if (hasInternalSubset != 0 || (systemId != nullptr && std::strchr(systemId, '>') != nullptr))
            Of(data).Refuse(CKXXMLLoader::KX_NOT_XML);
    }

    static void OnSkippedEntity(void* data, XML_Char const*, int) { Of(data).Refuse(CKXXMLLoader::KX_NOT_XML); }

    // TinyXML writes a control character of a value as a character reference, which XML does not allow; the
    // library's own files hold such references. Read here as a blank: both are plain text without markup, so the
    // structure stays as it was. The text itself when there is none.
    std::string const& WithoutForbiddenReferences(std::string const& text)
    {
        size_t at = text.find("&#");
        if (at == std::string::npos)
            return text;
        size_t copied = 0;
        for (; at != std::string::npos; at = text.find("&#", at + 2))
        {
            bool const hexadecimal = at + 2 < text.size() && text[at + 2] == 'x';
            size_t end = at + (hexadecimal ? 3 : 2);
            unsigned long code = 0;
            for (; end < text.size() && code < 0x20; ++end)
            {
                char const c = text[end];
                int digit = -1;
                if (c >= '0' && c <= '9')
                    digit = c - '0';
                else if (hexadecimal && c >= 'a' && c <= 'f')
                    digit = c - 'a' + 10;
                else if (hexadecimal && c >= 'A' && c <= 'F')
                    digit = c - 'A' + 10;
                if (digit < 0)
                    break;
                code = code * (hexadecimal ? 16 : 10) + static_cast<unsigned long>(digit);
            }
            bool const digits = end > at + (hexadecimal ? 3 : 2);
            if (!digits || end >= text.size() || text[end] != ';' || code >= 0x20 || code == 0x9 || code == 0xA ||
                code == 0xD)
                continue;
            m_readable.append(text, copied, at - copied).append("&#x20;");
            copied = end + 1;
        }
        if (copied == 0)
            return text;
        m_readable.append(text, copied, std::string::npos);
        return m_readable;
    }

    CKXXMLLoader::Bounds const& m_bounds;
    XML_Parser m_parser = nullptr;
    CKXXMLLoader::EKXResult m_result = CKXXMLLoader::KX_OK;
    int m_depth = 0;
    long long m_attributes = 0;
    std::string m_readable;
};
} // namespace

bool CKXXMLLoader::IsWholeUTF8(std::string const& text)
{
    auto const* bytes = reinterpret_cast<unsigned char const*>(text.data());
    size_t const size = text.size();
    for (size_t at = 0; at < size;)
    {
        unsigned char const lead = bytes[at];
        if (lead == 0)
            return false;
        if (lead < 0x80)
        {
            ++at;
            continue;
        }
        size_t length = 0;
        // The second byte's range excludes overlong forms, surrogates and code points above U+10FFFF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        if (length == 0 || size - at < length || bytes[at + 1] < low || bytes[at + 1] > high)
            return false;
        for (size_t i = 2; i < length; ++i)
        {
            if (!IsContinuation(bytes[at + i]))
                return false;
        }
        at += length;
    }
    return true;
}

bool CKXXMLLoader::IsNestedWithin(std::string const& text, int limit)
{
    return CKXMarkupWalk(text).IsNestedWithin(limit);
}

CKXXMLLoader::EKXResult CKXXMLLoader::Screen(std::string const& text, Bounds const& bounds)
{
    if (text.size() > bounds.size)
        return KX_TOO_LARGE;
    if (!IsWholeUTF8(text))
        return KX_NOT_UTF8;
    if (!IsNestedWithin(text, bounds.depth))
        return KX_TOO_DEEP;
    return CKXConformingCheck(bounds).Run(text);
}

CKXXMLLoader::EKXResult CKXXMLLoader::Parse(TiXmlDocument& document, std::string const& text, size_t maxSize)
{
    document.Clear();
    Bounds bounds;
    bounds.size = maxSize;
    EKXResult const screened = Screen(text, bounds);
    if (screened != KX_OK)
        return screened;
    std::vector<char> padded(text.size() + PADDING, '\0');
    std::memcpy(padded.data(), text.data(), text.size());
    document.Parse(padded.data(), nullptr, TIXML_ENCODING_UTF8);
    if (document.Error() || document.RootElement() == nullptr)
    {
        document.Clear();
        return KX_NOT_XML;
    }
    return KX_OK;
}

CKXXMLLoader::EKXResult CKXXMLLoader::ReadBounded(std::string const& path, size_t maxSize, std::string& bytes)
{
    bytes.clear();
    // Not blocking on open: a FIFO planted in place of a file would wait for a writer.
    CKXFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.Get() < 0)
        return errno == ENOENT || errno == ENOTDIR ? KX_MISSING : KX_UNREADABLE;
    struct stat status = {};
    if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode))
        return KX_UNREADABLE;
    if (static_cast<unsigned long long>(status.st_size) > maxSize)
        return KX_TOO_LARGE;
    int const flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return KX_UNREADABLE;
    // Read straight into the result, sized by what the file holds now plus one byte: the file may grow while it
    // is read, and one byte more than the bound tells.
    bytes.resize(std::min(static_cast<size_t>(status.st_size), maxSize) + 1);
    size_t filled = 0;
    for (;;)
    {
        if (filled == bytes.size())
        {
            if (filled > maxSize)
            {
                bytes.clear();
                return KX_TOO_LARGE;
            }
            bytes.resize(std::min(filled + READ_CHUNK, maxSize + 1));
        }
        ssize_t const count = ::read(fd.Get(), &bytes[filled], bytes.size() - filled);
        if (count == 0)
        {
            bytes.resize(filled);
            return KX_OK;
        }
        if (count < 0)
        {
            if (errno == EINTR)
                continue;
            bytes.clear();
            return KX_UNREADABLE;
        }
        filled += static_cast<size_t>(count);
    }
}

CKXXMLLoader::EKXResult CKXXMLLoader::Load(TiXmlDocument& document, std::string const& path, size_t maxSize)
{
    document.Clear();
    std::string bytes;
    EKXResult const read = ReadBounded(path, maxSize, bytes);
    return read == KX_OK ? Parse(document, bytes, maxSize) : read;
}

char const* CKXXMLLoader::Describe(EKXResult result)
{
    switch (result)
    {
    case KX_OK:
        return "read";
    case KX_MISSING:
        return "missing";
    case KX_UNREADABLE:
        return "not a readable file";
    case KX_TOO_LARGE:
        return "too large";
    case KX_NOT_UTF8:
        return "not UTF-8";
    case KX_TOO_DEEP:
        return "nested too deeply";
    case KX_TOO_MANY_ATTRIBUTES:
        return "holding too many attributes";
    case KX_NOT_XML:
        break;
    }
    return "not an XML document";
}
