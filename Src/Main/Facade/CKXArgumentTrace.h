#pragma once
// The argument trace a facade entry writes to the diagnostic log.

#include <sstream>
#include <string>

// An entry's name and "(", then one line per argument, ")" after the last.
class CKXArgumentTrace
{
public:
    CKXArgumentTrace(char const* entry, char const* separator);

    CKXArgumentTrace& Text(char const* name, wchar_t const* value);
    // Shows only the value's last four characters.
    CKXArgumentTrace& Secret(char const* name, wchar_t const* value);
    CKXArgumentTrace& Pointer(char const* name, void const* value);
    template <typename T> CKXArgumentTrace& Number(char const* name, T value)
    {
        return add(name, std::to_string(value));
    }

    void Write();

private:
    CKXArgumentTrace& add(char const* name, std::string const& value);

    std::ostringstream m_text;
    char const* m_separator;
    int m_count = 0;
};
