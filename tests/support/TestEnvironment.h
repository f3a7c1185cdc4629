// What a test needs to know about the machine it runs on.
#pragma once
#include <gtest/gtest.h>

#include <string>

// True when CI=true: a test that cannot run there must fail, not skip.
bool RunningInCi();
// True when this process may open a raw ICMP socket; otherwise `why` says what is missing.
bool CanOpenRawSocket(std::string& why);

// Skips the test with the reason, or fails it under CI.
#define NELVAR_SKIP_OR_FAIL(reason)                                                                                    \
    do {                                                                                                               \
        if (RunningInCi())                                                                                             \
            GTEST_FAIL() << "cannot run under CI: " << (reason);                                                       \
        else                                                                                                           \
            GTEST_SKIP() << (reason);                                                                                  \
    } while (false)
