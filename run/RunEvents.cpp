#include "run/RunEvents.h"

void RunListenerSet::BadHost(const std::string& host)
{
    for (RunListener* l : listeners)
        l->BadHost(host);
}

void RunListenerSet::Resolved(const std::vector<std::string>& addresses)
{
    for (RunListener* l : listeners)
        l->Resolved(addresses);
}

void RunListenerSet::AddressStarted(int32_t addressIndex, const std::string& address, int32_t bytes)
{
    for (RunListener* l : listeners)
        l->AddressStarted(addressIndex, address, bytes);
}

void RunListenerSet::RequestDone(const RequestEvent& event)
{
    for (RunListener* l : listeners)
        l->RequestDone(event);
}

void RunListenerSet::StatisticsCounted(const AddressStatistics& statistics)
{
    for (RunListener* l : listeners)
        l->StatisticsCounted(statistics);
}

void RunListenerSet::RoundTripsCounted(const AddressStatistics& statistics)
{
    for (RunListener* l : listeners)
        l->RoundTripsCounted(statistics);
}

void RunListenerSet::FastestChanged(const std::string& address)
{
    for (RunListener* l : listeners)
        l->FastestChanged(address);
}

void RunListenerSet::RunEnded(RunEnd end)
{
    for (RunListener* l : listeners)
        l->RunEnded(end);
}
