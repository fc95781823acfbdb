#pragma once
// Prints TinyXML nodes in the layout of the transcript files, and measures their compact form.

#include <cstddef>
#include <string>
#include <string_view>

class TiXmlNode;

// The receiving server reads the transcript files byte for byte, so their layout is fixed here rather than
// left to the printer of the TinyXML release at hand (later releases moved CDATA sections onto lines of their
// own and changed the escaping of character references):
// - four blanks of indentation per level, a line feed before every child that is not a text;
// - an element without children closes with " />"; one whose only child is a text keeps it on its own line;
// - attribute values and plain texts are escaped ("&", "<", ">", quotes, bytes below 32 as "&#xNN;");
// - CDATA contents are written raw, directly between their element's tags. A "]]>" inside one would end the
//   section early, so it is written as "]]]]><![CDATA[>": two sections that read back as the same text.
class CKXXmlPrinter
{
public:
    // The file layout: a document's top-level nodes each end with a line feed.
    static void Print(TiXmlNode const& node, std::string& out);
    // The same nodes without indentation and line breaks.
    static void PrintCompact(TiXmlNode const& node, std::string& out);
    // The length PrintCompact would append, without building the text.
    static size_t CompactSize(TiXmlNode const& node);
    // The escaped form of an attribute value or a plain text, and a CDATA section with its tags.
    static void AppendEscaped(std::string_view text, std::string& out);
    static void AppendCdata(std::string_view text, std::string& out);
};
