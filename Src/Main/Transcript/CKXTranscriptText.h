#pragma once
// A numbered transcript being filled, kept as the text of its file.

#include <cstddef>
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
    // The declaration, the root's start tag and the waypoints' elements so far.
    std::string m_sText;
    // Indentation and line feeds in m_sText: what the compact form leaves out.
    size_t m_nLayoutBytes = 0;
    size_t m_nWaypoints = 0;
    // Conversion room for texts that are not plain ASCII.
    std::string m_sBuffer;
};
