#pragma once
// Dialogs built from the bundle's dialog descriptions, in place of nib files.
//
// A description is the resource "<name>.dialog", an XML document that lists the dialog's controls by outlet:
//   <dialog>
//       <control outlet="okButton" kind="button" text="OK" />
//   </dialog>
// kind is one of label, textField, textView, button, radio and checkBox; text, when present, is the control's
// first text (a button's title). How a presenter draws the dialog: editable="true" makes a text view take the
// user's typing, default="true" and cancel="true" name the buttons Return and Escape press, and
// keepsTitleBlack="true" keeps a disabled button's title black; the dialog element's background names a PNG
// resource drawn behind the controls, scaled to width and height when they are given. Everything else about a
// control is set by its controller.

#include <memory>
#include <string>

#include "Platform/CKXPlatformDialog.h"

class CKXPlatformNib
{
public:
    // The dialog of the description name. Throws CKXPlatformUIException when the bundle has no such description
    // or it does not parse, names an unknown kind, or lists an outlet twice or without a name.
    static std::unique_ptr<CKXPlatformDialog> Load(std::string const& name);

    // The name of the exception's Name() for a description that is missing or broken.
    static constexpr char const LOAD_FAILURE[] = "KXNibLoadFailure";
};
