#pragma once
// The e-mail address and company a user may give when taking part with contact details, kept scrambled in the
// user's product-independent store folder.

#include <string>

// The file never lies on disk in plain text: it is scrambled in memory before it is written and unscrambled in
// memory when it is read. The scrambling only keeps the texts from being read at a glance; the file's mode
// (0600) is what keeps other users out. The two texts are personal data and never reach the log.
class CKXContactInfo
{
public:
    // Without a folder (null) the record keeps no file: every operation does nothing.
    explicit CKXContactInfo(wchar_t const* folder);

    // Both texts, or two empty texts when the file is missing or cannot be read.
    void GetUserContactInfo(std::wstring& email, std::wstring& company) const;
    // Does nothing when either text is null.
    void SetUserContactInfo(wchar_t const* email, wchar_t const* company) const;

    std::wstring const& GetFilePath() const { return m_file; }

private:
    std::wstring m_folder;
    std::wstring m_file;
    // Empty: the library's default file lock.
    std::wstring m_lockName;
};
