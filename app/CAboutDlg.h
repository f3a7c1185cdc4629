// The About box: icon, product name and version, the notice line, OK.
#pragma once
#include "app/AboutDialogTemplate.h"
#include "platform/qt/CDialogEx.h"

class CAboutDlg : public CDialogEx {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* owner = nullptr);
};
