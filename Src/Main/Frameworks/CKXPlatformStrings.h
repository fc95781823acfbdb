#pragma once
// Localised texts of the bundle: strings tables in the "key" = "value"; form.
//
// A table "<name>.strings" lies among the bundle's resources (CKXPlatformBundle) in UTF-8. Each entry is
//   "key" = "value";
// with the escapes \" \\ \n \t inside the quotes, and /* */ or // comments between entries. A table that does
// not parse counts as empty, with a log line, so the dialogs show their keys rather than half a table.

#include <map>
#include <optional>
#include <string>

class CKXPlatformStrings
{
public:
    // The text of key in the table; the key itself when the table or the key is missing.
    static std::string LocalizedString(std::string const& key, std::string const& table);

    // Every entry of a table's text; nullopt when the text does not parse.
    static std::optional<std::map<std::string, std::string>> Parse(std::string const& text);
};
