#pragma once
// The consent dialogs' fixture on a virtual display of the test's own, with the library's GTK module to show
// them.

#include <memory>

#include "CKXConsentDialogFixture.h"
#include "CKXXvfbDisplay.h"

class CKXDisplayedDialogFixture : public CKXConsentDialogFixture
{
protected:
    // Skips the test when the machine has no Xvfb or openbox.
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<CKXXvfbDisplay> m_display;
};
