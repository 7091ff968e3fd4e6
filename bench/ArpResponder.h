#pragma once

// The responder the live benchmarks answer with: every ARP request answered with `reply`, a
// fixed payload, on port 0 of an in-process test port.

#include <cstdint>
#include <stdexcept>
#include <vector>

#include <orx/il/IlServer.h>
#include <orx/msglib/Message.h>
#include <orx/msgsets/responder_1.h>

namespace bench {

inline void StartArpResponder(orx::il::IlServer& il, const std::vector<uint8_t>& reply) {
    responder_1_bll::respConfig_s c;
    c.configHandle = 1;
    c.filterExpr = "arp and arp[6:2] = 1";
    responder_1_bll::respProfile_s p;
    p.payload = reply;
    p.portIndex = 0;
    c.responseArray.push_back(p);
    Message m;
    responder_1_bll::create_req_ConfigResponder(&m, {c}, true);
    m.set_destination(0);
    if (il.Handle(m).get_msg_type() != TMT_RESPONSE)
        throw std::runtime_error("the responder was not configured");
    responder_1_bll::create_req_Start(&m, {1}, true);
    m.set_destination(0);
    if (il.Handle(m).get_msg_type() != TMT_RESPONSE)
        throw std::runtime_error("the responder did not start");
}

}  // namespace bench
