#pragma once
// A memory file system of a few kilobytes mounted on a test's folder, for a disk that fills and frees up.
// Mounting needs root (CI runs as root); elsewhere Mounted() is false and the test skips.

#include <cstddef>
#include <string>

class CKXSmallFileSystem
{
public:
    // Mounts a tmpfs of `bytes` (a multiple of the page size) on folder, which is created; the folder's earlier
    // contents are hidden while it is mounted.
    CKXSmallFileSystem(std::string const& folder, size_t bytes);
    // Detaches the file system, however the test ends; what it held is gone.
    ~CKXSmallFileSystem();

    CKXSmallFileSystem(CKXSmallFileSystem const&) = delete;
    CKXSmallFileSystem& operator=(CKXSmallFileSystem const&) = delete;

    bool Mounted() const { return m_bMounted; }
    // Gives the file system another size, keeping its files: a full disk frees up, or a free one fills.
    bool Resize(size_t bytes) const;

private:
    std::string m_sFolder;
    bool m_bMounted = false;
};
