// Save: the output box's text into a file the user picks, under a time-stamped name.
#pragma once
#include <string>

#include "platform/Desktop.h"

class ControlOps;

// Asks for a file name, then writes the whole text of the output box into that file.
void SaveOutputLog(ControlOps& dialog, SaveDialogs& dialogs, FileSystem& files);

// "Nelvar 2012-01-09 (14-05-07).log" for 9 January 2012, 14:05:07.
std::string ProposedLogName(const LocalTime& local);

// The save-file dialog's settings for a log.
SaveFileSettings LogFileSettings(const std::string& proposedName, const std::string& folder);
