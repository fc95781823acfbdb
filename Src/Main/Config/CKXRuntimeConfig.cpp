#include "Config/CKXRuntimeConfig.h"

#include <algorithm>
#include <array>
#include <optional>
#include <type_traits>

#include <boost/filesystem.hpp>
#include <tinyxml.h>

#include "Foundation/CKXString.h"
#include "Foundation/CKXUtil.h"
#include "Foundation/CKXXMLLoader.h"
#include "Frameworks/CKXPlatformBundle.h"
#include "Frameworks/CKXStaticInterUtil.h"

// Checked at build time because the C++ standard does not promise a trivial destructor for these
// types; it depends on the standard library in use.
static_assert(std::is_trivially_destructible_v<std::atomic<LX4_MODE>> && std::is_trivially_destructible_v<std::mutex>,
              "the run-time statics must outlive the static destructors that run before the unload hook");

std::atomic<LX4_MODE> CKXRuntimeConfig::s_mode{LX4_MODE_RELEASE};
std::atomic<bool> CKXRuntimeConfig::s_bIsEDUProduct{false};
std::atomic<bool> CKXRuntimeConfig::s_bIsInstallerMode{false};
std::atomic<bool> CKXRuntimeConfig::s_bSwitchedToR8W{false};
std::atomic<bool> CKXRuntimeConfig::m_sbInitialized{false};
std::atomic<bool> CKXRuntimeConfig::m_sbInitSucceed{false};
std::atomic<bool> CKXRuntimeConfig::m_sbIsUninitializing{false};
pthread_mutex_t CKXRuntimeConfig::m_sFacadeCS = PTHREAD_MUTEX_INITIALIZER;

