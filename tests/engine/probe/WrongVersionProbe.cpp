// A helper of another release: it answers the hello with a protocol version one ahead.
#include "engine/posix/ProbeProtocol.h"

#include <sys/socket.h>

int main()
{
    ProbeHello hello;
    if (recv(PROBE_CHANNEL_FD, &hello, sizeof hello, 0) != ssize_t(sizeof hello))
        return 1;
    hello.version = PROBE_PROTOCOL_VERSION + 1;
    send(PROBE_CHANNEL_FD, &hello, sizeof hello, MSG_NOSIGNAL);
    return 0;
}
