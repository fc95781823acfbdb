#include "Frameworks/CKXPlatformNib.h"

#include <cstdlib>
#include <cstring>

#include <tinyxml.h>

#include "Foundation/CKXXMLLoader.h"
#include "Frameworks/CKXPlatformBundle.h"
#include "Platform/CKXPlatformUIException.h"

namespace
{
char const DESCRIPTION_TYPE[] = "dialog";

struct KindName
{
    char const* name;
    CKXPlatformDialog::EKXControlKind kind;
};

KindName const KINDS[] = {
    {"label", CKXPlatformDialog::KX_LABEL},        {"textField", CKXPlatformDialog::KX_TEXT_FIELD},
    {"textView", CKXPlatformDialog::KX_TEXT_VIEW}, {"button", CKXPlatformDialog::KX_BUTTON},
    {"radio", CKXPlatformDialog::KX_RADIO_BUTTON}, {"checkBox", CKXPlatformDialog::KX_CHECK_BOX},
};

bool IsTrue(TiXmlElement const* element, char const* attribute)
{
    char const* value = element->Attribute(attribute);
    return value != nullptr && std::strcmp(value, "true") == 0;
}

// A size attribute: a count of points, 0 when absent or not a plain number in range.
int Size(TiXmlElement const* element, char const* attribute)
{
    char const* value = element->Attribute(attribute);
    if (value == nullptr || value[0] == '\0' || std::strlen(value) > 5 ||
        std::strspn(value, "0123456789") != std::strlen(value))
        return 0;
    return static_cast<int>(std::strtol(value, nullptr, 10));
}

[[noreturn]] void Fail(std::string const& name, char const* reason)
{
    throw CKXPlatformUIException(CKXPlatformNib::LOAD_FAILURE, "dialog description " + name + ": " + reason);
}
} // namespace

std::unique_ptr<CKXPlatformDialog> CKXPlatformNib::Load(std::string const& name)
{
    std::string const path = CKXPlatformBundle::PathForResource(name, DESCRIPTION_TYPE);
    if (path.empty())
        Fail(name, "missing");
    TiXmlDocument document;
    CKXXMLLoader::EKXResult const loaded = CKXXMLLoader::Load(document, path);
    if (loaded != CKXXMLLoader::KX_OK)
        Fail(name, CKXXMLLoader::Describe(loaded));
    TiXmlElement const* root = document.RootElement();
    if (root == nullptr || std::strcmp(root->Value(), "dialog") != 0)
        Fail(name, "has no dialog element");

    auto dialog = std::make_unique<CKXPlatformDialog>(name);
    if (char const* background = root->Attribute("background"))
        dialog->SetBackground(CKXPlatformBundle::PathForResource(background, "png"), Size(root, "width"),
                              Size(root, "height"));
    for (TiXmlElement const* control = root->FirstChildElement("control"); control != nullptr;
         control = control->NextSiblingElement("control"))
    {
        char const* outlet = control->Attribute("outlet");
        char const* kindName = control->Attribute("kind");
        if (outlet == nullptr || outlet[0] == '\0' || dialog->HasControl(outlet))
            Fail(name, "lists an outlet without a name or twice");
        KindName const* kind = nullptr;
        for (KindName const& candidate : KINDS)
        {
            if (kindName != nullptr && std::strcmp(candidate.name, kindName) == 0)
                kind = &candidate;
        }
        if (kind == nullptr)
            Fail(name, "names an unknown kind of control");
        dialog->AddControl(outlet, kind->kind, IsTrue(control, "editable"));
        if (char const* text = control->Attribute("text"))
            dialog->SetText(outlet, text);
        if (IsTrue(control, "default"))
            dialog->SetDefaultButton(outlet);
        if (IsTrue(control, "cancel"))
            dialog->SetCancelButton(outlet);
        dialog->SetKeepsTitleBlack(outlet, IsTrue(control, "keepsTitleBlack"));
    }
    return dialog;
}
