#pragma once
// The library's bundle: its identifier, its resource files and the values of its Info file.
//
// The bundle is the resources folder of CKXPlatformFolders::ResourcesFolder. It is this library's bundle when
// its "Info.xml" names the library's identifier as "CFBundleIdentifier"; a folder without that file, or one
// that names another identifier, is no bundle of this library and yields no resources and no values. The Info
// file is an XML document whose root holds one element per key with the value as its text:
//   <Info><CFBundleShortVersionString>1.0.0</CFBundleShortVersionString></Info>

#include <optional>
#include <string>

class CKXPlatformBundle
{
public:
    // The library's identifier: the bundle's identifier and the domain of its preferences.
    static char const* Identifier();

    // The path of the resource "<name>.<type>" ("<name>" for an empty type, as for executables) when the bundle
    // holds that file; empty otherwise, also for a name or type that is not a plain file name.
    static std::string PathForResource(std::string const& name, std::string const& type);

    // The text of one key of the Info file (empty for an empty element); nullopt when the bundle or the key is
    // missing.
    static std::optional<std::string> InfoValue(std::string const& key);
};
