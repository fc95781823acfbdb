#include "Config/CKXProductPaths.h"

#include <tinyxml.h>

#include "Foundation/CKXGlobalFileLock.h"
#include "Foundation/CKXLogManager.h"
#include "Foundation/CKXString.h"
#include "Foundation/CKXXMLFile.h"
#include "Frameworks/CKXStaticInterUtil.h"

namespace
{
wchar_t const FOLDER_IN_APP_SUPPORT[] = L"/Quorvane/LX4/";
wchar_t const FILE_NAME[] = L"ProductPaths.lx4";
char const ROOT_ELEMENT[] = "ProductPaths";
char const PRODUCT_ELEMENT[] = "Product";
char const PATH_ATTRIBUTE[] = "path";
char const DATE_ATTRIBUTE[] = "nextDisplayDate";

// The "ProductPaths" element of the loaded file, or none: a missing, unreadable or unparsable file, or one
// without that element (all but the missing file count as corrupt).
TiXmlElement* loadFile(TiXmlDocument& document, std::wstring const& path, bool& corrupt)
{
    CKXXMLFile::EKXLoadResult const result = CKXXMLFile::Load(document, path);
    TiXmlElement* root = result == CKXXMLFile::KX_LOADED ? document.FirstChildElement(ROOT_ELEMENT) : nullptr;
    corrupt = result != CKXXMLFile::KX_MISSING && root == nullptr;
    return root;
}

TiXmlElement* constructDefaultXMLDocument(TiXmlDocument& document)
{
    document.Clear();
    return static_cast<TiXmlElement*>(document.LinkEndChild(new TiXmlElement(ROOT_ELEMENT)));
}

// Paths are compared as wide text, exactly: two paths that differ in case are two products.
TiXmlElement* findProductElement(TiXmlElement* root, std::wstring const& zibPath)
{
    for (TiXmlElement* element = root->FirstChildElement(PRODUCT_ELEMENT); element != nullptr;
         element = element->NextSiblingElement())
    {
        char const* path = element->Attribute(PATH_ATTRIBUTE);
        std::wstring widePath;
        if (path != nullptr && CKXString::ToWide(path, widePath) && widePath == zibPath)
            return element;
    }
    return nullptr;
}

bool saveFile(TiXmlDocument const& document, std::wstring const& path)
{
    return CKXXMLFile::Save(document, path);
}

void logCorrupt(std::wstring const& path)
{
    CKXLogManager::GetInstance()->LogVA(CKXLogManager::KX_LOG_ERROR, "Failed to load file %W", path.c_str());
}
// What an edit asks of the record it was given: write it back, leave it as it was, or give up at once.
enum class EKXEdit
{
    KX_SAVE,
    KX_KEEP,
    KX_ABANDON
};

// Runs edit on the record under the file lock, on a fresh record when the file is missing or corrupt. True
// when the edited record was written. A corrupt file is logged once the lock is released: the log must never
// be started while a record lock is held.
template <typename Edit>
bool editFile(std::wstring const& lockName, std::wstring const& folder, std::wstring const& file, Edit const& edit)
{
    bool corrupt = false;
    bool saved = false;
    {
        CKXGlobalFileGuard guard(lockName);
        if (!guard.IsAcquired() || file.empty())
            return false;
        TiXmlDocument document;
        TiXmlElement* root = loadFile(document, file, corrupt);
        if (root == nullptr)
        {
            if (!CKXStaticInterUtil::CreateDirectoryThruPath(folder.c_str()))
                return false;
            root = constructDefaultXMLDocument(document);
        }
        EKXEdit const outcome = edit(root);
        if (outcome == EKXEdit::KX_ABANDON)
            return false;
        if (outcome == EKXEdit::KX_SAVE)
            saved = saveFile(document, file);
    }
    if (corrupt)
        logCorrupt(file);
    return saved;
}
} // namespace

CKXProductPaths::CKXProductPaths()
{
    std::wstring appSupport;
    if (CKXStaticInterUtil::GetUserAppDataFolder(appSupport))
    {
        m_folder = appSupport + FOLDER_IN_APP_SUPPORT;
        m_file = m_folder + FILE_NAME;
    }
}

long long CKXProductPaths::GetNextDisplayDate(wchar_t const* zibPath) const
{
    if (zibPath == nullptr)
        return NO_PRODUCT;
    bool corrupt = false;
    long long answer = UNREADABLE;
    {
        CKXGlobalFileGuard guard(m_lockName);
        if (!guard.IsAcquired() || m_file.empty())
            return UNREADABLE;
        TiXmlDocument document;
        TiXmlElement* root = loadFile(document, m_file, corrupt);
        if (root != nullptr)
        {
            TiXmlElement* product = findProductElement(root, zibPath);
            char const* date = product != nullptr ? product->Attribute(DATE_ATTRIBUTE) : nullptr;
            if (product == nullptr)
                answer = NO_PRODUCT;
            else if (date == nullptr)
                answer = NO_DATE;
            else
            {
                long long seconds = 0;
                std::wstring wideDate;
                bool const parsed =
                    CKXString::ToWide(date, wideDate) && CKXStaticInterUtil::ConvertFromString(seconds, wideDate);
                answer = parsed && seconds > 0 ? seconds : 0;
            }
        }
    }
    // Logged once the file lock is released: the log must never be started while a record lock is held.
    if (corrupt)
        logCorrupt(m_file);
    return answer;
}

bool CKXProductPaths::SetNextDisplayDate(wchar_t const* zibPath, long long seconds) const
{
    if (zibPath == nullptr || seconds < 0)
        return false;
    return editFile(m_lockName, m_folder, m_file,
                    [zibPath, seconds](TiXmlElement* root)
                    {
                        TiXmlElement* product = findProductElement(root, zibPath);
                        if (product == nullptr)
                        {
                            std::string utf8Path;
                            if (!CKXString::ToUTF8(zibPath, utf8Path))
                                return EKXEdit::KX_ABANDON;
                            product = static_cast<TiXmlElement*>(root->LinkEndChild(new TiXmlElement(PRODUCT_ELEMENT)));
                            product->SetAttribute(PATH_ATTRIBUTE, utf8Path);
                        }
                        product->SetAttribute(DATE_ATTRIBUTE, std::to_string(seconds));
                        return EKXEdit::KX_SAVE;
                    });
}

bool CKXProductPaths::RemoveNextDisplayDate(wchar_t const* zibPath) const
{
    if (zibPath == nullptr)
        return false;
    return editFile(m_lockName, m_folder, m_file,
                    [zibPath](TiXmlElement* root)
                    {
                        TiXmlElement* product = findProductElement(root, zibPath);
                        if (product == nullptr)
                            return EKXEdit::KX_KEEP;
                        product->RemoveAttribute(DATE_ATTRIBUTE);
                        return EKXEdit::KX_SAVE;
                    });
}
