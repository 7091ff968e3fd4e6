/*
 * Tests responder_1's requests and responses through the codec: the configuration request with its
 * nested profile and modifier records, the four handle-list requests, the error response, and
 * refusals of messages of the wrong type or without the expected member. It also covers messages
 * built with copying against borrowing, the result row record, and arrays whose count overstates
 * what they hold. The helpers from MsgsetTest.h build each message with create, pass it through
 * the codec, compare the name and member layout, and parse it back for comparison. A compile-time
 * check at the end exercises the member counter and the check that names are distinct.
 */
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <vector>

#include <orx/msgsets/responder_1.h>
#include "MsgsetTest.h"

namespace {

using namespace responder_1_bll;
using msgsets_test::error_of;
using msgsets_test::expect_round_trip;
using msgsets_test::layout;
using msgsets_test::over_wire;

// Two configs: one with a profile that repeats a modifier plus an empty profile, and one with no
// profiles, so nested lists of sizes 2, 1 and 0 are covered.
std::vector<respConfig_s> sample_configs() {
    FrameResponseModifier_s mod{SET_VALUE, 6, {0xff, 0xff}, {0x02, 0x01}};
    respProfile_s with_mod{{1, 2, 3, 4}, 3, 250, {mod, mod}};
    return {respConfig_s{0x1234, "src host 10.0.0.1", 0, {with_mod, respProfile_s{}}},
            respConfig_s{7, "arp", 9, {}}};
}

TEST(Responder1, ConfigResponderTravelsWithItsLayout) {
    const auto configs = sample_configs();
    Message back =
        expect_round_trip("responder_1.ConfigResponder", "configList:array",
                          create_req_ConfigResponder, parse_req_ConfigResponder, configs);
    const Tm_struct* config =
        back.get_member_array(TMG_MEMBERS, "configList")->get_member_struct(0);
    // Each nested level has its own layout, checked from the outer config down to a modifier.
    EXPECT_EQ(layout(*config),
              "configHandle:uint32 filterExpr:string vifHandle:uint32 responseArray:array");
    const Tm_struct* profile = config->get_member_array("responseArray")->get_member_struct(0);
    EXPECT_EQ(layout(*profile),
              "payload:uint8[] portIndex:uint16 delay:uint32 modifierArray:array");
    EXPECT_EQ(layout(*profile->get_member_array("modifierArray")->get_member_struct(0)),
              "Opcode:uint16 Offset:uint32 Mask:uint8[] Value:uint8[]");
    std::vector<respConfig_s> read{respConfig_s{99, "old", 0, {}}};
    parse_req_ConfigResponder(&back, &read);  // replaces what was there
    EXPECT_EQ(read, configs);
}

TEST(Responder1, HandleListRequestsAndTheConfigErrors) {
    // Every handle-list request has the same create and parse signatures, so one table drives all
    // four.
    struct Case {
        void (*create)(Message*, const std::vector<uint32_t>&, bool);
        void (*parse)(const Message*, std::vector<uint32_t>*);
        const char* name;
    };
    const Case cases[] = {
        {create_req_RemoveResponder, parse_req_RemoveResponder, "responder_1.RemoveResponder"},
        {create_req_Start, parse_req_Start, "responder_1.Start"},
        {create_req_Stop, parse_req_Stop, "responder_1.Stop"},
        {create_req_ClearResult, parse_req_ClearResult, "responder_1.ClearResult"},
    };
    for (const Case& c : cases) {
        // Each is sent with the largest uint32 among its handles and again with an empty list.
        for (const auto& handles : {std::vector<uint32_t>{3, 0xffffffffu, 17}, {}})
            expect_round_trip(c.name, "handleList:uint32[]", c.create, c.parse, handles);
    }
    // The response travels under the same name as its request.
    Message back = expect_round_trip("responder_1.ConfigResponder", "errorList:array",
                                     create_resp_ConfigResponder, parse_resp_ConfigResponder,
                                     std::vector<errorMsg_s>{{5, "syntax error in filter"}});
    EXPECT_EQ(layout(*back.get_member_array(TMG_MEMBERS, "errorList")->get_member_struct(0)),
              "configHandle:uint32 errorString:string");
    std::vector<errorMsg_s> stale{{1, "stale"}, {2, "stale"}};
    parse_resp_ConfigResponder(&back, &stale);  // replaces what was there
    EXPECT_EQ(stale, (std::vector<errorMsg_s>{{5, "syntax error in filter"}}));
}

TEST(Responder1, MessagesOfAnotherTypeOrWithoutTheMemberAreRefused) {
    Message m;
    create_resp_ConfigResponder(&m, {{5, "x"}}, true);
    m.set_msg_type(TMT_FAILED_RESPONSE);
    std::vector<errorMsg_s> errors{{1, "kept"}};
    // The parse refuses a failed response before writing, so the output keeps its old entry.
    EXPECT_THROW(parse_resp_ConfigResponder(&m, &errors), Tm_type_mismatch_exception);
    EXPECT_EQ(errors, (std::vector<errorMsg_s>{{1, "kept"}}));
    m.set_msg_type(TMT_REQUEST);
    // Turned into a request, the same message is refused by each handle-list response parser.
    for (auto parse :
         {parse_resp_RemoveResponder, parse_resp_Start, parse_resp_Stop, parse_resp_ClearResult})
        EXPECT_THROW(parse(&m), Tm_type_mismatch_exception);
    create_req_ConfigResponder(&m, sample_configs(), true);
    std::vector<uint32_t> handles;
    // m is refilled as a ConfigResponder request; parsing it as Start fails naming both the
    // message and the missing member.
    EXPECT_EQ(error_of([&] { parse_req_Start(&m, &handles); }),
              "message 'responder_1.ConfigResponder' has no member 'handleList'");
}

TEST(Responder1, CopyKeepsTheValuesOfTheMomentViewBorrowsTheVector) {
    std::vector<uint32_t> handles{1, 2};
    Message copied, borrowed;
    create_req_Start(&copied, handles, true);
    // true copies the values when the message is built; false makes the message read the vector
    // later, so it must not outlive handles.
    create_req_Start(&borrowed, handles, false);
    handles[0] = 100;
    std::vector<uint32_t> a, b;
    parse_req_Start(&copied, &a);
    parse_req_Start(&borrowed, &b);
    EXPECT_EQ(a, (std::vector<uint32_t>{1, 2}));
    // Only the borrowed message sees handles[0] = 100.
    EXPECT_EQ(b, (std::vector<uint32_t>{100, 2}));

    auto configs = sample_configs();
    Message view;
    create_req_ConfigResponder(&view, configs, false);
    // Borrowing reaches nested records too: the payload byte changed after creation is what parse
    // reads.
    configs[0].responseArray[0].payload[0] = 0xee;
    std::vector<respConfig_s> read;
    parse_req_ConfigResponder(&view, &read);
    EXPECT_EQ(read[0].responseArray[0].payload[0], 0xee);
}

TEST(Responder1, ResultRowsConvertBothWays) {
    // uint64 max and 1 << 40 check that the 64-bit fields keep all their bits.
    FrameResponseResults_s row{std::numeric_limits<uint64_t>::max(), 10, 9, 1ull << 40, 1234};
    const auto [sent, back] = msgsets_test::send_record(row, FrameResponseResults_t_to_struct,
                                                        FrameResponseResults_t_from_struct);
    EXPECT_EQ(sent,
              "PrimaryHandle:uint64 MatchedRxFrameCount:uint64 TxFrameCount:uint64 "
              "SecondaryHandle:uint64 RxFrameRate:uint32");
    EXPECT_EQ(back, row);
}

// An array whose announced count is larger than what it holds, as a faulty or hostile value
// could be: reading it must fail naming the member, before anything is reserved.
class Overstated : public Tm_array {
  public:
    // Holds one real element but reports count_ as its size.
    explicit Overstated(int count) : count_(count) { add_member_and_own(new Tm_uint32(1)); }
    int get_member_count() const override { return count_; }