namespace
{
// Taken alone or inside m_mutex: getProductDirectoryName and GetZIBSnippet call GetZIBPath while
// they hold m_mutex. Taking m_mutex while holding this lock would reverse that order and could
// deadlock.
std::mutex s_zibPathLock;
// The path outlives the static destructors: the text lives on the heap and is never freed.
std::wstring& s_sZIBPath()
{
    // Built on the first call. The reference gives no protection of its own, so a caller holds
    // s_zibPathLock for as long as it uses the text.
    static std::wstring* const path = new std::wstring();
    return *path;
}

// Ids of add-ins, counted for the whole process so that no id is used twice.
std::atomic<int> s_addInCounter{0};

// The Info file's version text is read into a buffer of this size, NUL included; a longer one reads as empty.
size_t const CLIENT_VERSION_BUFFER = 260;

char const MISSING_ZIB_WORD[] = "MissingZIBConfig";
char const INVALID_ZIB_WORD[] = "InvalidZIBConfig";
// A host file whose printed ids contain this text anywhere counts as invalid, even though it was
// read without error.
char const ZIB_ERROR_MARK[] = "zib_error";
wchar_t const UNKNOWN_PRODUCT[] = L"Unknown Product";
wchar_t const UNKNOWN_LEVEL_ID[] = L"unknown";
wchar_t const UNKNOWN_ADDIN[] = L"unknown_addin";
wchar_t const PRODUCT_INDEPENDENT_FOLDER[] = L"/LX4/";
wchar_t const LX4_FOLDER[] = L"LX4";
// The four levels of a product: the elements of the file they are read from and their names in a zibvalue.
std::array<char const*, 4> const ZIB_ELEMENTS = {"ProductLine", "Release", "Master", "Build"};
// Parallel to ZIB_ELEMENTS: one index serves both arrays and ZIBIds, so index 2 is read from
// "Master" and printed as "master". A change of order in one array has to be made in the other.
std::array<char const*, 4> const LEVEL_NAMES = {"productline", "release", "master", "build"};

using ZIBIds = std::array<std::string, 4>; // UTF-8, in the order of ZIB_ELEMENTS

enum class EKXZIBFile
{
    Valid,
    Missing,
    Invalid,
};

// The ids from a loaded product-information document: its first element, "dict", "ZIB", then the first
// attribute of each level's element, whatever that attribute is called.
std::optional<ZIBIds> GetZIBValueMac(TiXmlDocument const& document)
{
    TiXmlElement const* root = document.RootElement();
    TiXmlElement const* dict = root != nullptr ? root->FirstChildElement("dict") : nullptr;
    TiXmlElement const* zib = dict != nullptr ? dict->FirstChildElement("ZIB") : nullptr;
    if (zib == nullptr)
        return std::nullopt;
    ZIBIds ids;
    // All or nothing: one level without an element or attribute rejects the whole file, so a
    // caller never sees a half-filled set of ids.
    for (size_t level = 0; level < ZIB_ELEMENTS.size(); ++level)
    {
        // In the file the four levels are siblings under "ZIB"; the nesting appears only when
        // PrintZIBValue writes them out.
        TiXmlElement const* element = zib->FirstChildElement(ZIB_ELEMENTS[level]);
        TiXmlAttribute const* attribute = element != nullptr ? element->FirstAttribute() : nullptr;
        if (attribute == nullptr)
            return std::nullopt;
        ids[level] = attribute->ValueStr();
        // Every id must also be readable as text.
        std::wstring wide;
        if (!CKXString::ToWide(ids[level], wide))
            return std::nullopt;
    }
    return ids;
}

bool IsRegularFile(std::string const& path)
{
    // The overload with an error code does not throw on a file-system error; such a path simply
    // counts as not regular. A symbolic link is judged by its target.
    boost::system::error_code error;
    return boost::filesystem::is_regular_file(path, error);
}

// Reads the four ids of a product-information file; a null path counts as missing. Anything but a regular
// file (a folder, a device, a pipe) is invalid and never opened.
EKXZIBFile LoadZIBIds(wchar_t const* zibPath, ZIBIds& ids)
{
    // Existence is tested first so that an absent file is told apart from an unusable one; the two
    // lead to different status bits and different error words.
    if (zibPath == nullptr || !CKXUtil::FileExist(zibPath))
        return EKXZIBFile::Missing;
    std::string path;
    // This has to precede the load, because opening a pipe without a writer can block, and callers
    // may be holding m_mutex.
    if (!CKXString::ToUTF8(zibPath, path) || !IsRegularFile(path))
        return EKXZIBFile::Invalid;
    TiXmlDocument document;
    if (CKXXMLLoader::Load(document, path) != CKXXMLLoader::KX_OK)
        return EKXZIBFile::Invalid;
    std::optional<ZIBIds> const read = GetZIBValueMac(document);
    if (!read)
        return EKXZIBFile::Invalid;
    // The only write to the output: for a missing or invalid file the caller's ids stay as they
    // were, and the caller has to put error words in their place.
    ids = *read;
    return EKXZIBFile::Valid;
}

ZIBIds ErrorIds(char const* word)
{
    // The word fills all four levels, so an error form has the same shape as a real product and
    // readers can walk it in the same way.
    return ZIBIds{word, word, word, word};
}

// The zibvalue element of the ids, printed compactly in UTF-8.
std::string PrintZIBValue(ZIBIds const& ids, bool requestingApp)
{
    TiXmlElement value("zibvalue");
    value.SetAttribute("version", "1.0");
    value.SetAttribute("type", "product");
    if (requestingApp)
        value.SetAttribute("requestingapp", "true");
    TiXmlElement* parent = &value;
    for (size_t level = 0; level < ids.size(); ++level)
    {
        // Each level becomes the child of the one before it, so "build" ends up innermost.
        // LinkEndChild hands ownership to the parent, and the whole chain is freed together with
        // value.
        auto* element = static_cast<TiXmlElement*>(parent->LinkEndChild(new TiXmlElement("level")));
        element->SetAttribute("name", LEVEL_NAMES[level]);
        element->SetAttribute("id", ids[level]);
        parent = element;
    }
    TiXmlPrinter printer;
    // Stream printing leaves out indentation and line breaks; it has to be set before Accept,
    // which does the printing.
    printer.SetStreamPrinting();
    value.Accept(&printer);
    return std::string(printer.CStr(), printer.Size());
}

std::string PrintZIBPackage(ZIBIds const& ids)
{
    // Plain joining is enough here, since the printer has already escaped special characters in
    // the ids. Only this form carries the requestingapp mark.
    return "<zibpackage>" + PrintZIBValue(ids, true) + "</zibpackage>";
}

std::wstring AttributeOf(TiXmlElement const* element, char const* name)
{
    // A null element, a missing attribute and an empty attribute all give the empty text, so
    // callers can pass the result of a failed lookup without testing it.
    char const* value = element != nullptr ? element->Attribute(name) : nullptr;
    return value != nullptr ? CKXString::WideOf(value) : std::wstring();
}

// A text that can be one folder of a data path: never empty, never a parent or current folder, never a path
// of its own and never cut short by a NUL when the path is handed to the file system.
bool IsUsableSegment(std::wstring const& text)
{
    // A slash would turn one level into several folders, and ".." would climb out of the data
    // tree.
    return !text.empty() && text != L"." && text != L".." && text.find(L'/') == std::wstring::npos &&
           text.find(L'\0') == std::wstring::npos;
}

// The folder segment of one level of the host product.
std::wstring LevelSegment(TiXmlElement const& level, std::wstring const& productDirectoryName, bool first)
{
    // The id is used unchanged when it can be a folder. Otherwise the level name keeps the
    // segments distinct: with the product directory "Foo", a first id of "a/b" gives
    // "Foo-productline" and an empty second id gives "Foo-release".
    std::wstring id = AttributeOf(&level, "id");
    // The product-independent tree is "LX4/": a first segment of that name would put product data inside it.
    if (IsUsableSegment(id) && !(first && id == LX4_FOLDER))
        return id;
    std::wstring const name = AttributeOf(&level, "name");
    if (IsUsableSegment(name))
        return productDirectoryName + L"-" + name;
    return productDirectoryName;
}
} // namespace

