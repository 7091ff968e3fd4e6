// Modifier operations on the wire: COPY's source offset carried in Value, and records of each
// operation.

#include <gtest/gtest.h>

#include <vector>

#include <orx/msgsets/responder_1.h>
#include "MsgsetTest.h"

namespace {

using namespace responder_1_bll;
using Bytes = std::vector<uint8_t>;

TEST(ModifierRecords, CopySourcesTravelInValueAndRecordsTravelUnchanged) {
    EXPECT_EQ(copy_from_to_value(0x0A0B0C0D), (Bytes{0x0A, 0x0B, 0x0C, 0x0D}));
    uint32_t from = 7;
    EXPECT_TRUE(copy_from_of_value({0x00, 0x00, 0x01, 0x02}, &from));
    EXPECT_EQ(from, 0x102u);
    EXPECT_FALSE(copy_from_of_value({0x00, 0x01, 0x02}, &from));
    EXPECT_FALSE(copy_from_of_value({}, &from));
    EXPECT_EQ(from, 0x102u);

    // A SET_VALUE, a COPY and an ADD of one profile reach the test port as sent.
    respProfile_s profile{{}, 0, 0, {}};
    profile.modifierArray = {{SET_VALUE, 6, {0xFF, 0x0F}, {0x02, 0x01}},
                             {COPY, 0, {0xFF, 0xFF}, copy_from_to_value(6)},
                             {ADD, 22, {0xFF}, {0xFF}}};
    const std::vector<respConfig_s> configs = {respConfig_s{5, "icmp", 0, {profile}}};
    Message m;
    create_req_ConfigResponder(&m, configs, true);
    Message back = msgsets_test::over_wire(m);
    std::vector<respConfig_s> read;
    parse_req_ConfigResponder(&back, &read);
    EXPECT_EQ(read, configs);
}

// The host's validation and the test port both refuse an ADD by this rule.
TEST(ModifierRecords, AnAddValueFitsTheBitsUnderItsMask) {
    uint64_t bits = 0;
    EXPECT_TRUE(add_value_fits_mask({0x0F}, {0xF0}, &bits));
    EXPECT_EQ(bits, 4u);
    EXPECT_FALSE(add_value_fits_mask({0x10}, {0xF0}, &bits));
    // The mask's bits need not be adjacent; the value is right-aligned and may be shorter.
    EXPECT_TRUE(add_value_fits_mask({0x01, 0xFF}, {0x81, 0x80, 0x7F}, &bits));
    EXPECT_EQ(bits, 10u);
    EXPECT_FALSE(add_value_fits_mask({0x04, 0x00}, {0x81, 0x80, 0x7F}));
    EXPECT_TRUE(add_value_fits_mask({0x00, 0x00}, {0x00}, &bits));
    EXPECT_EQ(bits, 0u);
    EXPECT_FALSE(add_value_fits_mask({0x01}, {0x00}));
    EXPECT_TRUE(add_value_fits_mask({}, {0xFF}));
}

}  // namespace
