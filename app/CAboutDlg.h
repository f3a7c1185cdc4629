// The About box: icon, product name and version, the notice line, OK.
#pragma once
#include "platform/qt/CDialogEx.h"

extern const DialogTemplate ABOUT_DIALOG_TEMPLATE;

class CAboutDlg : public CDialogEx {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* owner = nullptr);
};