void CKXRuntimeConfig::SetZIBPath(wchar_t const* zibPath)
{
    // Only results not yet cached see the new path; an instance that has already built its snippet
    // or directory name keeps the old ones.
    std::lock_guard<std::mutex> guard(s_zibPathLock);
    s_sZIBPath() = zibPath != nullptr ? zibPath : L"";
}

std::wstring CKXRuntimeConfig::GetZIBPath()
{
    // Returns a copy made under the lock, so a concurrent SetZIBPath cannot change the text while
    // the caller reads it.
    std::lock_guard<std::mutex> guard(s_zibPathLock);
    return s_sZIBPath();
}

CKXRuntimeConfig::CKXRuntimeConfig()
{
    // Every instance begins with a session id of its own; SetSessionGuid can replace it
    // afterwards.
    CKXUtil::NewGuid(m_sessionGuid);
}

CKXRuntimeConfig::~CKXRuntimeConfig() = default;

wchar_t const* CKXRuntimeConfig::GetClientVersion()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // An empty text doubles as "not read yet", which is what makes the next call look again after
    // a failure.
    if (m_clientVersion.empty())
    {
        std::optional<std::string> const version = CKXPlatformBundle::InfoValue("CFBundleShortVersionString");
        // The strict comparison leaves room for the NUL: 259 bytes are accepted, 260 are not.
        if (version && version->size() < CLIENT_VERSION_BUFFER)
            m_clientVersion = CKXStaticInterUtil::ConvertToString(version->c_str());
    }
    return m_clientVersion.c_str();
}

void CKXRuntimeConfig::SetRuntimeLocaleID(int localeId, bool)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_runtimeLocaleId = localeId;
}

void CKXRuntimeConfig::SetRuntimeLocaleID(int localeId, wchar_t const* text)
{
    if (text == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_runtimeLocaleId = localeId;
}

int CKXRuntimeConfig::GetRuntimeLocaleID() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_runtimeLocaleId;
}

