// A host with a toolkit of its own: it installs its presenter through the exported interface alone, starts the
// library, asks for the opt-in dialog, answers it as a person would and prints what it was shown, one fact a
// line. Usage: LX4PresenterHost <yes|decline|refuse|desktop>
//   yes      the person picks yes and OK;
//   decline  the person closes the window;
//   refuse   the presenter cannot show dialogs (for example, its toolkit is not running);
//   desktop  the host installs nothing: the library shows the dialog on the desktop's toolkit.

#include <cstdio>
#include <cstring>
#include <string>

#include "LX4/CKXDialogPresenter.h"
#include "LX4/CKXFacade.h"
#include "LX4/CKXWaypoint.h"

namespace
{
class CKXHostPresenter : public CKXDialogPresenter
{
public:
    explicit CKXHostPresenter(std::string answer) : m_answer(std::move(answer)) {}

    bool Present(CKXDialog& dialog) override
    {
        if (m_answer == "refuse")
            return false;
        std::printf("dialog %s\ntitle %s\nclosable %d\ndefault %s\n", dialog.Name(), dialog.WindowTitle(),
                    dialog.IsClosable() ? 1 : 0, dialog.DefaultButton());
        for (int index = 0; index < dialog.ControlCount(); ++index)
        {
            char const* outlet = dialog.Outlet(index);
            std::printf("control %s kind=%d enabled=%d hidden=%d link=%s\n", outlet, dialog.Kind(outlet),
                        dialog.IsEnabled(outlet) ? 1 : 0, dialog.IsHidden(outlet) ? 1 : 0,
                        dialog.LinkURL(outlet)[0] != '\0' ? "yes" : "no");
        }
        if (m_answer == "yes")
        {
            dialog.Click("okButton");
            std::printf("open after a disabled OK %d\n", dialog.IsOpen() ? 1 : 0);
            dialog.Click("yesRadioButton");
            std::printf("ok enabled by yes %d\n", dialog.IsEnabled("okButton") ? 1 : 0);
            dialog.Click("okButton");
        }
        else
        {
            dialog.UserClose();
        }
        std::printf("open %d\n", dialog.IsOpen() ? 1 : 0);
        return true;
    }

    int PresentAlert(CKXDialog&, int, char const*, char const*, int, char const* const*) override { return 0; }
    void Dismiss(CKXDialog&) override {}

private:
    std::string m_answer;
};
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    CKXHostPresenter presenter(argv[1]);
    bool const own = std::strcmp(argv[1], "desktop") != 0;
    if (own)
        CKXDialogPresenter::Install(&presenter);
    CKXFacade::Initialize(CKXWaypoint::Create(L"HostStart"), nullptr, nullptr, L"{host-user}", 1033, 0, 0, 0,
                          LX4_MODE_RELEASE, L"SN-1");
    CKXFacade::DisplayOptInDialog(nullptr, false);
    CKXFacade::Uninitialize(CKXWaypoint::Create(L"HostEnd"));
    if (own)
        CKXDialogPresenter::Install(nullptr);
    return 0;
}
