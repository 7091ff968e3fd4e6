#pragma once

// A scripted test port for the plug-in's tests: records every request it receives and answers
// as the test tells it to.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <orx/framework/Rpc.h>
#include <orx/msglib/Codec.h>
#include <orx/msglib/Message.h>
#include <orx/msgsets/responder_1.h>

namespace plugintest {

struct Request {
    std::string name;
    uint32_t destination;
    std::vector<uint32_t> handles;                       // the requests other than ConfigResponder
    std::vector<responder_1_bll::respConfig_s> configs;  // ConfigResponder
};

// How the scripted IL answers: as asked, with a failed response, with a response of another
// type, never; or the send fails.
enum class Answer { Ok, Failed, WrongType, Never, Unsent };

class ScriptedIl : public orx::framework::IlTransport {
  public:
    bool Send(std::vector<uint8_t> bytes, ResponseCallback done) override {
        if (answer == Answer::Unsent || requests.size() >= refuseAfter)
            return false;
        Message request = orx::msglib::decode(bytes);
        Request& r = requests.emplace_back(
            Request{request.get_request_name(), request.get_destination(), {}, {}});
        const bool configure = r.name == "responder_1.ConfigResponder";
        if (configure)
            responder_1_bll::parse_req_ConfigResponder(&request, &r.configs);
        else  // the other requests carry their handles alike
            responder_1_bll::parse_req_RemoveResponder(&request, &r.handles);
        if (answer == Answer::Never)
            return true;
        const bool fail = answer == Answer::Failed || (r.name == "responder_1.RemoveResponder" &&
                                                       failRemovalOn.count(r.destination));
        std::vector<responder_1_bll::errorMsg_s> errors;
        for (const auto& c : r.configs) {
            if (auto it = refuse.find(c.configHandle); it != refuse.end())
                errors.push_back({c.configHandle, it->second});
            else if (answer == Answer::Ok)
                held[r.destination].insert(c.configHandle);
        }
        if (configure && refuse.count(0))
            errors.push_back({424242, refuse.at(0)});  // a handle the host never made
        if (!fail && answer == Answer::Ok && r.name == "responder_1.RemoveResponder") {
            for (uint32_t h : r.handles)
                held[r.destination].erase(h);
        }
        Message response;
        if (configure)
            responder_1_bll::create_resp_ConfigResponder(&response, errors, true);
        else
            responder_1_bll::create_resp_RemoveResponder(&response);
        response.set_seq_num(request.get_seq_num());
        if (fail) {
            response.set_msg_type(TMT_FAILED_RESPONSE);
            response.add_member(TMG_MEMBERS, "faultCode", int32_t{3});
            response.add_member(TMG_MEMBERS, "faultString", std::string("refused by the script"));
        }
        if (answer == Answer::WrongType)
            response.set_msg_type(TMT_REQUEST);
        done(orx::msglib::encode(response));
        return true;
    }
    void SetNotificationCallback(NotificationCallback) override {}
    std::string Describe() const override { return "scripted"; }

    std::vector<Request> requests;
    std::map<uint32_t, std::string> refuse;  // configurations refused, with the text (0: unknown)
    Answer answer = Answer::Ok;
    size_t refuseAfter = SIZE_MAX;     // sends fail once this many requests were taken
    std::set<uint32_t> failRemovalOn;  // ports whose removals get a failed response
    // What each port holds: handles configured and not removed since.
    std::map<uint32_t, std::set<uint32_t>> held;
};

}  // namespace plugintest
