// The daemon's ZeroMQ server run in process: malformed messages are dropped and serving goes on.
// (Answers, diverted and later ones, are the frild tests' road.)

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <orx/il/IlServer.h>
#include <orx/msglib/Codec.h>
#include <orx/transport/ZmqEnvelope.h>
#include <orx/transport/ZmqIlServer.h>
#include "responder_1.h"

using namespace orx::il;
using namespace orx::transport;

namespace {

// An IL served on an ipc endpoint by a server on a thread of its own.
class Served {
  public:
    Served() : il({0, 1}), server(il) {
        endpoint = server.Bind("ipc://" + ::testing::TempDir() + "zmq-server-" +
                               std::to_string(::getpid()) + "-" + std::to_string(++s_count));
        thread = std::thread([this] { server.Serve(stop); });
    }
    ~Served() {
        stop = true;
        thread.join();
    }

    IlServer il;
    ZmqIlServer server;
    std::string endpoint;
    std::atomic<bool> stop{false};
    std::thread thread;

  private:
    static inline int s_count = 0;
};

Message StartRequest(uint32_t seq) {
    Message m;
    responder_1_bll::create_req_Start(&m, {}, true);
    m.set_seq_num(seq);
    m.set_destination(1);
    return m;
}

}  // namespace

TEST(ZmqServerTest, MalformedMessagesAreDroppedAndServingGoesOn) {
    Served served;
    zmq::context_t context;
    zmq::socket_t dealer(context, zmq::socket_type::dealer);
    dealer.set(zmq::sockopt::linger, 0);
    dealer.connect(served.endpoint);
    // A tag of the wrong size, then a lone part: neither is answered.
    std::vector<uint8_t> request = msglib::encode(StartRequest(7));
    (void)dealer.send(zmq::str_buffer("short"), zmq::send_flags::sndmore);
    (void)dealer.send(zmq::buffer(request));
    (void)dealer.send(zmq::buffer(request));
    // A good one after them is.
    ASSERT_TRUE(envelope::SendRequest(dealer, 99, request) ||
                (std::this_thread::sleep_for(std::chrono::milliseconds(200)),
                 envelope::SendRequest(dealer, 99, request)));
    zmq::pollitem_t item{dealer.handle(), 0, ZMQ_POLLIN, 0};
    ASSERT_EQ(zmq::poll(&item, 1, std::chrono::seconds(10)), 1);
    envelope::Parts parts;
    ASSERT_TRUE(envelope::Receive(dealer, parts));
    envelope::Incoming incoming;
    std::string why;
    ASSERT_TRUE(envelope::ReadIncoming(parts, incoming, why)) << why;
    EXPECT_FALSE(incoming.notification);
    EXPECT_EQ(incoming.tag, 99u);
    EXPECT_EQ(msglib::decode(incoming.bytes).get_seq_num(), 7u);
}