  private:
    int count_;
};

TEST(Responder1, BadCountsAreRefusedNamingTheMember) {
    // Both the int maximum and -1 are refused; the output keeps {5}, so nothing was written before
    // the check.
    for (int count : {std::numeric_limits<int>::max(), -1}) {
        Message m;
        m.add_member_and_own(TMG_MEMBERS, "handleList", new Overstated(count));
        std::vector<uint32_t> handles{5};
        const std::string text = error_of([&] { parse_req_Start(&m, &handles); });
        // Only the member name is checked, since the text varies with the count.
        EXPECT_NE(text.find("'handleList'"), std::string::npos) << text;
        EXPECT_EQ(handles, std::vector<uint32_t>{5});
    }
    // Inside a record, the member is named with its record.
    Message m;
    auto* catalog = m.get_send_member_string(TMG_MEMBERS);
    auto* config = new Tm_struct(catalog);
    config->add_member("configHandle", 1u, catalog);
    config->add_member("filterExpr", "arp", catalog);
    config->add_member("vifHandle", 0u, catalog);
    // 1 << 30 is 1073741824, the figure the error text reports against the single element held.
    config->add_member_and_own("responseArray", new Overstated(1 << 30), catalog);
    auto* list = new Tm_array;
    list->add_member_and_own(config);
    m.add_member_and_own(TMG_MEMBERS, "configList", list);
    std::vector<respConfig_s> configs;
    EXPECT_EQ(error_of([&] { parse_req_ConfigResponder(&m, &configs); }),
              "member 'responseArray' of respConfig_s announces 1073741824 elements but holds 1");
}

}  // namespace

// The compile-time check of member lists counts each kind of member a record holds as one, so
// that a list naming every member passes and one missing a member fails.
namespace arity_check {
// Nine members of nine kinds: integer, bool, string, enum, number list, string list, fixed-size
// array, nested record and list of records.
struct Mixed_s {
    uint8_t small = 0;
    bool flag = false;
    std::string text;
    responder_1_bll::EnumOperType operation = responder_1_bll::SET_VALUE;
    std::vector<uint32_t> numbers;
    std::vector<std::string> texts;
    std::array<uint8_t, 6> mac{};
    responder_1_bll::errorMsg_s nested;
    std::vector<responder_1_bll::respProfile_s> records;
};
// Each of the nine members must be counted once.
static_assert(orx::msgsets::wire::member_count<Mixed_s>() == 9);
// A repeated name makes the list fail the distinctness check.
static_assert(!orx::msgsets::wire::distinct({"a", "b", "a"}));
}  // namespace arity_check
