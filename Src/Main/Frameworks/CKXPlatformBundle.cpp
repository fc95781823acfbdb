#include "Frameworks/CKXPlatformBundle.h"

#include <sys/stat.h>

#include <tinyxml.h>

#include "Foundation/CKXXMLLoader.h"
#include "Platform/CKXPlatformFolders.h"

namespace
{
char const INFO_FILE[] = "Info.xml";
char const IDENTIFIER_KEY[] = "CFBundleIdentifier";

bool IsPlainFileName(std::string const& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool IsRegularFile(std::string const& path)
{
    struct stat info
    {
    };
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<std::string> ValueOf(TiXmlDocument const& info, std::string const& key)
{
    TiXmlElement const* root = info.RootElement();
    TiXmlElement const* element = root != nullptr ? root->FirstChildElement(key) : nullptr;
    if (element == nullptr)
        return std::nullopt;
    char const* text = element->GetText();
    return std::string(text != nullptr ? text : "");
}

// The Info file of the resources folder when it belongs to this library.
bool LoadOwnInfo(std::string const& folder, TiXmlDocument& info)
{
    if (folder.empty())
        return false;
    std::string const path = folder + "/" + INFO_FILE;
    if (CKXXMLLoader::Load(info, path) != CKXXMLLoader::KX_OK)
        return false;
    return ValueOf(info, IDENTIFIER_KEY) == std::optional<std::string>(CKXPlatformBundle::Identifier());
}
} // namespace

char const* CKXPlatformBundle::Identifier()
{
    return LX4_BUNDLE_IDENTIFIER;
}

std::string CKXPlatformBundle::PathForResource(std::string const& name, std::string const& type)
{
    std::string const fileName = type.empty() ? name : name + "." + type;
    if (!IsPlainFileName(name) || (!type.empty() && !IsPlainFileName(type)))
        return std::string();
    std::string const folder = CKXPlatformFolders::ResourcesFolder();
    TiXmlDocument info;
    if (!LoadOwnInfo(folder, info))
        return std::string();
    std::string const path = folder + "/" + fileName;
    return IsRegularFile(path) ? path : std::string();
}

std::optional<std::string> CKXPlatformBundle::InfoValue(std::string const& key)
{
    if (key.empty())
        return std::nullopt;
    TiXmlDocument info;
    if (!LoadOwnInfo(CKXPlatformFolders::ResourcesFolder(), info))
        return std::nullopt;
    return ValueOf(info, key);
}
