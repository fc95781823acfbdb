// A whole host: starts the library, reports what its user does, offers the consent dialog and stops.
// Usage: LX4ReadmeHost PRODUCT_FILE MAP_FILE. It runs until a line is read, as a product runs until it is closed.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "LX4/CKXAttribute.h"
#include "LX4/CKXFacade.h"
#include "LX4/CKXState.h"
#include "LX4/CKXWaypoint.h"

std::wstring Wide(char const* text) // a file name in the locale's encoding; empty when it does not convert
{
    std::wstring wide(std::mbstowcs(nullptr, text, 0) + 1, L'\0');
    wide.resize(wide.empty() ? 0 : std::mbstowcs(&wide[0], text, wide.size()));
    return wide;
}

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    std::setlocale(LC_ALL, "");
    std::wstring const product = Wide(argv[1]), map = Wide(argv[2]);
    CKXFacade::Initialize(CKXWaypoint::Create(L"NOTES.START"), product.c_str(), map.c_str(), nullptr, 1033, 0, 0, 0,
                          LX4_MODE_RELEASE, nullptr);
    CKXFacade::DisplayOptInDialog(nullptr, true); // the reminder: shown only once it is due
    CKXWaypoint* opened = CKXWaypoint::Create(L"NOTES.FILE_OPEN");
    CKXState* note = CKXState::Create(L"NOTES.NOTE");
    note->AddAttribute(CKXAttribute::Create(L"NOTES.LINES", 12));
    opened->AddState(note);
    CKXFacade::WaypointReached(opened); // the library owns the waypoint from now on
    CKXFacade::CommonCommandInvoked(L"Copy", 0, nullptr);
    std::getchar(); // the user works; the library writes and uploads on its timer meanwhile
    CKXFacade::Uninitialize(CKXWaypoint::Create(L"NOTES.END"));
    return 0;
}
