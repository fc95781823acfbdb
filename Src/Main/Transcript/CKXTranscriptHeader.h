#pragma once
// The "header" element of the session header: client, map files, user, machine, product, participation,
// locale and licence facts, and the products the host pushed.

#include <atomic>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "Mapping/CKXMapFile.h"

class CKXStaticConfig;
class CKXTranscript;

class CKXTranscriptHeader : public TiXmlElement
{
public:
    // The state of the process that a header shows.
    struct Facts
    {
        struct ProductInfo
        {
            long long pushTime; // milliseconds since 1970 UTC
            std::wstring value; // the product's product-information value text
        };

        std::wstring clientVersion;
        int gmtOffsetMinutes = 0;
        std::wstring customerId;
        std::wstring machineId;
        std::wstring zibSnippet;
        // Product-information status bits: 2 the file is missing, 4 it is invalid.
        int zibStatus = 0;

        int mapFileId = 0;
        int mapFileVersion = 0;
        // 0 when the product map file loaded, else its code.
        int mapFileLoadResult = 0;
        // The map files after the product's: base products, then add-ins.
        std::vector<MFIdVersion> baseMapFiles;

        int participationType = 0;
        int runtimeLocaleId = 0;

        int licenseInfoVersion = 0;
        std::wstring productKey;
        std::wstring featureName;
        std::wstring featureVersion;
        std::wstring serialNumber;
        int licenseBehavior = -1;
        int licenseUsage = -1;
        int licenseExpiration = -1;

        int productInfoStackVersion = 0;
        // In push order, the earliest product still pushed first.
        std::vector<ProductInfo> productInfos;
    };

    // The facts of this process now: the run-time configuration, the configuration manager and the map files.
    // The ids are asked for only while the header statics still lack them.
    static Facts CurrentFacts();
    // The same with a participation type read before (it is kept in the preference files).
    static Facts CurrentFacts(int participationType);

    // The persisted counters that the metrics waypoints of the session header report.
    struct Metrics
    {
        int startCount = 0;
        int cleanCloseCount = 0;
        int crashCount = 0;
        long long cumulativeCalendarUptime = 0; // seconds
        std::wstring testSession;
    };

    // The counts afresh from their settings file, which other processes update too; the rest as loaded.
    static Metrics ReadMetrics(CKXStaticConfig& settings);

    // The session header under the document's root: this header built from the facts, then the metrics
    // waypoints of this moment, which later writes of the document repeat unchanged. Returns the header.
    static CKXTranscriptHeader* AppendSessionHeader(CKXTranscript& document, Facts const& facts,
                                                    Metrics const& metrics);
    // The same with the facts and settings of this process.
    static CKXTranscriptHeader* AppendSessionHeader(CKXTranscript& document);

    // Built from the facts at this moment; the client, the product map file, user, machine, product and errors
    // stay as they are for the header's life.
    CKXTranscriptHeader();
    explicit CKXTranscriptHeader(Facts const& facts);

    // Brings the parts that change during a session up to date before each write: the further map files, the
    // participation status, the locale, the licence texts, the serial number and the pushed products.
    void Refresh();
    void Refresh(Facts const& facts);

    // Kept across documents; written by the facade and the working API object. The texts are never destroyed:
    // the tear-down may still read and write them after the library's static destructors (see CKXSingleton.h).
    static std::wstring& s_userGuid;
    static std::wstring& s_machineGuid;
    static std::wstring& s_hozUserGuid;
    // The host's crash reports write these from any of its threads while the worker prints a header.
    static std::atomic<long long> s_upTime;
    static std::atomic<long long> s_calUpTime;
    static std::atomic<unsigned int> s_crashCount;
    // What the headers show already: a part is rewritten only when its run-time value differs.
    static int s_participatioinStatus;
    static int s_runtimeLocaleID;
    static int s_LicenseInfoVersion;
    static int s_ProductInfoStackVersion;

private:
    void addErrors(Facts const& facts);
    void setLicenseTexts(Facts const& facts);
    void setCdataText(char const* element, std::wstring const& text);
};
