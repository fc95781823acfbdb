#pragma once
// A temporary folder on another file system than a given folder's (a memory file system such as /dev/shm when the
// tests run on a disk), for moves that cannot be a rename. Removed with the object.

#include <string>

class CKXOtherFileSystem
{
public:
    // Looks for a writable file system whose device differs from that of `besides`; Path() is empty when there is
    // none on this machine.
    explicit CKXOtherFileSystem(std::string const& besides);
    ~CKXOtherFileSystem();

    CKXOtherFileSystem(CKXOtherFileSystem const&) = delete;
    CKXOtherFileSystem& operator=(CKXOtherFileSystem const&) = delete;

    std::string const& Path() const { return m_sPath; }

private:
    std::string m_sPath;
};
