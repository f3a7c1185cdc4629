// Ctrl+C and Ctrl+Break in the console are the Stop button of nelvar-cli.exe.
#pragma once
#include <windows.h>

class StopSignal;

// Installs OnConsoleControl as the console's control handler, setting `stop`, which must
// outlive the program's run.
void CatchConsoleControl(StopSignal& stop);

// The handler the console runs on a thread of its own: the first Ctrl+C or Ctrl+Break
// sets the stop and is handled (TRUE), and the run writes its statistics; a second one,
// or any other event (closing the console, logging off), goes on to the system's
// default, which ends the program at once, e.g. while a name server keeps it waiting.
BOOL WINAPI OnConsoleControl(DWORD type);
