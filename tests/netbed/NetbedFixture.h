// What the real-network tests share: a testbed per test (built in the test, removed with
// it) and the peer program started inside a target namespace.
#pragma once
#include "Testbed.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

class NetbedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string why = netbed::WhyNoTestbed();
        if (!why.empty())
            NELVAR_SKIP_OR_FAIL(why);
    }

    // The test's testbed; the test fails (fatally) if it cannot be built.
    netbed::Testbed& Build(const netbed::TestbedOptions& options = {})
    {
        testbed.reset();  // the same name: the old one goes first
        testbed = std::make_unique<netbed::Testbed>(netbed::Testbed::TestName("t"), options);
        EXPECT_EQ(testbed->Error(), "");
        return *testbed;
    }

    // nelvar-icmppeer inside target `subnet`, with a time limit well past the test's end.
    std::unique_ptr<netbed::NetnsProcess> StartPeer(int subnet, std::vector<std::string> args)
    {
        args.insert(args.begin(), {NELVAR_ICMPPEER_PATH, "--time-limit", "60"});
        auto peer = std::make_unique<netbed::NetnsProcess>(testbed->Target(subnet), args);
        EXPECT_TRUE(peer->WaitReady(5000)) << "nelvar-icmppeer did not start";
        return peer;
    }

    std::unique_ptr<netbed::Testbed> testbed;
};

// Fails the current test (fatally, from a void function) when the testbed has an error.
#define NETBED_ASSERT_UP(bed) ASSERT_EQ((bed).Error(), "")
