#pragma once
// The library's two user identifiers, built once per process from the hashed identities.

class CKXStaticUtil
{
public:
    CKXStaticUtil() = delete;

    // Hashed user name, "_", hashed product id, "_", hashed machine identity.
    static wchar_t const* GetLX4UserId();
    // The digest of "<product>|<machine>|<user>" (the hashed identities, hashed again over their four-byte
    // characters in machine byte order), as the opt-in dialog puts it into its link.
    static wchar_t const* GetHOZUserID();
};
