// Save: the output box's text into a file the user picks, under a time-stamped name.
#pragma once
#include <ctime>
#include <functional>
#include <string>

#include <QString>

class ControlOps;
class QWidget;

// Asks for a file name, then writes the whole text of the output box into that file.
void SaveOutputLog(QWidget* owner, ControlOps& dialog);

// What a save asks of the desktop. The real one reads the clock, shows Qt's save-file dialog
// and stop-icon message boxes; tests put their own in its place.
struct SaveLogDesktop {
    std::function<std::tm()> localTime;
    // The full path chosen, or an empty text when the user cancelled.
    std::function<QString(QWidget* owner, const QString& proposedName, const QString& folder)> chooseFile;
    std::function<void(QWidget* owner, const QString& text)> showError;
};

SaveLogDesktop DesktopForSaveLog();
void SaveOutputLog(QWidget* owner, ControlOps& dialog, const SaveLogDesktop& desktop);

// "Nelvar 2012-01-09 (14-05-07).log" for 9 January 2012, 14:05:07.
std::string ProposedLogName(const std::tm& local);

// The save-file dialog with the log's settings; the full path chosen, or empty on Cancel.
QString ChooseLogFile(QWidget* owner, const QString& proposedName, const QString& folder);
