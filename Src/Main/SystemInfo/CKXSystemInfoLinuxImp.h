#pragma once
// The machine description's back end on Linux: facts from /proc, /sys and /etc below the system root.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/CKXPlatformDisplays.h"
#include "Platform/CKXPlatformMachineFacts.h"
#include "SystemInfo/CKXSystemInfoImp.h"
#include "SystemInfo/KXDisplayInformationLinuxImp.h"

// The platform readers give raw records; the rules here give the facts their keys, forms, limits and joins.
// Platform texts are UTF-8: they are decoded, not widened byte by byte, and a text longer than its buffer
// would hold or not valid UTF-8 becomes empty, which reads as "UNKNOWN". Facts without a Linux source stay
// unset. Nothing is logged: a source that cannot be read leaves its facts unset or at the "0" of its rule.
class CKXSystemInfoLinuxImp : public CKXSystemInfoImp
{
public:
    CKXSystemInfoLinuxImp();
    ~CKXSystemInfoLinuxImp() override;

    void QuerySystemInformation(bool osAndDisksOnly) override;
    std::wstring GetSystemInformation(wchar_t const* key) override;
    int GetProcessorNumber() override { return m_nProcessorNumber; }
    int GetNondefaultPrinterNumber() override { return m_nNondefaultPrinterNumber; }
    int GetSystemDriverNumber() override { return m_nSystemDriverNumber; }
    int GetLogicalDiskNumber() override { return static_cast<int>(m_vLogicalDisks.size()); }
    int GetAntiVirusNumber() override { return static_cast<int>(m_vAntiVirus.size()); }
    int GetOpticalMediaNumber() override { return m_nOpticalMediaNumber; }
    int GetDisplayNumber() override { return static_cast<int>(m_vDisplays.size()); }
    bool GetLogicalDiskInformation(int index, KXLogicalDiskInformation& out) override;
    bool GetAntiVirusInformation(int index, KXAntiVirusInformation& out) override;
    KXDisplayInformation* GetDisplayInformation(int index) override;
    std::wstring queryDXGraphicsDeviceInformation(wchar_t const* key) override;
    std::wstring queryDXSystemInformation(wchar_t const* key) override;
    void QueryCompareToPeerInfo(CKXCompareToPeerInfo& info) override;

    // The rules that have no file behind them, for callers that hold the raw value.

    // A UTF-8 text of at most maxBytes as wide text; empty when longer or not convertible.
    static std::wstring PlatformText(std::string const& utf8, size_t maxBytes);
    // Minutes east of GMT in the wide stream's default form ("330", "-296.033").
    static std::wstring TimeZoneText(long secondsEast);
    // The machine's name in ASCII, "." for every character that has none, at most 260 bytes.
    static std::wstring MachineNameText(std::string const& utf8);
    // "en_US" of "en_US.UTF-8@euro"; nullopt for the C and POSIX locales.
    static std::optional<std::string> LocaleIdentifier(std::string const& name);
    // major.minor.update of a release text that starts with a number ("12.11", "22.04.3 LTS", "6.1.0-18-amd64"):
    // missing parts are 0, parts after the third are left out, and the digits stay as the system writes them
    // ("22.04.3"). nullopt when the text does not start with a number ("trixie/sid").
    static std::optional<std::string> VersionNumbers(std::string const& release);
    // The first processor's name: on ARM the implementer and part from the table of the common ones, else the
    // brand the kernel gives ("model name" on x86, "Processor", the board's "Hardware", "cpu model").
    static std::optional<std::string> ProcessorName(CKXCpuInfoRecord const& cpuInfo);

private:
    // The distribution's name, or the kernel's when there is no os-release.
    static std::optional<std::string> osName();
    // The most precise release number the system records (see queryOSInformation).
    static std::optional<std::string> osVersion();
    void queryOSInformation();
    void queryOSSystemInformation();
    void queryOSSystemTypeInformation();
    void queryOSProcessorInformation();
    void queryVideoInformation();
    void queryKeyboardInformation();
    void queryPointingDeviceInformation();
    void queryInstalledPrinterInformation();
    void queryLogicalDiskInformation();
    void queryOpticalMediaInformation();
    void querySystemDriverInformation();
    void queryBrowserInformation();

    // The displays in use, the main one first: the X server's, else the kernel's.
    static std::vector<CKXDisplayRecord> activeDisplays();
    static void fillDisplay(CKXDisplayRecord const& record, KXDisplayInformationLinuxImp& display);
    void setFact(wchar_t const* key, std::wstring value);
    // Sets the key only when the platform gave a value.
    void setFact(wchar_t const* key, std::optional<std::string> const& utf8, size_t maxBytes);

    std::map<std::wstring, std::wstring> m_mapSystemInformation;
    std::vector<KXLogicalDiskInformation> m_vLogicalDisks;
    std::vector<KXAntiVirusInformation> m_vAntiVirus;
    std::vector<std::unique_ptr<KXDisplayInformationLinuxImp>> m_vDisplays;
    std::map<std::wstring, std::wstring> m_mapDXGraphicsDeviceInformation;
    std::map<std::wstring, std::wstring> m_mapDXSystemInformation;
    int m_nProcessorNumber;
    int m_nNondefaultPrinterNumber;
    int m_nSystemDriverNumber;
    int m_nOpticalMediaNumber;
};
