#pragma once
// Reading XML documents from files and saving them atomically, for the small records the library shares between
// processes.

#include <string>

class TiXmlDocument;

class CKXXMLFile
{
public:
    enum EKXLoadResult
    {
        KX_LOADED,
        KX_MISSING,    // no file at the path
        KX_UNREADABLE, // the file exists but cannot be read
        KX_UNPARSABLE, // the file was read but is not a well-formed document
    };

    // Reads and parses the file at path (UTF-8 on the file system) through CKXXMLLoader: a file it refuses (too
    // large, not UTF-8, nested too deeply, no element) is unparsable. The document is reset first.
    static EKXLoadResult Load(TiXmlDocument& document, std::wstring const& path);
    // Parses text through CKXXMLLoader; false when it refuses it.
    static bool Parse(TiXmlDocument& document, std::string const& text);
    // The document as the XML library's printer lays it out: one element per line, four blanks per level.
    static std::string Print(TiXmlDocument const& document);
    // Prints the document and replaces the file with it atomically (a new file, mode 0600, renamed over it).
    static bool Save(TiXmlDocument const& document, std::wstring const& path);
};
