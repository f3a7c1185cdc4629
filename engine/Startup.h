// The programs' first step, before anything that loads code runs and while the process has
// one thread: whatever the system's ICMP sockets need privilege for is opened now, and the
// privilege is then given up for good (engine/posix/Privilege.h says how on Linux).
#pragma once

// Returns 0, or the errno of a privilege that could not be given up (the program must not
// go on then). A socket that could not be opened is what each run reports itself.
int TakeStartupSockets();
