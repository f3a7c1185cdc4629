// The main dialog's template: its size, font and the table of its 34 controls.
#pragma once
#include "platform/DialogTemplate.h"

extern const DialogTemplate MAIN_DIALOG_TEMPLATE;
