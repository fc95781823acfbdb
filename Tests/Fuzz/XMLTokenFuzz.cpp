// The XML loader against TinyXML, on documents built from markup tokens: whatever the loader lets through, TinyXML
// must never nest deeper nor find more attributes on an element (its search for a repeated attribute is the work
// that grows faster than the document) than the loader allowed. TinyXML builds its tree as it reads and keeps
// what it read of a document it then refuses, so its tree shows how deep it went and what it searched.
//
// An input is mostly text as it stands: printable ASCII, tab and line ends are themselves, so kept inputs read as
// documents. Every other byte stands for one token of the table.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "Foundation/CKXXMLLoader.h"
#include "Support/CKXFuzzInput.h"

namespace
{
// The tokens, one per line: tags, quotes and values, references, CDATA, comments, declarations, processing
// instructions, document types, a byte-order mark, a letter past ASCII and a blank.
char const TOKEN_LINES[] = "<a>\n</a>\n<b>\n</b>\n<a \n<b \n/>\n>\n<\n</\n"
                           "\"\n'\n v=\"\n w='\n=\n"
                           "&#x\n&#\n;\nx\n#\n&amp;\n&#x41;\n&#65;\n&#x1;\n"
                           "<![CDATA[\n]]>\n<!--\n-->\n"
                           "<?xml\n<?xml version=\"1.0\"?>\n version=\"\n encoding=\"\n<?pi \n?>\n"
                           "<!DOCTYPE r\n SYSTEM \"\n PUBLIC \"\n [\n]\n<!ENTITY e \"\n&e;\n"
                           "<r>\n</r>\n\xEF\xBB\xBF\n\xC3\xA9\n \n";

std::vector<std::string> const& Tokens()
{
    static std::vector<std::string> const tokens = []
    {
        std::vector<std::string> lines;
        std::string const all = TOKEN_LINES;
        for (size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(all.substr(at, end - at));
        return lines;
    }();
    return tokens;
}

bool IsLiteral(unsigned char byte)
{
    return (byte >= 0x20 && byte < 0x7F) || byte == '\t' || byte == '\n' || byte == '\r';
}

std::string Document(uint8_t const* data, size_t size)
{
    std::vector<std::string> const& tokens = Tokens();
    std::string text;
    for (size_t i = 0; i < size; ++i)
    {
        if (IsLiteral(data[i]))
            text.push_back(static_cast<char>(data[i]));
        else
            text += tokens[data[i] % tokens.size()];
    }
    return text;
}

// What TinyXML built: its deepest nesting, the most attributes of one element, the attributes in all and the
// comparisons its search for repeated attributes made.
struct Built
{
    int depth = 0;
    int elementAttributes = 0;
    long long attributes = 0;
    long long comparisons = 0;
};

void Measure(TiXmlNode const* node, int depth, Built& built)
{
    for (TiXmlElement const* child = node->FirstChildElement(); child != nullptr; child = child->NextSiblingElement())
    {
        built.depth = std::max(built.depth, depth + 1);
        int count = 0;
        for (TiXmlAttribute const* attribute = child->FirstAttribute(); attribute != nullptr;
             attribute = attribute->Next())
            ++count;
        built.elementAttributes = std::max(built.elementAttributes, count);
        built.attributes += count;
        built.comparisons += static_cast<long long>(count) * (count - 1) / 2;
        Measure(child, depth + 1, built);
    }
}

Built Measured(TiXmlNode const& document)
{
    Built built;
    Measure(&document, 0, built);
    return built;
}

void Check(Built const& built, CKXXMLLoader::Bounds const& bounds, size_t size)
{
    // Each attribute is compared with fewer than elementAttributes others: work in proportion to the bytes.
    if (built.depth > bounds.depth || built.elementAttributes > bounds.elementAttributes ||
        built.attributes > bounds.attributes ||
        built.comparisons > static_cast<long long>(bounds.elementAttributes) * static_cast<long long>(size))
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CKXFuzzInput::Environment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string const text = Document(data, size);

    TiXmlDocument loaded;
    if (CKXXMLLoader::Parse(loaded, text) == CKXXMLLoader::KX_OK)
        Check(Measured(loaded), CKXXMLLoader::Bounds(), text.size());

    // Small bounds, which short inputs reach, against TinyXML reading on its own what the loader would pass.
    CKXXMLLoader::Bounds small;
    small.depth = 3;
    small.elementAttributes = 2;
    small.attributes = 5;
    if (CKXXMLLoader::Screen(text, small) == CKXXMLLoader::KX_OK)
    {
        std::vector<char> padded(text.begin(), text.end());
        padded.resize(padded.size() + 8, '\0');
        TiXmlDocument direct;
        direct.Parse(padded.data(), nullptr, TIXML_ENCODING_UTF8);
        Check(Measured(direct), small, text.size());
    }
    return 0;
}
