// The real-network tests' main: the private mount namespace must be made while the
// process still has one thread.
#include "Testbed.h"

#include <cstdio>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (!netbed::PrepareTestProcess())
        std::fprintf(stderr, "note: no private mount namespace; tests that need a hosts file will fail\n");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
