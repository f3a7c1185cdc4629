// The About box's template: caption, size and its four controls.
#pragma once
#include "platform/DialogTemplate.h"

extern const DialogTemplate ABOUT_DIALOG_TEMPLATE;
