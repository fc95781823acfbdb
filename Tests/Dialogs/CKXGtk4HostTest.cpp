// A host that runs GTK 4 asks for each consent dialog with no presenter of its own: the GTK 3 module cannot run
// in its process, so the library must not load it, and each dialog ends as not shown.

#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "CKXDisplayedDialogFixture.h"
#include "Config/CKXConfigManager.h"
#include "Config/CKXProductPaths.h"
#include "Config/CKXStaticConfig.h"
#include "Config/NKXConfigConsts.h"
#include "LX4Framework/CKXOptInDialog.h"
#include "LX4Framework/CKXPEXDialog.h"
#include "LX4Framework/CKXUnexpectedCloseDlg.h"
#include "Support/CKXTestLog.h"

namespace
{
class CKXGtk4HostTest : public CKXDisplayedDialogFixture
{
protected:
    void SetUp() override
    {
        CKXDisplayedDialogFixture::SetUp();
        if (IsSkipped())
            return;
        // The host's own toolkit runs on the display, as in any GTK 4 application.
        ASSERT_TRUE(gtk_init_check());
        ASSERT_EQ(gtk_get_major_version(), 4U);
    }
};

TEST_F(CKXGtk4HostTest, NoDialogIsShownAndNothingIsStored)
{
    struct Case
    {
        char const* name;
        LX4_MODE mode;
        std::function<bool()> ask;
        char const* dialog;
    };
    Case const cases[] = {
        {"opt-in reminder", LX4_MODE_BETA, [] { return CKXOptInDialog::ShowDialog(true, nullptr); }, "ShowOptInDialog"},
        {"opt-in on request", LX4_MODE_RELEASE, [] { return CKXOptInDialog::ShowDialog(false, nullptr); },
         "ShowOptInDialog"},
        {"analytics notice", LX4_MODE_RELEASE, [] { return CKXPEXDialog::ShowDialog(true); }, "ShowPEXDialog"},
        {"analytics switch", LX4_MODE_RELEASE, [] { return CKXPEXDialog::ShowDialog(false); }, "ShowPEXDialog"},
        {"unexpected close", LX4_MODE_BETA, [] { return CKXUnexpectedCloseDlg::ShowDialog(L"Product", nullptr); },
         "ShowUnexpectedCloseDialog"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        CKXConfigManager& manager = Start(c.mode);
        manager.SetLX4ParticipationType(0);
        manager.SetNotificationRemind(true);
        manager.SetPEXReprompted(false);
        ForgetPosts();
        CKXTestLog log(m_environment);
        std::map<std::string, std::string> const before = ConsentStoredFiles(m_environment.Root());
        EXPECT_FALSE(c.ask());
        EXPECT_EQ(ConsentStoredFiles(m_environment.Root()), before);
        EXPECT_FALSE(Posted());
        EXPECT_TRUE(log.Contains(std::string(c.dialog) +
                                 ": the dialog was not shown (the process runs GTK 4, beside which the GTK 3 dialog "
                                 "module cannot run)"))
            << log.Text();
    }
}
} // namespace
