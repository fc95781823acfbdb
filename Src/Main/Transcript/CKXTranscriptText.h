#pragma once
// A numbered transcript being filled, kept as the text of its file.

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

class CKXWaypointImp;

// The worker appends every waypoint of the session to one of these, so a waypoint is printed straight into the
// file's layout (that of CKXXmlPrinter for a CKXTranscript holding the same waypoints, byte for byte) and no
// node is made for it.
class CKXTranscriptText
{
public:
    // The declaration and the root, which carries guid (a new GUID for null) and the session GUID of this process.
    explicit CKXTranscriptText(wchar_t const* guid = nullptr);

    // Appends the waypoint as the root's last child, self-checked as WaypointToXml does (which may add a state);
    // returns the length of its element in compact form. The caller still owns the waypoint.
    size_t AppendWaypoint(CKXWaypointImp& waypoint);
    bool HasWaypoints() const { return m_nWaypoints > 0; }
    // The length of the whole document in compact form (no indentation, no line breaks).
    size_t CompactSize() const;
    // The file's text; the transcript is spent afterwards.
    std::string TakeFileText();

private:
    // Room for bytes more at the end of the text.
    char* room(size_t bytes)
    {
        if (m_nCapacity - m_nSize < bytes)
            grow(bytes);
        return m_pText.get() + m_nSize;
    }
    void put(char const* text, size_t length)
    {
        std::memcpy(room(length), text, length);
        m_nSize += length;
    }
    void put(std::string const& text) { put(text.data(), text.size()); }
    template <size_t N> void put(char const (&literal)[N]) { put(literal, N - 1); }
    void grow(size_t bytes);
    // name="value" for a name given with its '="', escaped and quoted as the printer does.
    template <size_t N> void putAttribute(char const (&nameAndQuote)[N], wchar_t const* value);
    void putEscapedAttribute(char const* name, size_t nameLength, wchar_t const* value);
    template <class T> void putIdentity(T const& object);
    // A CDATA section with the value, split where it holds "]]>".
    void putCdata(char const* text, size_t length);

    // The declaration, the root's start tag and the waypoints' elements so far.
    std::unique_ptr<char[]> m_pText;
    size_t m_nSize = 0;
    size_t m_nCapacity = 0;
    // Indentation and line feeds in the text: what the compact form leaves out.
    size_t m_nLayoutBytes = 0;
    size_t m_nWaypoints = 0;
    // Conversion room for texts that are not plain ASCII or that need escaping.
    std::string m_sBuffer;
    std::string m_sEscaped;
};
