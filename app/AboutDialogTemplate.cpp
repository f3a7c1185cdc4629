/*
 * Defines the About box as constant data. The control count comes from std::size over the same
 * table, so adding or removing a row there needs no second edit here.
 */
#include "app/AboutDialogTemplate.h"

#include <iterator>

#include "res/Resource.h"

namespace {

constexpr ControlTemplate ABOUT_DIALOG_CONTROLS[] = {
    {ControlKind::Icon, IDC_STATIC, "", 14, 14, 20, 20, 0},
    {ControlKind::Label, IDC_STATIC, "Nelvar, Version 2.0", 42, 14, 114, 8, STYLE_NOPREFIX},
    {ControlKind::Label, IDC_STATIC, "Copyright (C) 2012", 42, 26, 114, 8, 0},
    {ControlKind::PushButton, IDOK, "OK", 113, 41, 50, 14, STYLE_DEFAULT | STYLE_TABSTOP},
};

}  // namespace

const DialogTemplate ABOUT_DIALOG_TEMPLATE = {
    "About Nelvar", 170, 62, "DejaVu Sans", 8, 0, ABOUT_DIALOG_CONTROLS, std::size(ABOUT_DIALOG_CONTROLS),
};
