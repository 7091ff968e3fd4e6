/*
 * Checks that diagnostic records survive the message codec and read back equal to what was built.
 * Travel encodes and decodes a Message, so each check covers both a Create/Parse pair and the wire
 * form between them. Responder gives each handle distinct member values, so records that were
 * swapped or merged would not compare equal. The last test turns a links answer into a
 * show-responders answer and expects the parse to refuse it, naming the member it lacks.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <orx/il/Diag.h>
#include <orx/msglib/Codec.h>
#include <orx/msglib/Message.h>

namespace {

using namespace orx::il;

// Encoding and decoding in turn means a member the codec drops or changes reads back different
// from the original.
Message Travel(const Message& m) {
    return orx::msglib::decode(orx::msglib::encode(m));
}

ResponderView Responder(uint32_t handle) {
    ResponderView r;
    r.handle = handle;
    r.port = 3;
    r.filter = "icmp and host 10.0.0." + std::to_string(handle);
    r.running = true;
    r.vifHandle = 0x1000 + handle;
    // 1 << 40 does not fit in 32 bits, so it would not read back intact if narrowed to 32 bits on
    // the wire.
    r.matched = 1ull << 40;
    r.transmitted = 12;
    r.rate = 250;
    r.profiles = {ProfileView{3, 1500, {0x00, 0x01, 0xFE}, 2}, ProfileView{4, 0, {}, 0}};
    r.responses = ResponseCountsView{{9, 1200, -3, 999999}, 1, 2, 3, 4};
    // Odd handles get one string and even handles the other, so the two records differ here too.
    r.xdp = handle % 2 ? "hook" : "its response waits for a delay";
    return r;
}

// Every member of a record travels and reads back as written; an answer without the members
// of a later version reads them as 0.
TEST(DiagRecords, ShowResponsesTravelWholeOrCountersOnly) {
    const std::vector<ResponderView> responders = {Responder(1), Responder(2)};
    const std::vector<PortDispatchView> ports = {
        PortDispatchView{3, 2, 1, {DispatchKeyView{"ether[38:4]", 1, 1}}, {2}},
        PortDispatchView{4, 0, 0, {}, {}}};
    Message m;
    diag::CreateShowResponse(&m, responders, ports);
    const Message told = Travel(m);
    EXPECT_EQ(diag::ParseShowResponse(told), responders);
    EXPECT_EQ(diag::ParseShowDispatch(told), ports);

    // With `true`, only the counters travel: the expected records below have filter, vifHandle and
    // profiles cleared, and no port records read back.
    diag::CreateShowResponse(&m, responders, ports, true);
    std::vector<ResponderView> counters = responders;
    for (ResponderView& r : counters) {
        r.filter.clear();
        r.vifHandle = 0;
        r.profiles.clear();
    }
    EXPECT_EQ(diag::ParseShowResponse(Travel(m)), counters);
    EXPECT_TRUE(diag::ParseShowDispatch(Travel(m)).empty());

    Message request;
    diag::CreateShowRequest(&request, 2, true);
    EXPECT_TRUE(diag::ParseShowRequest(Travel(request)));
    // With the defaults, the flag that read back true above reads back false.
    diag::CreateShowRequest(&request);
    EXPECT_FALSE(diag::ParseShowRequest(Travel(request)));
}

TEST(DiagRecords, LinksHellosAndReplaysTravel) {
    const std::vector<LinkView> links = {
        LinkView{0, "eth1", 10, 1, 2, 9, 1, "", 3, 1, 4, "on"},
        LinkView{1, "eth2", 0, 0, 0, 0, 0, "interface eth2 went down", 0, 2, 0,
                 "off: the interface's driver has no native XDP"}};
    Message m;
    diag::CreateLinksResponse(&m, links);
    EXPECT_EQ(diag::ParseLinksResponse(Travel(m)), links);

    const HelloView hello{"lab-a (frhost pid 7)", {0, 1, 65535}, true};
    diag::CreateHelloRequest(&m, hello);
    EXPECT_EQ(diag::ParseHelloRequest(Travel(m)), hello);
    const DaemonView daemon{
        "i-1",
        "4.81",
        30000,
        true,
        {ServedPortView{0, "eth1", "lab-a since 10:00", 2}, ServedPortView{1, "", "", 0}}};
    diag::CreateHelloResponse(&m, daemon);
    EXPECT_EQ(diag::ParseHelloResponse(Travel(m)), daemon);

    const ReplayEndView end{{{0, 5, 4, 3}, {1, 0, 2, 0}}, "", false};
    diag::CreateReplayEnded(&m, 3, end);
    EXPECT_EQ(diag::ParseReplayEnded(Travel(m)), end);
}

// What a malformed answer is refused with names the member.
TEST(DiagRecords, AMemberOfTheWrongKindIsRefusedNamingIt) {
    Message m;
    diag::CreateLinksResponse(&m, {LinkView{}});
    Message wrong = Travel(m);
    // Only the request name changes, so the body is still a links answer and has no "responders"
    // member.
    wrong.set_request_name(diag::kShowResponders);
    try {
        diag::ParseShowResponse(wrong);
        // Reached only if the parse returns instead of throwing.
        FAIL() << "parsed";
    } catch (const diag::DiagError& e) {
        EXPECT_NE(std::string(e.what()).find("no member \"responders\""), std::string::npos)
            << e.what();
    }
}

}  // namespace
