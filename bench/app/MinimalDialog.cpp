// nelvar-bench-qtdialog: the smallest Qt dialog worth comparing Nelvar's start-up with (a
// label, a line edit and a button in a layout), built with the same compiler, flags and Qt.
// Usage: nelvar-bench-qtdialog shown LAUNCH-NANOSECONDS (see ShownStamp.h).
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ShownStamp.h"

int main(int argc, char** argv)
{
    if (argc != 3 || std::strcmp(argv[1], "shown") != 0) {
        std::fprintf(stderr, "usage: nelvar-bench-qtdialog shown LAUNCH-NANOSECONDS\n");
        return 2;
    }
    benchapp::ShownStamp stamp(std::atoll(argv[2]));
    QApplication application(argc, argv);
    application.installEventFilter(&stamp);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Minimal"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("Host:"), &dialog));
    layout->addWidget(new QLineEdit(&dialog));
    layout->addWidget(new QPushButton(QStringLiteral("Ping"), &dialog));
    dialog.show();
    return application.exec();
}
