// InterfaceThread over Qt: a queued call on the application object, served by whichever
// event loop the interface thread runs (the dialog's or a message box's).
#pragma once
#include "platform/InterfaceThread.h"

class QtInterfaceThread final : public InterfaceThread {
public:
    void Post(std::function<void()> call) override;
    void PostAfter(uint32_t ms, std::function<void()> call) override;
};
