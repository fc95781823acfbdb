#pragma once
// Static helpers for files, time, identifiers and encodings.

#include <cstddef>
#include <map>
#include <string>

// Paths are wide absolute POSIX paths, handed to the file system in their UTF-8 form. Every file-system error
// becomes the operation's failure result (false, 0, -1 or an empty text); nothing throws, nothing is logged here
// (callers log what they need) and nothing locks: callers that share files between processes hold the named
// inter-process lock around these calls. A path "exists" when it names something after following symbolic links.
class CKXUtil
{
public:
    static bool FileExist(wchar_t const* path);
    // Whether the path itself is a regular file: a symbolic link is not, whatever it points to. For files that others
    // can place in a shared folder and that are then moved or read on the user's behalf.
    static bool IsRegularFile(wchar_t const* path);
    // Size of an existing non-folder; 0 for a folder or a missing path.
    static unsigned long long GetFileSize(wchar_t const* path);
    // Seconds since 1970-01-01 UTC; -1 when the path does not exist.
    static long long GetFileModifyTime(wchar_t const* path);
    // Deletes a file (or an empty folder); false when it did not exist or could not be deleted.
    static bool RemoveFile(wchar_t const* path);
    // True at once for equal texts; otherwise a rename, replacing an existing target file. Between two file
    // systems a plain file is copied, synced and renamed into place before the source is removed; false leaves the
    // source where it was.
    static bool MoveFileOrDirectory(wchar_t const* from, wchar_t const* to);
    // Moves every plain file of one folder into another as MoveFileOrDirectory does; sub-folders and links stay.
    // Goes on past a file it cannot move, which stays; true when every file was moved.
    static bool MoveFiles(wchar_t const* fromFolder, wchar_t const* toFolder);
    // Replaces `to` with a copy of `from`. The copy is made beside `to` and renamed over it, so a failed copy
    // leaves the old target as it was.
    static bool CopyFile(wchar_t const* from, wchar_t const* to);
    // Copies a file, or the contents of a folder tree (not the folder itself), into an existing folder. False when
    // any copy fails; the walk stops there and what was copied before stays.
    static bool CopyFileOrDirectory(wchar_t const* from, wchar_t const* toFolder);
    // Deletes every entry of a folder; sub-folders (after following links) only when withSubfolders is set. A
    // symbolic link is removed as a link: removal never follows one into another folder.
    static bool RemoveFilesInDirectory(wchar_t const* folder, bool withSubfolders);
    // The last path element as Boost.Filesystem v3 splits it: "/a/b/c.kxt" gives "c.kxt", "/a/b/" gives "." and "/"
    // gives "/". Empty for a null path, or when mustExist is set and the path does not exist.
    static std::wstring GetFilenameFromAbsolutePath(wchar_t const* path, bool mustExist);
    // Whether the file opens for reading and writing.
    static bool HasAccessPermission(wchar_t const* path);
    // chmod: 0 on success, -1 on failure, EINVAL for a null path.
    static int ChangeAccessPermission(wchar_t const* path, int mode);
    // The running executable's path from /proc/<pid>/exe; false and an empty text when it cannot be read.
    static bool GetAppFullPath(std::wstring& path);
    // Replaces a file's contents with `length` bytes: they are written to a new file beside it (permissions `mode`),
    // flushed to disk and renamed over it, so readers see either the old or the new file, never a part. False, with
    // the file untouched, on any failure.
    static bool WriteFileAtomically(wchar_t const* path, void const* data, size_t length, int mode);

    // Milliseconds since 1970-01-01 UTC from the wall clock.
    static long long GetGTMTimestamp();
    // The local time zone's current offset from GMT in minutes, east positive, daylight saving time included when
    // it is in force.
    static int GetGMTOffsetInMinutes();

