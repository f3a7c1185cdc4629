#include "engine/StopSignal.h"

#include "engine/EngineIo.h"

int32_t WaitOrStop(uint32_t duration, EngineIo& io, StopSignal& stop)
{
    const uint32_t start = io.TickCount();
    // The first tick at which more than `duration` has passed.
    const uint32_t until = start + duration + 1;
    for (;;) {
        if (io.TickCount() - start > duration)
            return 0;
        if (IsStopRequested(stop))
            return 1;
        int error = 0;
        const WaitOutcome outcome = io.Wait(INVALID_SOCKET_HANDLE, stop, until, error);
        if (outcome == WAIT_STOP)
            return 1;
        // A failed wait must not turn into a busy loop.
        if (outcome == WAIT_FAILED)
            io.Sleep(1);
    }
}
