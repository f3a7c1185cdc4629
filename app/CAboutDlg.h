// The About box: icon, product name and version, the notice line, OK.
#pragma once
#include "app/AboutDialogTemplate.h"
#include "platform/CDialogEx.h"

class CAboutDlg : public CDialogEx {
public:
    // Without an owner given, the application's active window (the main dialog) owns it.
    explicit CAboutDlg(CDialogEx* owner = nullptr) : CDialogEx(ABOUT_DIALOG_TEMPLATE, owner) {}
};