    // "{" + a random (version 4) UUID in lower case with hyphens + "}", 38 characters.
    static bool NewGuid(std::wstring& guid);
    // Whether a text has the form of a GUID: "{", 8-4-4-4-12 hexadecimal digits, "}". Ids read from files or from
    // other processes become parts of file and notification names only in this form.
    static bool IsGuid(std::wstring const& text);
    static int GetCurrentProcessID();
    // A process's start time in whole seconds since 1970 (pid -1: this process), from its start in clock ticks
    // after boot and the boot time, read below the platform's system root. False, with `seconds` unchanged, when
    // there is no such process. The boot time moves when the wall clock is stepped, so compare start times with
    // a tolerance of a second.
    static bool GetProcessStartTime(long long& seconds, int pid);

    // Every byte other than A-Z, a-z, 0-9 and "*-._" becomes "%" and two upper-case hexadecimal digits.
    static std::string URLEncode(void const* data, size_t length);
    // Repeating-key XOR of min(inLength, outLength) bytes, the key restarting at the first byte; the key ends at
    // its NUL. Returns the bytes produced (0 for an empty key). The same call scrambles and unscrambles.
    static size_t EncodeData(void const* in, size_t inLength, void* out, size_t outLength, unsigned char const* key);
    // Scrambles (or unscrambles) a whole non-empty file. The result is written to a new file beside it and renamed
    // over it, so the file on disk is always either the old or the new form; it keeps its permissions.
    static bool EncodeFile(wchar_t const* path, unsigned char const* key);
    // Reads a scrambled file and unscrambles up to outLength bytes of it into `out`; the bytes produced, 0 on
    // failure.
    static size_t EncodeFileToBuffer(wchar_t const* path, void* out, size_t outLength, unsigned char const* key);
    // Each non-zero byte plus `shift`, modulo 256; zero bytes are dropped, so the bytes of wide ASCII text can be
    // passed as they are.
    static std::string SimpleEncode(unsigned char* data, size_t length, int shift);

    // No usage measurement on this platform: the machine always counts as idle enough.
    static bool IsCPUUsageInRange(int threshold);
    static bool IsIOUsageInRange(int threshold);
    static bool IsNetworkUsageInRange(int threshold);
    // Sets the entry for key 1 to 1, leaving the others.
    static bool QueryTokenGroupInfo(std::map<int, unsigned long>& groups);
    // Threads are not named on this platform.
    static void SetThreadName(char* name);

    // The scrambling masks of the files that carry usage data, and the shift of the compare-to-peer text. Every
    // writer, reader and test fixture takes them from here: files written with one value can be read with no
    // other, and the receiving side decodes the shifted text with the same shift. Each mask is a NUL-terminated key
    // of 1 to 31 bytes in a 32-byte slot. They hide the files from a casual look and protect nothing.
    // Transcripts: session header, numbered transcripts and unexpected-close transcript.
    static constexpr unsigned char TRANSCRIPT_XOR_MASK_DATA[32] =
        "\x5A\xC3\x1F\x88\x27\xE4\x6B\x90\x3D\xB2\x74\x09\xCE\x51\xA6\x2F";
    // The cached system-information transcript ("-si.kxt") and the contact details ("ui.kxt").
    static constexpr unsigned char SI_FILE_XOR_MASK_DATA[32] =
        "\x93\x4E\xD7\x21\x6C\xB8\x05\xFA\x3A\x8D\x62\xC1\x17\xE9\x54\xAB\x70\x2D";
    // Map files of the product and its add-ins, which arrive scrambled by their producer.
    static constexpr unsigned char MAP_FILE_XOR_MASK_DATA[32] =
        "\x2B\x9F\x64\xD1\x0E\x87\x3C\xF5\xA2\x49\xB6\x1D\x78\xE3\x5F\xC8\x36\x9A\x04\x6D";
    // SimpleEncode's shift for the compare-to-peer parameter, the same for the summary and the opt-in dialog.
    static constexpr int SIMPLE_ENCODE_SHIFT = 11;
};
