#include "export/SaveLog.h"

#include "platform/ControlOps.h"
#include "platform/TextCodec.h"
#include "res/Resource.h"

#include <cstdio>

std::string ProposedLogName(const LocalTime& local)
{
    char name[64];
    std::snprintf(name, sizeof name, "Nelvar %04d-%02d-%02d (%02d-%02d-%02d).log", local.year, local.month, local.day,
                  local.hour, local.minute, local.second);
    return name;
}

SaveFileSettings LogFileSettings(const std::string& proposedName, const std::string& folder)
{
    SaveFileSettings settings;
    settings.proposedName = proposedName;
    settings.initialFolder = folder;
    settings.filterText = "Nelvar Log Files (*.log)";
    settings.filterPattern = "*.log";
    settings.defaultExtension = "txt";
    return settings;
}

void SaveOutputLog(ControlOps& dialog, SaveDialogs& dialogs, FileSystem& files)
{
    // The clock is read once, before the dialog opens.
    const std::string proposed = ProposedLogName(files.LocalTimeNow());
    const std::string path = dialogs.ChooseSaveFile(LogFileSettings(proposed, files.CurrentDirectory()));
    if (path.empty())
        return;

    // Read only now, so that lines a run added while the dialog was open are saved too.
    // In the platform's text encoding: UTF-8 on Linux (a host name outside ASCII reaches
    // the file whole), the ANSI code page on Windows.
    const std::string bytes = LogFileBytes(dialog.GetDlgItemText(IDC_OUTPUT));
    // The bytes go to a new file that takes the old one's place only when it is complete,
    // so a full disk or a write error leaves the old log whole.
    const ReplaceOutcome outcome = files.ReplaceFile(path, bytes);
    if (outcome.status != REPLACE_OK)
        dialogs.StopBox(AnsiToWide(SaveFailureMessage(outcome, path)));
}
