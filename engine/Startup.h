// The programs' first step, before anything that loads code runs and while the process has
// one thread: whatever the system's ICMP sockets need privilege for is arranged now (on
// Linux the probe helper is started, engine/posix/Startup.cpp), and every privilege of
// the process is then given up for good.
#pragma once

// Returns 0, or the errno of a privilege that could not be given up (the program must not
// go on then). A socket that could not be opened is what each run reports itself.
int TakeStartupSockets();
// The same with the probe helper at `probePath` rather than where the programs look for
// it (the build tree's own, for tests and benchmarks).
int TakeStartupSockets(const char* probePath);
