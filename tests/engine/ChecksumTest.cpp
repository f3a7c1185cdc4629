#include "engine/EchoProbe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> StoredChecksum(const std::vector<uint8_t>& data)
{
    const uint16_t sum = InternetChecksum(data.data(), int32_t(data.size()));
    std::vector<uint8_t> bytes(2);
    std::memcpy(bytes.data(), &sum, 2);
    return bytes;
}

TEST(InternetChecksum, StoredInMachineOrderGivesTheStandardBytes)
{
    // The example of RFC 1071: words 0001 f203 f4f5 f6f7 sum to ddf2, complement 220d.
    EXPECT_EQ(StoredChecksum({0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}), (std::vector<uint8_t>{0x22, 0x0d}));
    // Odd length: the last byte is padded with a zero byte: 0001 + f200 = f201, complement 0dfe.
    EXPECT_EQ(StoredChecksum({0x00, 0x01, 0xf2}), (std::vector<uint8_t>{0x0d, 0xfe}));
    EXPECT_EQ(StoredChecksum({0xff}), (std::vector<uint8_t>{0x00, 0xff}));
}

TEST(InternetChecksum, EmptyInputGivesAllOnes)
{
    EXPECT_EQ(InternetChecksum(nullptr, 0), 0xffff);
}

TEST(InternetChecksum, MessageWithItsChecksumStoredSumsToZero)
{
    for (const size_t length : {8u, 9u, 40u, 1473u, 65508u}) {
        std::vector<uint8_t> message(length, PROBE_DATA_BYTE);
        message[0] = 8;
        message[1] = 0;
        message[2] = message[3] = 0;
        message[4] = 0x34;
        message[5] = 0x12;
        const uint16_t sum = InternetChecksum(message.data(), int32_t(length));
        std::memcpy(&message[2], &sum, 2);
        EXPECT_EQ(InternetChecksum(message.data(), int32_t(length)), 0) << length;
    }
}

TEST(InternetChecksum, FoldsCarriesOfTheLargestMessage)
{
    // 32767 words of ffff sum to 7ffe8001, which folds to ffff: complement 0.
    const std::vector<uint8_t> ones(65535, 0xff);
    EXPECT_EQ(InternetChecksum(ones.data(), 65534), 0);
    // The padded last byte adds 00ff: 7ffe8100 folds to 100fe, then 00ff; complement ff00.
    EXPECT_EQ(InternetChecksum(ones.data(), 65535), 0xff00);
}

}  // namespace