void CKXRuntimeConfig::UpdateLicenseInfo(wchar_t const* productKey, wchar_t const* featureName,
                                         wchar_t const* featureVersion, wchar_t const* serialNumber,
                                         int licenseBehavior, int licenseUsage, int licenseExpiration)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // A null text means "unchanged", so the host can report part of the facts. The three numbers
    // below have no such value and are replaced on every call.
    if (productKey != nullptr)
        m_license.m_productKey = productKey;
    if (featureName != nullptr)
        m_license.m_featureName = featureName;
    if (featureVersion != nullptr)
        m_license.m_featureVersion = featureVersion;
    if (serialNumber != nullptr)
        m_license.m_serialNumber = serialNumber;
    m_license.m_licenseBehavior = licenseBehavior;
    m_license.m_licenseUsage = licenseUsage;
    m_license.m_licenseExpiration = licenseExpiration;
    // Counts reports, not differences: the same facts reported twice raise it by 2. Readers can
    // compare it to see whether anything was reported since their last copy.
    ++m_license.m_licenseInfoVersion;
}

void CKXRuntimeConfig::SetSerialNumber(wchar_t const* serialNumber)
{
    if (serialNumber == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_license.m_serialNumber = serialNumber;
    ++m_license.m_licenseInfoVersion;
}

CKXRuntimeConfig::LicenseInfo CKXRuntimeConfig::GetLicenseInfo() const
{
    // The whole structure is copied under one lock, so the counter in the copy belongs to exactly
    // the texts and numbers beside it.
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_license;
}

void CKXRuntimeConfig::SetSubscriptionStatus(int subscriptionStatus)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_subscriptionStatus = subscriptionStatus;
}

int CKXRuntimeConfig::GetSubscriptionStatus() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_subscriptionStatus;
}

void CKXRuntimeConfig::SetMapFilePath(wchar_t const* mapFilePath)
{
    if (mapFilePath == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_mapFilePath = mapFilePath;
}

std::wstring CKXRuntimeConfig::GetMapFilePath() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_mapFilePath;
}

void CKXRuntimeConfig::SetDispatchServicePath(wchar_t const* path)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // Null clears the stored path here, whereas SetMapFilePath keeps the old one.
    m_dispatchServicePath = path != nullptr ? path : L"";
}

std::wstring CKXRuntimeConfig::GetDispatchServicePath() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_dispatchServicePath;
}

void CKXRuntimeConfig::PushProductInfo(wchar_t const* zibPath)
{
    if (zibPath == nullptr || *zibPath == L'\0')
        return;
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // The path text is the key, so two spellings of one file count as two products. A repeated
    // push leaves position, time and counter alone.
    if (m_productInfos.count(zibPath) != 0)
        return;
    ++m_productInfoStackVersion;
    RuntimeProductInfo info;
    // The file is read now and its text kept; a later edit of the file shows only after a pop and
    // a new push.
    info.m_zibValue = GetZIBValue(zibPath);
    info.m_pushTime = CKXUtil::GetGTMTimestamp();
    // The stack holds map iterators, which stay valid while other entries are inserted or erased.
    // The map finds a product by path, the stack remembers the push order.
    m_productInfoStack.push_back(m_productInfos.emplace(zibPath, info).first);
}

void CKXRuntimeConfig::PopProductInfo(wchar_t const* zibPath)
{
    if (zibPath == nullptr || *zibPath == L'\0')
        return;
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    auto const found = m_productInfos.find(zibPath);
    if (found == m_productInfos.end())
        return;
    ++m_productInfoStackVersion;
    // The stack entry has to go before the map entry, because erasing from the map invalidates
    // found. A product can leave from any position: after pushing A, B and C, popping B leaves A
    // and C with the counter at 4.
    m_productInfoStack.erase(std::remove(m_productInfoStack.begin(), m_productInfoStack.end(), found),
                             m_productInfoStack.end());
    m_productInfos.erase(found);
}

int CKXRuntimeConfig::GetProductInfoStack(std::vector<RuntimeProductInfo>& products) const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    products.clear();
    for (auto const& entry : m_productInfoStack)
        products.push_back(entry->second);
    return m_productInfoStackVersion;
}

