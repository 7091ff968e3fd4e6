// frild end to end: a capture replay writing each port's output capture, a daemon that dies,
// never answers or is restarted, CURVE keys and allow-lists, and its command line errors; its
// ZeroMQ server run in process, which drops malformed messages and goes on serving.

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include <orx/transport/CurveKeys.h>
#include <orx/transport/ZmqEnvelope.h>
#include <orx/transport/ZmqIlServer.h>
#include <orx/transport/ZmqIlTransport.h>
#include "IlTestSupport.h"

using namespace orx::il;
using namespace iltest;
using namespace responder_1_bll;
using namespace testsupport;
using orx::framework::CRpcManager;
using orx::framework::ErrorMsg;
using orx::transport::ZmqIlTransport;
namespace envelope = orx::transport::envelope;

namespace {

// Sends `request` without waiting for it; its fault comes from the next Faults().
void SendOnly(const std::shared_ptr<ZmqIlTransport>& transport, Message request,
              uint32_t timeoutMs = 0) {
    orx::framework::Messenger messenger(transport, request.get_destination(),
                                        transport->Describe());
    ASSERT_EQ(CRpcManager::Instance().SendAsyncMessage(&messenger, request, nullptr, nullptr,
                                                       timeoutMs, false),
              0);
}

// The faults of one Wait, which must end within `limit`.
std::vector<ErrorMsg> Faults(std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<ErrorMsg> faults;
    EXPECT_FALSE(CRpcManager::Instance().Wait(faults));
    EXPECT_LT(std::chrono::steady_clock::now() - start, limit);
    return faults;
}

Message Show() {
    Message show;
    diag::CreateShowRequest(&show);
    return show;
}

Message Diag(void (*build)(Message*)) {
    Message m;
    build(&m);
    return m;
}

// The notifications frild sends one host, as they arrive.
class Notifications {
  public:
    explicit Notifications(ZmqIlTransport& transport) {
        transport.SetNotificationCallback([this](std::vector<uint8_t> bytes) {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(orx::msglib::decode(bytes));
            m_arrived.notify_all();
        });
    }
    // The next one; a test that waits for it in vain fails after 30 s.
    Message Next() {
        std::unique_lock lock(m_mutex);
        if (!m_arrived.wait_for(lock, 30s, [this] { return !m_queue.empty(); })) {
            ADD_FAILURE() << "no notification";
            return Message();
        }
        Message m = std::move(m_queue.front());
        m_queue.pop_front();
        return m;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<Message> m_queue;
};

// Starts frild's replay for the host of `transport`: answered at once.
void StartReplay(const std::shared_ptr<ZmqIlTransport>& transport, uint32_t* seq = nullptr) {
    const Message answer = Call(transport, Diag(diag::CreateReplayRequest));
    EXPECT_EQ(diag::ParseReplayResponse(answer), std::nullopt) << diag::FaultText(answer);
    if (seq)
        *seq = answer.get_seq_num();
}

// The end of the replay that the request numbered `seq` started, told to its host.
ReplayEndView EndOf(Notifications& notes, uint32_t seq) {
    const Message end = notes.Next();
    EXPECT_EQ(end.get_seq_num(), seq);
    return diag::ParseReplayEnded(end);
}

TEST(FrildReplay, WritesEachPortsTransmissionsWithTheirDelays) {
    TestDir dir;
    const std::string in = dir / "in.pcap", out0 = dir / "out0.pcap", out1 = dir / "out1.pcap";
    WriteCapture(in, {{UdpFrame(0x0A000001, 53), 1'000'000'000},
                      {UdpFrame(0x0A000002, 53, 100), 1'000'500'000},
                      {UdpFrame(0x0A000001, 99), 2'000'000'000}});
    Frild frild({"--bind", Frild::kAnyLoopbackPort, "--ports", "2", "--pcap-in", "0=" + in,
                 "--pcap-out", "0=" + out0, "--pcap-out", "1=" + out1},
                dir / "frild.log");
    auto transport = std::make_shared<ZmqIlTransport>(frild.Endpoint());

    // Handle 1 answers port 0's frames from 10.0.0.1 with a payload on port 1 after 250 us;
    // handle 2 patches the source MAC of every VLAN 100 frame and sends it back on port 0.
    const std::vector<uint8_t> payload(64, 0x5A);
    const respProfile_s patch = Profile(0, {}, 0, {{SET_VALUE, 6, {0xFF, 0x0F}, {0x12, 0x34}}});
    const Message configured = Call(
        transport, ConfigRequest(0, {Config(1, "src host 10.0.0.1", {Profile(1, payload, 250)}),
                                     Config(2, "vlan 100", {patch})}));
    ASSERT_EQ(configured.get_msg_type(), TMT_RESPONSE);
    ASSERT_EQ(Call(transport, Request(0, create_req_Start, {1, 2})).get_msg_type(), TMT_RESPONSE);
    using Sent = std::vector<std::pair<std::vector<uint8_t>, int64_t>>;
    auto sent = [](const std::string& path) {
        Sent out;
        for (const StoredFrame& f : ReadPcapFile(path))
            out.emplace_back(f.bytes, f.timeNs);
        return out;
    };
    std::vector<uint8_t> patched = UdpFrame(0x0A000002, 53, 100);
    patched[6] = 0x12, patched[7] = 0x04;
    // A second replay writes the outputs alike, and the counters go on. The request is answered
    // as the replay starts; its end (each port's frames read and written) is told to the host.
    Notifications notes(*transport);
    uint32_t seq = 0;
    for (int run = 0; run < 2; ++run) {
        StartReplay(transport, &seq);
        EXPECT_EQ(EndOf(notes, seq), (ReplayEndView{{{0, 3, 1}, {1, 0, 2}}, "", false}));
        EXPECT_EQ(sent(out1), (Sent{{payload, 1'000'250'000}, {payload, 2'000'250'000}}));
        EXPECT_EQ(sent(out0), (Sent{{patched, 1'000'500'000}}));
    }
    // The capture is read afresh at every replay.
    WriteCapture(in, {{UdpFrame(0x0A000001, 53), 1'000'000'000}});
    StartReplay(transport, &seq);
    EXPECT_EQ(EndOf(notes, seq), (ReplayEndView{{{0, 1, 0}, {1, 0, 1}}, "", false}));
    const auto held = diag::ParseShowResponse(Call(transport, Show()));
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(std::tuple(held[0].matched, held[1].transmitted), std::tuple(5u, 2u));
    // On a replay each answer takes its profile's delay, exactly.
    EXPECT_EQ(held[0].responses, (ResponseCountsView{{5, 250'000, 250'000, 250'000}}));
    EXPECT_EQ(held[1].responses, (ResponseCountsView{{2, 0, 0, 0}}));
    // What a host asks at every interval: the same counters, without filters and profiles.
    Message counters;
    diag::CreateShowRequest(&counters, Message::kNoDestination, true);
    const auto told = diag::ParseShowResponse(Call(transport, counters));
    ASSERT_EQ(told.size(), 2u);
    for (size_t i = 0; i < told.size(); ++i) {
        ResponderView expected = held[i];
        expected.filter.clear();
        expected.vifHandle = 0;
        expected.profiles.clear();
        EXPECT_EQ(told[i], expected);
    }
    EXPECT_EQ(frild.Kill(SIGTERM), 0) << frild.Log();
}

// One replay runs at a time, and it is the host's that started it: another host's replay and
// stop are refused; its host stops it by asking or by releasing its ports (as when its session
// ends), another host by taking its port over, and the outputs are then flushed with what was
// replayed.
TEST(FrildReplay, AReplayUnderWayIsItsHostsToStop) {
    TestDir dir;
    const std::string in = dir / "in.pcap", out = dir / "out.pcap";
    constexpr uint64_t kFrames = 100'000;
    WriteCapture(in, std::vector<StoredFrame>(kFrames, {UdpFrame(0x0A000001, 53), 1'000'000'000}));
    Frild frild({"--bind", Frild::kAnyLoopbackPort, "--ports", "2", "--pcap-in", "0=" + in,
                 "--pcap-out", "0=" + out, "--log", "frild=info"},
                dir / "frild.log");
    auto host = std::make_shared<ZmqIlTransport>(frild.Endpoint());
    auto other = std::make_shared<ZmqIlTransport>(frild.Endpoint());
    Notifications notes(*host);
    // Responders whose filters run on every frame and take none: a replay of seconds, so that
    // it is still under way when the requests below arrive.
    std::string busy = "ether[12] > 0xf0";
    for (int at = 13; at < 42; ++at)
        busy += " or ether[" + std::to_string(at) + "] > 0xf0";
    std::vector<responder_1_bll::respConfig_s> configs;
    std::vector<uint32_t> handles;
    for (uint32_t h = 1; h <= 300; ++h) {
        configs.push_back(Config(h, busy, {}));
        handles.push_back(h);
    }
    configs.push_back(Config(301, "udp", {Profile(0, {}, 0)}));
    handles.push_back(301);
    ASSERT_EQ(Call(host, ConfigRequest(0, configs)).get_msg_type(), TMT_RESPONSE);
    ASSERT_EQ(Call(host, Request(0, create_req_Start, handles)).get_msg_type(), TMT_RESPONSE);

    uint32_t seq = 0;
    StartReplay(host, &seq);
    EXPECT_TRUE(diag::FaultText(Call(other, Diag(diag::CreateReplayRequest)))
                    .starts_with("ildiag.Replay: a replay is under way (started by a host at "));
    EXPECT_TRUE(diag::FaultText(Call(other, Diag(diag::CreateStopReplayRequest)))
                    .starts_with("ildiag.StopReplay: the replay under way is a host at "));
    EXPECT_TRUE(diag::ParseStopReplayResponse(Call(host, Diag(diag::CreateStopReplayRequest))));
    const ReplayEndView stopped = EndOf(notes, seq);
    ASSERT_EQ(stopped.ports.size(), 1u);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_EQ(stopped.error, "");
    EXPECT_LT(stopped.ports[0].framesRead, kFrames);
    EXPECT_EQ(stopped.ports[0].framesWritten, stopped.ports[0].framesRead);
    EXPECT_EQ(ReadPcapFile(out).size(), stopped.ports[0].framesWritten);

    StartReplay(host, &seq);
    Message release;
    diag::CreateReleaseRequest(&release, false);
    ASSERT_EQ(Call(host, release).get_msg_type(), TMT_RESPONSE);
    const ReplayEndView released = EndOf(notes, seq);
    EXPECT_TRUE(released.stopped);
    EXPECT_LT(released.ports.at(0).framesRead, kFrames);
    EXPECT_FALSE(diag::ParseStopReplayResponse(Call(host, Diag(diag::CreateStopReplayRequest))));

    // A host whose port another takes over gets nothing but failures from then on: its replay
    // stops too.
    ASSERT_EQ(Call(host, ConfigRequest(0, configs)).get_msg_type(), TMT_RESPONSE);
    ASSERT_EQ(Call(host, Request(0, create_req_Start, handles)).get_msg_type(), TMT_RESPONSE);
    StartReplay(host, &seq);
    Message takeOver;
    diag::CreateHelloRequest(&takeOver, {"other", {0}, true});
    ASSERT_EQ(Call(other, takeOver).get_msg_type(), TMT_RESPONSE);
    const ReplayEndView taken = EndOf(notes, seq);
    EXPECT_TRUE(taken.stopped);
    EXPECT_LT(taken.ports.at(0).framesRead, kFrames);

    // The other host's turn; the busy responders went with their host's ports, and no frame
    // is matched now.
    Notifications otherNotes(*other);
    StartReplay(other, &seq);
    EXPECT_EQ(EndOf(otherNotes, seq), (ReplayEndView{{{0, kFrames, 0, kFrames}}, "", false}));
    EXPECT_NE(frild.Log().find("replay stopped: a host at "), std::string::npos) << frild.Log();
    EXPECT_EQ(frild.Kill(SIGTERM), 0) << frild.Log();
}

// The end of a replay as it travels; a daemon of an earlier version answered the request only at
// the end, with the ports, and that answer is the end (a host never waits for a notification
// such a daemon does not send).
TEST(FrildReplay, TheEndTravelsWithItsRequestsNumberAndAnEarlierDaemonsAnswerIsTheEnd) {
    auto travel = [](const Message& m) { return orx::msglib::decode(orx::msglib::encode(m)); };
    const ReplayEndView end{{{0, 5, 4, 3}, {1, 0, 2}}, "cannot write capture out.pcap", true};
    Message m;
    diag::CreateReplayEnded(&m, 7, end);
    const Message told = travel(m);
    EXPECT_EQ(told.get_seq_num(), 7u);
    EXPECT_EQ(diag::ParseReplayEnded(told), end);
    m.set_msg_type(TMT_RESPONSE);
    m.set_request_name(diag::kReplay);
    EXPECT_EQ(diag::ParseReplayResponse(travel(m)).value().ports, end.ports);
    diag::CreateReplayResponse(&m);
    EXPECT_EQ(diag::ParseReplayResponse(travel(m)), std::nullopt);
    diag::CreateStopReplayResponse(&m, true);
    EXPECT_THROW(diag::ParseReplayEnded(travel(m)), diag::DiagError);
}

// A killed daemon's outstanding requests become fault records within the RPC manager's timeout,
// naming the lost connection. Restarted on the same endpoint, the transport reconnects by itself
// and the new daemon never acts on the requests the host gave up on.
TEST(FrildReconnect, KilledDaemonGivesFaultRecordsAndTheRestartedOneServesTheNextCall) {
    CRpcManager::Instance().SetDefaultTimeout(300ms);  // each test runs in a process of its own
    TestDir dir;
    auto frild = std::make_unique<Frild>(
        std::vector<std::string>{"--bind", Frild::kAnyLoopbackPort, "--ports", "1"},
        dir / "frild-1.log");
    const std::string endpoint = frild->Endpoint();
    auto transport = std::make_shared<ZmqIlTransport>(endpoint);
    ASSERT_EQ(Call(transport, ConfigRequest(0, {Config(1, "arp", {})})).get_msg_type(),
              TMT_RESPONSE);
    EXPECT_EQ(transport->Problem(), "");
    frild->Kill(SIGKILL);
    const std::string lost = "the connection to " + endpoint + " was lost; reconnecting";
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (transport->Problem() != lost && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(transport->Problem(), lost);

    for (int i = 0; i < 3; ++i)
        SendOnly(transport, ConfigRequest(0, {Config(2 + i, "udp", {})}));
    std::vector<ErrorMsg> faults = Faults(3s);
    ASSERT_EQ(faults.size(), 3u);
    const std::string timedOut =
        "No response to responder_1.ConfigResponder within 300 ms (" + lost + ")";
    for (const ErrorMsg& f : faults) {
        EXPECT_EQ(std::tuple(f.faultCode, f.msgrString, f.faultString),
                  std::tuple(orx::framework::RPC_FAULT_TIMEOUT, endpoint, timedOut));
    }

    frild = std::make_unique<Frild>(std::vector<std::string>{"--bind", endpoint, "--ports", "1"},
                                    dir / "frild-2.log");
    ASSERT_EQ(Call(transport, ConfigRequest(0, {Config(9, "tcp", {})})).get_msg_type(),
              TMT_RESPONSE);
    const std::vector<ResponderView> held = diag::ParseShowResponse(Call(transport, Show()));
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].handle, 9u);
    EXPECT_EQ(transport->Problem(), "");
    // Without captures it refuses a replay with a reason.
    Message replay;
    diag::CreateReplayRequest(&replay);
    EXPECT_NE(diag::FaultText(Call(transport, replay)).find("without --pcap-in"),
              std::string::npos);
    EXPECT_EQ(frild->Kill(SIGTERM), 0) << frild->Log();

    const auto destroy = std::chrono::steady_clock::now();
    transport.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - destroy, 3s);
}

// A transport to `endpoint`, with CURVE when `serverKey` is not empty.
std::shared_ptr<ZmqIlTransport> To(const std::string& endpoint, const std::string& serverKey = "") {
    ZmqIlTransport::Options options;
    options.serverKey = serverKey;
    return std::make_shared<ZmqIlTransport>(endpoint, options);
}

// CURVE: key files made by `frild keygen` in a directory of the test's own.
class FrildCurve : public ::testing::Test {
  protected:
    // Runs `frild keygen DIR --name NAME` (DIR under the test's directory); gives its output.
    std::string Keygen(const std::string& keys, const std::string& name) {
        const std::string command = kFrild + (" keygen " + (dir / keys)) + " --name " + name;
        std::string out;
        EXPECT_EQ(RunCommand(command, &out), 0) << out;
        return out;
    }
    std::string PublicKey(const std::string& file) {
        return orx::transport::ReadPublicKeyFile(dir / file);
    }

    TestDir dir;
};

// `frild keygen` writes a pair whose secret only its owner reads and never overwrites a key; bad
// options and key files get a clear text and a non-zero status (64 for usage, 1 otherwise).
TEST_F(FrildCurve, CommandLineAndKeyFileErrorsAreClearTextAndNonZero) {
    const std::string out = Keygen("keys", "frild");
    const std::string key = PublicKey("keys/frild.key"), secret = dir / "keys/frild.key_secret";
    EXPECT_EQ(orx::transport::ReadSecretKeyFile(secret).publicKey, key);
    EXPECT_NE(out.find(key), std::string::npos) << out;
    EXPECT_EQ(std::filesystem::status(secret).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    for (const char* sub : {"half", "empty"})
        std::filesystem::create_directories(dir / sub);
    dir.Write("half/frild.key_secret", "kept");
    const std::string bind = "--bind tcp://127.0.0.1:1 --ports ",
                      keyed = bind + "1 --curve-secret ";
    const struct {
        std::string args;
        int status;
        std::string text;
    } cases[] = {
        {"keygen " + (dir / "keys") + " --name frild", 1, "frild.key: exists already"},
        {"keygen " + (dir / "half") + " --name frild", 1, "frild.key_secret: exists already"},
        {"keygen", 64, "DIR is required"},
        {"keygen " + (dir / "keys") + " --name a/b", 1, "\"a/b\" is not a key name"},
        {"--ports 2", 64, "--bind is required"},
        {bind + "0", 64, "--ports"},
        {bind + "2 --pcap-in zero=x.pcap", 64, "is not a number"},
        {bind + "2 --pcap-in 0=a --pcap-in 0=b", 64, "given twice"},
        {bind + "2 --iface 0=lo --pcap-in 0=a", 64, "cannot be combined"},
        {"--bind tcp://0.0.0.0:1 --ports 1", 64,
         "tcp://0.0.0.0:1 needs CURVE keys (any local user, or anyone who reaches it, could "
         "drive the ports otherwise): make them with `frild keygen DIR`"},
        {"--bind tcp://127.0.0.1:1 --ports 1", 64, "or pass --insecure to serve without keys"},
        {"--bind tcp://*:1 --ports 1", 64, "or pass --insecure to serve without keys"},
        {bind + "1 --insecure --ipc-group root", 64, "--ipc-group needs an ipc:// endpoint"},
        {bind + "1 --insecure --max-message 0", 64, "--max-message"},
        {bind + "1 --curve-allow /tmp", 64, "--curve-allow needs --curve-secret"},
        {bind + "1 --insecure --curve-secret x", 64,
         "--insecure and --curve-secret exclude each other"},
        {keyed + dir.Write("empty.key_secret", "\n"), 1, "empty: a key file holds"},
        {keyed + (dir / "keys/frild.key"), 1, "is a public key file; its secret key is " + secret},
        {keyed + secret + " --curve-allow " + (dir / "empty"), 1,
         (dir / "empty") + ": holds no NAME.key file"},
        {keyed + secret + " --curve-allow " + (dir / "nodir"), 1,
         (dir / "nodir") + ": no such directory of client keys"},
    };
    for (const auto& c : cases) {
        std::string text;
        EXPECT_EQ(RunCommand("timeout 10 " + std::string(kFrild) + " " + c.args, &text), c.status)
            << c.args << ": " << text;
        EXPECT_NE(text.find(c.text), std::string::npos) << c.args << ": " << text;
    }
    EXPECT_EQ(ReadAll(dir / "half/frild.key_secret"), "kept");
    EXPECT_FALSE(std::filesystem::exists(dir / "half/frild.key"));
    EXPECT_THROW(To("tcp://127.0.0.1:1", key.substr(0, 39)), std::runtime_error);
}

// A request to `endpoint` with `serverKey` fails within the timeout naming the daemon and one of
// `reasons`: which one the socket's events give depends on how far the handshake got.
void ExpectRefused(const std::string& endpoint, const std::string& serverKey,
                   std::initializer_list<const char*> reasons) {
    const auto transport = To(endpoint, serverKey);
    SendOnly(transport, Show(), 500);
    const std::vector<ErrorMsg> faults = Faults(2s);
    ASSERT_EQ(faults.size(), 1u);
    const std::string& fault = faults[0].faultString;
    EXPECT_NE(fault.find("No response to"), std::string::npos) << fault;
    EXPECT_NE(fault.find("frild at " + endpoint), std::string::npos) << fault;
    EXPECT_TRUE(std::any_of(reasons.begin(), reasons.end(), [&](const char* r) {
        return fault.find(r) != std::string::npos;
    })) << fault;
}

// A daemon with keys on an address other machines reach serves a host with its public key; a
// wrong key, no key, or a key for a daemon without CURVE fail within the timeout, saying so.
// With --insecure it serves such an address without keys.
TEST_F(FrildCurve, OnlyAHostWithTheDaemonsPublicKeyIsServed) {
    Keygen("keys", "frild");
    Keygen("other", "frild");
    Frild frild({"--bind", "tcp://0.0.0.0:0", "--ports", "1", "--curve-secret",
                 dir / "keys/frild.key_secret"},
                dir / "curve.log");
    EXPECT_NE(frild.Log().find("(CURVE, any client key)"), std::string::npos) << frild.Log();
    const std::string endpoint = frild.LoopbackEndpoint();
    const std::string key = PublicKey("keys/frild.key");
    auto serves = [](const std::shared_ptr<ZmqIlTransport>& transport) {
        return Call(transport, Show()).get_msg_type() == TMT_RESPONSE;
    };
    EXPECT_TRUE(serves(To(endpoint, key)));
    const char* kHandshake =
        "closed the connection during the CURVE handshake: is the module's "
        "serverKey frild's public key?";
    const char* kBeforeHandshake = "closed the connection before the handshake completed";
    ExpectRefused(endpoint, PublicKey("other/frild.key"), {kHandshake, kBeforeHandshake});
    ExpectRefused(endpoint, "",
                  {"requires CURVE: the module's \"il\" needs its serverKey", kBeforeHandshake});

    Frild plain({"--bind", "tcp://0.0.0.0:0", "--ports", "1", "--insecure"}, dir / "plain.log");
    EXPECT_NE(plain.Log().find("(insecure: no CURVE)"), std::string::npos) << plain.Log();
    EXPECT_TRUE(serves(To(plain.LoopbackEndpoint())));
    ExpectRefused(plain.LoopbackEndpoint(), key,
                  {"does not use CURVE, but the module's \"il\" has a serverKey", kHandshake,
                   kBeforeHandshake});
    EXPECT_EQ(frild.Kill(SIGTERM), 0) << frild.Log();
    EXPECT_EQ(plain.Kill(SIGTERM), 0) << plain.Log();
}

// A tag of the wrong size, then a lone part: neither is answered, a good request after them is.
TEST(ZmqServerTest, MalformedMessagesAreDroppedAndServingGoesOn) {
    IlServer il({0, 1});
    orx::transport::ZmqIlServer server(il);
    const std::string endpoint =
        server.Bind("ipc://" + ::testing::TempDir() + "zmq-server-" + std::to_string(::getpid()));
    std::atomic<bool> stop{false};
    std::thread serving([&] { server.Serve(stop); });
    zmq::context_t context;
    zmq::socket_t dealer(context, zmq::socket_type::dealer);
    dealer.set(zmq::sockopt::linger, 0);
    dealer.connect(endpoint);
    Message start = Request(1, create_req_Start, {});
    start.set_seq_num(7);
    std::vector<uint8_t> request = orx::msglib::encode(start);
    (void)dealer.send(zmq::str_buffer("short"), zmq::send_flags::sndmore);
    (void)dealer.send(zmq::buffer(request));
    (void)dealer.send(zmq::buffer(request));
    EXPECT_TRUE(envelope::SendRequest(dealer, 99, request) ||
                (std::this_thread::sleep_for(std::chrono::milliseconds(200)),
                 envelope::SendRequest(dealer, 99, request)));
    zmq::pollitem_t item{dealer.handle(), 0, ZMQ_POLLIN, 0};
    EXPECT_EQ(zmq::poll(&item, 1, std::chrono::seconds(10)), 1);
    envelope::Parts parts;
    envelope::Incoming incoming;
    std::string why;
    EXPECT_TRUE(envelope::Receive(dealer, parts) && envelope::ReadIncoming(parts, incoming, why))
        << why;
    EXPECT_EQ(std::tuple(incoming.notification, incoming.tag,
                         orx::msglib::decode(incoming.bytes).get_seq_num()),
              std::tuple(false, 99u, 7u));
    stop = true;
    serving.join();
}

// A host that has given up on a request never has it carried out later: the daemon, held by
// another host's SQL, finds the configuration past the time its host waits and answers it with
// a fault instead.
TEST(ZmqServerTest, ARequestWhoseHostStoppedWaitingIsNotCarriedOut) {
    IlServer il({0, 1});
    orx::transport::ZmqIlServer server(il);
    const std::string endpoint =
        server.Bind("ipc://" + ::testing::TempDir() + "zmq-late-" + std::to_string(::getpid()));
    std::atomic<bool> stop{false};
    std::thread serving([&] { server.Serve(stop); });
    auto busy = std::make_shared<ZmqIlTransport>(endpoint);
    auto late = std::make_shared<ZmqIlTransport>(endpoint);
    EXPECT_TRUE(diag::ParseShowResponse(Call(late, Show())).empty());

    Message endless;
    create_req_DoSQLFaster(
        &endless,
        {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c"},
        true);
    endless.set_destination(0);
    SendOnly(busy, endless, 10000);
    std::this_thread::sleep_for(300ms);  // the daemon is inside the SQL
    SendOnly(late, ConfigRequest(1, {Config(7, "udp", {})}), 500);
    const std::vector<ErrorMsg> faults = Faults(10s);
    ASSERT_EQ(faults.size(), 2u);
    std::vector<std::string> texts;
    for (const ErrorMsg& f : faults)
        texts.push_back(f.faultString);
    std::sort(texts.begin(), texts.end());
    EXPECT_TRUE(texts[0].starts_with("No response to responder_1.ConfigResponder within 500 ms"))
        << texts[0];
    EXPECT_NE(texts[1].find("is stopped: it ran past the IL's bound"), std::string::npos)
        << texts[1];

    // The daemon answers again; the configuration was never made.
    EXPECT_TRUE(diag::ParseShowResponse(Call(late, Show())).empty());
    EXPECT_EQ(Call(late, ConfigRequest(1, {Config(8, "udp", {})})).get_msg_type(), TMT_RESPONSE);
    const auto held = diag::ParseShowResponse(Call(late, Show()));
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].handle, 8u);
    stop = true;
    serving.join();
}

}  // namespace
