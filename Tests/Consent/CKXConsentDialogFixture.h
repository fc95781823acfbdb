#pragma once
// What the consent dialogs' tests share: a configuration manager of a chosen run mode in a fresh environment,
// a scripted user and the opt-in change notification as it reaches the disk.

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <LX4/LX4Mode.h>

#include "Support/CKXScriptedPresenter.h"
#include "Support/CKXTestEnvironment.h"

class CKXConfigManager;

// Every file below root that a dialog could store into or post through, with its contents: settings,
// preferences, records, contact details and the opt-in change notification's folder.
std::map<std::string, std::string> ConsentStoredFiles(std::string const& root);

class CKXConsentDialogFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A new manager of the mode for the product path PRODUCT, and an API manager, which posts the opt-in
    // changes (the library is not started, so it chooses no API object when they arrive). The default opt-in
    // probe goes to a loopback port on which nothing listens, unless a test points it elsewhere.
    CKXConfigManager& Start(LX4_MODE mode);
    CKXConfigManager& Manager() const;

    // The file a post of the opt-in change notification leaves; removed to watch for the next post.
    std::string NotificationFile() const;
    bool Posted() const;
    void ForgetPosts() const;

    // The user: installed by Script; without it dialogs show to nobody.
    CKXScriptedPresenter& Script();
    void NoPresenter() { m_script.reset(); }

    static constexpr wchar_t const PRODUCT[] = L"/Applications/Product/zib.xml";

    CKXTestEnvironment m_environment;

private:
    LX4_MODE m_savedMode = LX4_MODE_RELEASE;
    std::wstring m_savedZIBPath;
    std::unique_ptr<CKXScriptedPresenter> m_script;
};