int CKXRuntimeConfig::RegisterAddIn(wchar_t const* zibPath)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    std::string value;
    TiXmlDocument document;
    // A missing or invalid file still has levels here, because GetZIBValue fills them with an
    // error word. Such an add-in is registered with that word four times.
    if (!CKXString::ToUTF8(GetZIBValue(zibPath), value))
        return -1;
    CKXXMLLoader::Parse(document, value);
    TiXmlElement const* root = document.RootElement();
    std::wstring joined;
    // Each step goes down one level, since the elements are nested. Ids "A", "1", "2" and an empty
    // fourth one are joined as "A&1&2&unknown".
    for (TiXmlElement const* level = root != nullptr ? root->FirstChildElement("level") : nullptr; level != nullptr;
         level = level->FirstChildElement())
    {
        std::wstring const id = AttributeOf(level, "id");
        if (!joined.empty())
            joined += L"&";
        joined += id.empty() ? UNKNOWN_LEVEL_ID : id;
    }
    if (joined.empty())
        return -1;
    // The number is drawn only after success, so a failed registration uses none up. The counter
    // is atomic because m_mutex covers one instance while the numbers are shared by all.
    int const id = ++s_addInCounter;
    m_addIns[id] = joined;
    return id;
}

void CKXRuntimeConfig::UnregisterAddIn(int id)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // An unknown id erases nothing, so a second call for the same add-in is harmless.
    m_addIns.erase(id);
}

std::wstring CKXRuntimeConfig::GetAddInProductInfo(int id) const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    auto const found = m_addIns.find(id);
    return found != m_addIns.end() ? found->second : std::wstring(UNKNOWN_ADDIN);
}

std::vector<int> CKXRuntimeConfig::GetAddInIds() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    std::vector<int> ids;
    ids.reserve(m_addIns.size());
    for (auto const& addIn : m_addIns)
        ids.push_back(addIn.first);
    return ids;
}

wchar_t const* CKXRuntimeConfig::getProductDirectoryName()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (!m_productDirectoryName.empty())
        return m_productDirectoryName.c_str();
    std::wstring const path = GetZIBPath();
    // The first match counts, and "/ZIB/" is tried before "/zibconfig". Both "/Apps/Foo/ZIB/a.xml"
    // and "/Apps/Foo/zibconfig.xml" give "Foo".
    std::wstring::size_type marker = path.find(L"/ZIB/");
    if (marker == std::wstring::npos)
        marker = path.find(L"/zibconfig");
    std::wstring name;
    if (marker != std::wstring::npos)
    {
        std::wstring const before = path.substr(0, marker);
        std::wstring::size_type const slash = before.rfind(L'/');
        // Without a slash before the marker there is no complete folder name to take:
        // "Foo/ZIB/a.xml" ends as the unknown product.
        if (slash != std::wstring::npos)
            name = before.substr(slash + 1);
    }
    // The name becomes a folder of the fall-back data tree, so it must be one folder and never the
    // product-independent tree itself.
    if (!IsUsableSegment(name) || name == LX4_FOLDER)
        name = UNKNOWN_PRODUCT;
    m_productDirectoryName = name;
    return m_productDirectoryName.c_str();
}

// Takes no lock and caches nothing: every call reads the file again. PushProductInfo and
// RegisterAddIn use it for files other than the host's own.
std::wstring CKXRuntimeConfig::GetZIBValue(wchar_t const* zibPath)
{
    ZIBIds ids;
    switch (LoadZIBIds(zibPath, ids))
    {
    case EKXZIBFile::Missing:
        ids = ErrorIds(MISSING_ZIB_WORD);
        break;
    case EKXZIBFile::Invalid:
        ids = ErrorIds(INVALID_ZIB_WORD);
        break;
    case EKXZIBFile::Valid:
        break;
    }
    return CKXString::WideOf(PrintZIBValue(ids, false));
}

