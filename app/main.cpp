// Nelvar: the easiest GUI ping tool.
#include <QApplication>

#include "app/CNelvarApp.h"

namespace {
CNelvarApp theApp;
}

int main(int argc, char** argv)
{
    // The application's name, the caption of its message boxes, is the executable's
    // file name (Qt's default).
    QApplication application(argc, argv);
    theApp.InitInstance();
    return 0;
}
