// The bounded XML loader, and its nesting walk against TinyXML itself: whatever the walk lets through at a small
// limit, TinyXML must never build deeper (it recurses once per level, also into a document it then refuses).

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <tinyxml.h>

#include "Foundation/CKXXMLLoader.h"
#include "Support/CKXFuzzInput.h"

namespace
{
constexpr int SMALL_LIMIT = 3;

int DepthOf(TiXmlNode const* node)
{
    int deepest = 0;
    for (TiXmlElement const* child = node->FirstChildElement(); child != nullptr; child = child->NextSiblingElement())
        deepest = std::max(deepest, 1 + DepthOf(child));
    return deepest;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CKXFuzzInput::Environment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string const text = CKXFuzzInput::Text(data, size);
    TiXmlDocument document;
    if (CKXXMLLoader::Parse(document, text) == CKXXMLLoader::KX_OK && DepthOf(&document) > CKXXMLLoader::MAX_DEPTH)
        std::abort();
    if (CKXXMLLoader::IsWholeUTF8(text) && CKXXMLLoader::IsNestedWithin(text, SMALL_LIMIT))
    {
        std::vector<char> padded(text.begin(), text.end());
        padded.resize(padded.size() + 8, '\0');
        TiXmlDocument direct;
        direct.Parse(padded.data(), nullptr, TIXML_ENCODING_UTF8);
        if (DepthOf(&direct) > SMALL_LIMIT)
            std::abort();
    }
    return 0;
}
