/*
 * Passes a run's events to several listeners and reads the system clock for their time stamps.
 * Each override gives its event and the matching RunListener member to one shared loop. The loop
 * runs on the caller's thread, so a listener that blocks holds up those after it.
 */
#include "run/RunEvents.h"

#include <chrono>

int64_t SystemWallMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {

template <class Event>
void Each(const std::vector<RunListener*>& listeners, void (RunListener::*call)(const Event&), const Event& event)
{
    // The member pointer still dispatches virtually, so each listener's own override runs. The set
    // does not own the listeners, and one added during a call could invalidate this loop's
    // iterators.
    for (RunListener* l : listeners)
        (l->*call)(event);
}

}  // namespace

void RunListenerSet::BadHost(const BadHostEvent& event)
{
    Each(listeners, &RunListener::BadHost, event);
}

void RunListenerSet::Resolved(const ResolvedEvent& event)
{
    Each(listeners, &RunListener::Resolved, event);
}

void RunListenerSet::AddressStarted(const AddressStartedEvent& event)
{
    Each(listeners, &RunListener::AddressStarted, event);
}

void RunListenerSet::RequestDone(const RequestEvent& event)
{
    Each(listeners, &RunListener::RequestDone, event);
}

void RunListenerSet::StatisticsCounted(const AddressStatistics& statistics)
{
    Each(listeners, &RunListener::StatisticsCounted, statistics);
}

void RunListenerSet::RoundTripsCounted(const AddressStatistics& statistics)
{
    Each(listeners, &RunListener::RoundTripsCounted, statistics);
}

void RunListenerSet::FastestChanged(const FastestEvent& event)
{
    Each(listeners, &RunListener::FastestChanged, event);
}

void RunListenerSet::RunEnded(const RunEndEvent& event)
{
    Each(listeners, &RunListener::RunEnded, event);
}
