/*
 * Frames the multipart ZeroMQ messages between IL clients and the daemon. A client request is
 * [tag][encoded request][optional wait in ms, 4 bytes little-endian]; on the ROUTER side it
 * arrives with a leading routing-id part, which ReadRequest expects. The daemon answers with
 * SendToPeer as [peer][tag][body], which the client receives as two parts read by ReadIncoming, an
 * empty tag marking a notification. Only the first part of a receive or send is non-blocking; the
 * rest follows it.
 */
#include <orx/transport/ZmqEnvelope.h>

#include <cstring>
#include <exception>

#include <orx/msglib/Codec.h>

namespace orx::transport::envelope {

bool Receive(zmq::socket_t& socket, Parts& parts) {
    parts.clear();
    zmq::message_t part;
    // False with parts left empty when no message is waiting.
    if (!socket.recv(part, zmq::recv_flags::dontwait))
        return false;
    parts.push_back(std::move(part));
    // The parts of one message arrive together: the rest is there already.
    while (parts.back().more()) {
        zmq::message_t next;
        (void)socket.recv(next);
        parts.push_back(std::move(next));
    }
    return true;
}

bool SendRequest(zmq::socket_t& dealer, uint64_t tag, const std::vector<uint8_t>& bytes,
                 std::optional<uint32_t> waitMs) {
    // The tag goes as the raw bytes of the integer, which ReadIncoming copies back the same way.
    // False means nothing at all was sent.
    if (!dealer.send(zmq::const_buffer(&tag, kTagSize),
                     zmq::send_flags::sndmore | zmq::send_flags::dontwait)) {
        return false;
    }
    // Once the first part is queued the others go with it.
    (void)dealer.send(
        zmq::const_buffer(bytes.data(), bytes.size()),
        waitMs ? zmq::send_flags::sndmore | zmq::send_flags::dontwait : zmq::send_flags::dontwait);
    if (waitMs) {
        uint8_t wait[kWaitSize];
        // Little-endian: 1000 ms (0x3E8) becomes E8 03 00 00.
        for (size_t i = 0; i < kWaitSize; ++i)
            wait[i] = static_cast<uint8_t>(*waitMs >> (8 * i));
        (void)dealer.send(zmq::const_buffer(wait, kWaitSize), zmq::send_flags::dontwait);
    }
    return true;
}

bool ReadIncoming(const Parts& parts, Incoming& incoming, std::string& why) {
    // Exactly two parts, the first either empty (a notification) or a whole tag.
    if (parts.size() != 2 || (parts[0].size() != 0 && parts[0].size() != kTagSize)) {
        why = "malformed message (" + std::to_string(parts.size()) + " parts) dropped";
        return false;
    }
    incoming.notification = parts[0].size() == 0;
    incoming.tag = 0;
    if (!incoming.notification)
        std::memcpy(&incoming.tag, parts[0].data(), kTagSize);
    const auto* data = static_cast<const uint8_t*>(parts[1].data());
    incoming.bytes.assign(data, data + parts[1].size());
    return true;
}

bool ReadRequest(const Parts& parts, FramedRequest& request, std::string& why) {
    // Parts are routing id, tag, encoded request, and optionally the wait.
    if ((parts.size() != 3 && parts.size() != 4) || parts[1].size() != kTagSize ||
        (parts.size() == 4 && parts[3].size() != kWaitSize)) {
        why = "malformed request (" + std::to_string(parts.size()) +
              " parts) dropped; expected [tag (8 bytes)][encoded request][wait (4 bytes, "
              "optional)]";
        return false;
    }
    request.waitMs.reset();
    if (parts.size() == 4) {
        const auto* bytes = static_cast<const uint8_t*>(parts[3].data());
        uint32_t wait = 0;
        for (size_t i = 0; i < kWaitSize; ++i)
            wait |= uint32_t{bytes[i]} << (8 * i);
        request.waitMs = wait;
    }
    request.peer = parts[0].to_string();
    // The tag is kept as its raw bytes so it can be echoed back unchanged.
    request.tag = parts[1].to_string();
    // Points into parts[2]: valid only while parts lives.
    request.data = static_cast<const uint8_t*>(parts[2].data());
    request.size = parts[2].size();
    // Reset first so a failed decode leaves no message from an earlier call.
    request.message.reset();
    try {
        request.message = orx::msglib::decode(request.data, request.size);
    } catch (const std::exception&) {
        // Left empty: the IL answers an undecodable request with its own fault.
    }
    return true;
}

void NoticeVanishedPeers(zmq::socket_t& socket) {
    // Probes start after 2 s idle, every 2 s, with the connection dropped after 3 unanswered ones;
    // tcp_maxrt caps retransmission of unacknowledged data at 10000 ms.
    socket.set(zmq::sockopt::tcp_keepalive, 1);
    socket.set(zmq::sockopt::tcp_keepalive_idle, 2);
    socket.set(zmq::sockopt::tcp_keepalive_intvl, 2);
    socket.set(zmq::sockopt::tcp_keepalive_cnt, 3);
    socket.set(zmq::sockopt::tcp_maxrt, 10000);
}

bool SendToPeer(zmq::socket_t& router, const std::string& peer, const std::string& tag,
                const std::vector<uint8_t>& body) {
    // False when the routing part cannot be queued at once; nothing is sent then.
    if (!router.send(zmq::buffer(peer), zmq::send_flags::sndmore | zmq::send_flags::dontwait))
        return false;
    // Once the first part is queued the others go with it.
    (void)router.send(zmq::buffer(tag), zmq::send_flags::sndmore);
    (void)router.send(zmq::const_buffer(body.data(), body.size()));
    return true;
}

}  // namespace orx::transport::envelope