wchar_t const* CKXRuntimeConfig::GetZIBSnippet()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (!m_zibSnippet.empty())
        return m_zibSnippet.c_str();
    // The bits are added with OR, so the status has to start from 0: the undetermined -1 has all
    // bits set, and -1 | 2 would still be -1.
    m_zibStatus = KX_ZIB_VALID;
    std::wstring const zibPath = GetZIBPath();
    ZIBIds ids;
    char const* errorWord = nullptr;
    switch (LoadZIBIds(zibPath.c_str(), ids))
    {
    case EKXZIBFile::Missing:
        m_zibStatus |= KX_ZIB_MISSING;
        errorWord = MISSING_ZIB_WORD;
        break;
    case EKXZIBFile::Invalid:
        m_zibStatus |= KX_ZIB_INVALID;
        errorWord = INVALID_ZIB_WORD;
        break;
    case EKXZIBFile::Valid:
        m_zibValue = PrintZIBValue(ids, false);
        // m_zibValue keeps the printed ids even when the mark is found; parseLX4FolderName reads
        // it only while the status is valid.
        if (m_zibValue.find(ZIB_ERROR_MARK) != std::string::npos)
        {
            m_zibStatus |= KX_ZIB_INVALID;
            errorWord = INVALID_ZIB_WORD;
        }
        break;
    }
    // The error form is cached like a good one, so a file that appears later is not picked up by
    // this instance.
    m_zibSnippet = CKXString::WideOf(PrintZIBPackage(errorWord != nullptr ? ErrorIds(errorWord) : ids));
    return m_zibSnippet.c_str();
}

int CKXRuntimeConfig::GetZIBStatus()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // GetZIBSnippet is called for its side effect: it always replaces the undetermined value, and
    // it fills m_zibValue when the ids can be read.
    if (m_zibStatus == KX_ZIB_UNDETERMINED)
        GetZIBSnippet();
    return m_zibStatus;
}

void CKXRuntimeConfig::parseLX4FolderName()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (!m_piLX4Folder.empty() && !m_pdLX4Folder.empty())
        return;
    std::wstring const productDirectoryName = getProductDirectoryName();
    // This call has to come before m_zibValue is used below, because it triggers the reading that
    // fills it.
    int const status = GetZIBStatus();
    std::wstring productDependent = L"/";
    // Without valid ids the tree rests on the path alone: the directory name "Foo" gives
    // "/Foo/LX4/", and both level ids stay empty.
    if (status != KX_ZIB_VALID)
    {
        productDependent += productDirectoryName + L"/" + LX4_FOLDER + L"/";
    }
    else
    {
        TiXmlDocument document;
        CKXXMLLoader::Parse(document, m_zibValue);
        TiXmlElement const* root = document.RootElement();
        TiXmlElement const* productLine = root != nullptr ? root->FirstChildElement() : nullptr;
        m_productLineId = AttributeOf(productLine, "id");
        m_releaseId = AttributeOf(productLine != nullptr ? productLine->FirstChildElement() : nullptr, "id");
        if (productLine == nullptr)
            productDependent += productDirectoryName + L"/";
        // Valid ids "A", "1", "2" and "3" give "/A/1/2/3/LX4/". Only the first level is barred
        // from being "LX4", because only there would it meet the product-independent tree.
        for (TiXmlElement const* level = productLine; level != nullptr; level = level->FirstChildElement())
            productDependent += LevelSegment(*level, productDirectoryName, level == productLine) + L"/";
        productDependent += std::wstring(LX4_FOLDER) + L"/";
    }
    // Assigned last, because two non-empty folders are the sign that everything, including the two
    // ids, has been built.
    m_piLX4Folder = PRODUCT_INDEPENDENT_FOLDER;
    m_pdLX4Folder = productDependent;
}

wchar_t const* CKXRuntimeConfig::GetPILX4Folder()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (m_piLX4Folder.empty())
        parseLX4FolderName();
    return m_piLX4Folder.c_str();
}

wchar_t const* CKXRuntimeConfig::GetPDLX4Folder()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (m_pdLX4Folder.empty())
        parseLX4FolderName();
    return m_pdLX4Folder.c_str();
}

std::wstring CKXRuntimeConfig::GetProductLineId()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // Called without a test of m_productLineId, since an empty id is also a valid final result;
    // the folders tell whether the work is done.
    parseLX4FolderName();
    return m_productLineId;
}

std::wstring CKXRuntimeConfig::GetReleaseId()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    parseLX4FolderName();
    return m_releaseId;
}
