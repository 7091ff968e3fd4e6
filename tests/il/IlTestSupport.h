#pragma once

// Frames, configurations and requests shared by the IL tests; for the tests that run frild, a
// call through the host's RPC manager.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <orx/il/Diag.h>
#include <orx/il/FramePump.h>
#include <orx/il/IlServer.h>
#include <orx/il/MemoryFrames.h>
#include <orx/il/PcapFiles.h>
#include <orx/msglib/Codec.h>
#include <orx/msglib/Message.h>
#include <orx/msgsets/responder_1.h>
#include <orx/text/Text.h>
#ifdef ORX_FRILD_PATH
#include <orx/framework/Rpc.h>
#include "Programs.h"
#endif

namespace iltest {

// A second on the IL's clock (nanoseconds).
constexpr int64_t kSecond = 1000000000;

// Ethernet II (optionally with one 802.1Q tag) + IPv4 + UDP, `extra` payload bytes of 0xAB.
inline std::vector<uint8_t> UdpFrame(uint32_t srcIp, uint16_t dstPort, int vlan = -1,
                                     size_t extra = 18) {
    std::vector<uint8_t> f = {0x00, 0x10, 0x94, 0x00, 0x00, 0x02,
                              0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    auto put = [&f](uint32_t value, int bytes) {
        while (bytes-- > 0)
            f.push_back(uint8_t(value >> (8 * bytes)));
    };
    if (vlan >= 0)
        put(0x81000000u | uint32_t(vlan), 4);
    put(0x0800, 2);
    put(0x45000000u | uint32_t(28 + extra), 4);  // IPv4, total length
    put(0, 4);
    put(0x40110000, 4);  // TTL 64, UDP, no checksum
    put(srcIp, 4);
    put(0x0A000002, 4);
    put(5000, 2);
    put(dstPort, 2);
    put(uint32_t(8 + extra) << 16, 4);  // UDP length, no checksum
    f.insert(f.end(), extra, 0xAB);
    return f;
}

// Hex text; blanks only help the reader, a mistyped digit fails the test loudly.
inline std::vector<uint8_t> Hex(std::string_view text) {
    std::string digits(text);
    std::erase(digits, ' ');
    std::vector<uint8_t> out;
    std::string error;
    if (!orx::text::HexDecode(digits, out, &error))
        throw std::invalid_argument(std::string(text) + ": " + error);
    return out;
}

inline responder_1_bll::respConfig_s Config(uint32_t handle, std::string filter,
                                            std::vector<responder_1_bll::respProfile_s> profiles) {
    return {handle, std::move(filter), 0, std::move(profiles)};
}

// A response of `payload`, or, with modifiers, of the received frame patched by them.
inline responder_1_bll::respProfile_s Profile(
    uint16_t port, std::vector<uint8_t> payload, uint32_t delayUs = 0,
    std::vector<responder_1_bll::FrameResponseModifier_s> modifiers = {}) {
    return {std::move(payload), port, delayUs, std::move(modifiers)};
}

inline Message Request(uint16_t port, void (*build)(Message*, const std::vector<uint32_t>&, bool),
                       const std::vector<uint32_t>& handles) {
    Message m;
    build(&m, handles, true);
    m.set_destination(port);
    return m;
}

inline Message ConfigRequest(uint16_t port,
                             const std::vector<responder_1_bll::respConfig_s>& configs) {
    Message m;
    responder_1_bll::create_req_ConfigResponder(&m, configs, true);
    m.set_destination(port);
    return m;
}

// Replays `frames` on port 0 of `il`; what ports 0 to `ports` - 1 sent.
inline std::vector<std::vector<orx::il::StoredFrame>> Replay(
    orx::il::IlServer& il, std::vector<orx::il::StoredFrame> frames, size_t ports = 1) {
    orx::il::MemoryFrameSource source(std::move(frames));
    std::vector<orx::il::MemoryFrameSink> sinks(ports);
    orx::il::FramePump pump;
    pump.AddSource(*il.Engine(0), source);
    for (size_t p = 0; p < ports; ++p)
        pump.AddSink(uint16_t(p), sinks[p]);
    pump.RunToEnd();
    std::vector<std::vector<orx::il::StoredFrame>> out;
    for (const auto& sink : sinks)
        out.push_back(sink.Frames());
    return out;
}

inline void WriteCapture(const std::string& path, const std::vector<orx::il::StoredFrame>& frames) {
    orx::il::PcapFileSink sink(path);
    for (const orx::il::StoredFrame& f : frames) {
        const orx::il::TxFrame tx{f.bytes.data(), uint32_t(f.bytes.size()), 0, f.timeNs};
        sink.Transmit(&tx, 1);
    }
    sink.Close();
}

// A software test port of ports 0 and 1, called as a transport calls it: every request and its
// answer encoded and decoded. Requests of the responder set not addressed to a port go to port 0.
class IlTest : public ::testing::Test {
  protected:
    Message Call(Message request) {
        if (request.get_destination() == Message::kNoDestination &&
            request.get_request_name().rfind("responder_1.", 0) == 0)
            request.set_destination(0);
        return Send(std::move(request));
    }
    virtual Message Send(Message request) {
        std::vector<uint8_t> bytes = orx::msglib::encode(request);
        return orx::msglib::decode(il->HandleEncoded(bytes.data(), bytes.size()));
    }
    // The errors the port gives for `configs`, each naming its configuration.
    std::vector<responder_1_bll::errorMsg_s> Configure(
        uint16_t port, const std::vector<responder_1_bll::respConfig_s>& configs) {
        Message r = Call(ConfigRequest(port, configs));
        EXPECT_EQ(r.get_msg_type(), TMT_RESPONSE) << orx::il::diag::FaultText(r);
        std::vector<responder_1_bll::errorMsg_s> errors;
        responder_1_bll::parse_resp_ConfigResponder(&r, &errors);
        return errors;
    }
    void Start(const std::vector<uint32_t>& handles, uint16_t port = 0) {
        ASSERT_EQ(Call(Request(port, responder_1_bll::create_req_Start, handles)).get_msg_type(),
                  TMT_RESPONSE);
    }
    // The integer columns of the rows of one SQL command, which must run.
    std::vector<std::vector<int64_t>> Ints(const std::string& command) {
        Message m;
        responder_1_bll::create_req_DoSQLFaster(&m, {command}, true);
        Message r = Call(m);
        EXPECT_EQ(r.get_msg_type(), TMT_RESPONSE) << orx::il::diag::FaultText(r);
        std::vector<Stats_1_bll::commandResultFaster_s> out;
        Stats_1_bll::parse_resp_DoSQLFaster(&r, &out);
        std::vector<std::vector<int64_t>> rows;
        for (size_t i = 0; i < (out.empty() ? 0 : out[0].rows.size()); ++i)
            rows.push_back(out[0].rows[i].int64Values);
        return rows;
    }

    std::shared_ptr<orx::il::IlServer> il =
        std::make_shared<orx::il::IlServer>(std::vector<uint16_t>{0, 1});
};

#ifdef ORX_FRILD_PATH
using testsupport::Frild;

// One request through the host's RPC manager to the IL behind `transport`, and its answer.
inline Message Call(const std::shared_ptr<orx::framework::IlTransport>& transport, Message request,
                    uint32_t timeoutMs = 5000) {
    orx::framework::Messenger messenger(transport, request.get_destination(),
                                        transport->Describe());
    Message response;
    std::vector<orx::framework::ErrorMsg> errors;
    EXPECT_TRUE(orx::framework::CRpcManager::Instance().SendAndWait(&messenger, request, response,
                                                                    errors, timeoutMs))
        << (errors.empty() ? "" : errors[0].faultString);
    return response;
}
#endif

}  // namespace iltest
