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

// Malformed messages from a peer: a tag of the wrong size, then a lone part. Neither is answered,
// and a good request after them is.
TEST(ZmqServerTest, MalformedMessagesAreDroppedAndServingGoesOn) {
    IlServer il({0, 1});
    ZmqIlServer server(il);
    const std::string endpoint =
        server.Bind("ipc://" + ::testing::TempDir() + "zmq-server-" + std::to_string(::getpid()));
    std::atomic<bool> stop{false};
    std::thread serving([&] { server.Serve(stop); });
    zmq::context_t context;
    zmq::socket_t dealer(context, zmq::socket_type::dealer);
    dealer.set(zmq::sockopt::linger, 0);
    dealer.connect(endpoint);
    Message start;
    responder_1_bll::create_req_Start(&start, {}, true);
    start.set_seq_num(7);
    start.set_destination(1);
    std::vector<uint8_t> request = msglib::encode(start);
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
    EXPECT_FALSE(incoming.notification);
    EXPECT_EQ(incoming.tag, 99u);
    EXPECT_EQ(msglib::decode(incoming.bytes).get_seq_num(), 7u);
    stop = true;
    serving.join();
}
