// A host that runs GTK 4 asks for each consent dialog with no presenter of its own: the GTK 3 module cannot run
// in its process, so the library must not load it, and each dialog ends as not shown.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "CKXConsentDialogFixture.h"
#include "CKXOptInDialog.h"
#include "CKXPEXDialog.h"
#include "CKXUnexpectedCloseDlg.h"
#include "CKXXvfbDisplay.h"
#include "Config/CKXConfigManager.h"
#include "Config/CKXProductPaths.h"
#include "Config/CKXStaticConfig.h"
#include "Config/NKXConfigConsts.h"
#include "Support/CKXTestLog.h"

namespace
{
class CKXGtk4HostTest : public CKXConsentDialogFixture
{
protected:
    void SetUp() override
    {
        CKXConsentDialogFixture::SetUp();
        m_display = std::make_unique<CKXXvfbDisplay>(m_environment);
        if (!m_display->IsRunning())
            GTEST_SKIP() << "no Xvfb on this machine";
        m_environment.Set("LX4_DIALOGS_MODULE", LX4_DIALOGS_MODULE_FILE);
        // The host's own toolkit runs on the display, as in any GTK 4 application.
        ASSERT_TRUE(gtk_init_check());
        ASSERT_EQ(gtk_get_major_version(), 4U);
    }

    void TearDown() override
    {
        CKXConsentDialogFixture::TearDown();
        m_display.reset();
    }

    std::unique_ptr<CKXXvfbDisplay> m_display;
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
