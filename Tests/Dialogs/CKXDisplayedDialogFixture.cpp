#include "CKXDisplayedDialogFixture.h"

void CKXDisplayedDialogFixture::SetUp()
{
    CKXConsentDialogFixture::SetUp();
    m_display = std::make_unique<CKXXvfbDisplay>(m_environment);
    if (!m_display->IsRunning())
        GTEST_SKIP() << "no Xvfb or no openbox on this machine";
    m_environment.Set("LX4_DIALOGS_MODULE", LX4_DIALOGS_MODULE_FILE);
}

void CKXDisplayedDialogFixture::TearDown()
{
    CKXConsentDialogFixture::TearDown();
    m_display.reset();
}
