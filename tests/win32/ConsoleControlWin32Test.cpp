// The console's control handler of nelvar-cli.exe, called as the console calls it. Wine
// delivers Ctrl+C (a SIGINT of its process; cli-e2e.sh sends one to the program), but not
// Ctrl+Break: its GenerateConsoleCtrlEvent fails, with a console or without.
#include "cli/win32/ConsoleControl.h"
#include "engine/StopSignal.h"

#include <gtest/gtest.h>

namespace {

TEST(ConsoleControlWin32, FirstBreakStopsTheRunASecondEndsTheProgram)
{
    StopSignal stop;
    CatchConsoleControl(stop);
    // Closing the console is not the Stop button: the system's default ends the program.
    EXPECT_EQ(OnConsoleControl(CTRL_CLOSE_EVENT), FALSE);
    EXPECT_FALSE(IsStopRequested(stop));

    EXPECT_EQ(OnConsoleControl(CTRL_BREAK_EVENT), TRUE);
    EXPECT_TRUE(IsStopRequested(stop));
    // The second, Ctrl+C or Ctrl+Break, goes on to the default handler, which ends the
    // program at once.
    EXPECT_EQ(OnConsoleControl(CTRL_C_EVENT), FALSE);
    EXPECT_EQ(OnConsoleControl(CTRL_BREAK_EVENT), FALSE);
}

}  // namespace
