#pragma once
// The one way the library turns outside bytes into an XML document: bounded in size, nesting and attributes,
// whole UTF-8, well formed, then parsed by TinyXML from a buffer it cannot read past.
//
// TinyXML parses nested elements recursively (a deep document exhausts the stack of whichever thread reads it),
// looks for a repeated attribute among all those of its element (many attributes on one element take quadratic
// time) and steps over a UTF-8 lead byte without looking at what follows (a text that ends inside a character
// makes it read past its buffer). Every file and answer the library reads goes through here first.

#include <cstddef>
#include <string>

class TiXmlDocument;

class CKXXMLLoader
{
public:
    enum EKXResult
    {
        KX_OK,                  // read whole (and parsed, for Parse and Load)
        KX_MISSING,             // no file at the path
        KX_UNREADABLE,          // not a regular file, or it cannot be read
        KX_TOO_LARGE,           // more than the caller's bound
        KX_NOT_UTF8,            // not whole UTF-8 (a NUL byte included)
        KX_TOO_DEEP,            // elements nested deeper than MAX_DEPTH
        KX_TOO_MANY_ATTRIBUTES, // more than MAX_ELEMENT_ATTRIBUTES on an element, or MAX_ATTRIBUTES in all
        KX_NOT_XML,             // not well formed, or it holds no element, a processing instruction or declarations
    };

    // Far more than any document the library reads or writes (two to five levels), far fewer than what takes a
    // thread's stack.
    static constexpr int MAX_DEPTH = 64;
    // The largest file the library reads as XML.
    static constexpr size_t MAX_FILE_SIZE = 4 * 1024 * 1024;
    // Far more than any element (at most four) and document the library reads; with them TinyXML's search for a
    // repeated attribute stays linear in the size of the document.
    static constexpr int MAX_ELEMENT_ATTRIBUTES = 64;
    static constexpr int MAX_ATTRIBUTES = 100000;

    // What a document may hold to reach TinyXML.
    struct Bounds
    {
        size_t size = MAX_FILE_SIZE;
        int depth = MAX_DEPTH;
        int elementAttributes = MAX_ELEMENT_ATTRIBUTES;
        int attributes = MAX_ATTRIBUTES;
    };

    // Parses text into document (cleared first) as UTF-8.
    static EKXResult Parse(TiXmlDocument& document, std::string const& text, size_t maxSize = MAX_FILE_SIZE);
    // Reads the regular file at path (UTF-8 on the file system) and parses it.
    static EKXResult Load(TiXmlDocument& document, std::string const& path, size_t maxSize = MAX_FILE_SIZE);
    // Reads a regular file of at most maxSize bytes whole, without following a FIFO or a device into a wait.
    static EKXResult ReadBounded(std::string const& path, size_t maxSize, std::string& bytes);

    // Every check before the parse: KX_OK when text may reach TinyXML.
    static EKXResult Screen(std::string const& text, Bounds const& bounds);
    // The checks before the parse, each on its own.
    static bool IsWholeUTF8(std::string const& text);
    // Whether no element lies deeper than limit, counted the way TinyXML reads the markup.
    static bool IsNestedWithin(std::string const& text, int limit);

    static char const* Describe(EKXResult result);
};
