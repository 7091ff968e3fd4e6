#pragma once

// Sits in front of a test port's transport and records what crosses it: the name of each
// request sent, and how many notifications came back. Removals for the ports in
// refuseRemovalOn are answered with a failed response, as an IL that refuses them would.

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <orx/framework/Rpc.h>
#include <orx/msglib/Codec.h>

namespace testsupport {

class RecordingTransport : public orx::framework::IlTransport {
  public:
    explicit RecordingTransport(std::shared_ptr<IlTransport> inner) : m_inner(std::move(inner)) {}

    bool Send(std::vector<uint8_t> request, ResponseCallback done) override {
        const Message decoded = orx::msglib::decode(request);
        {
            std::lock_guard lock(m_mutex);
            m_names.push_back(decoded.get_request_name());
        }
        ++sent;
        if (decoded.get_request_name() == "responder_1.RemoveResponder" &&
            refuseRemovalOn.count(decoded.get_destination())) {
            Message response;
            response.set_request_name(decoded.get_request_name());
            response.set_seq_num(decoded.get_seq_num());
            response.set_msg_type(TMT_FAILED_RESPONSE);
            response.add_member(TMG_MEMBERS, "faultCode", int32_t{3});
            response.add_member(TMG_MEMBERS, "faultString", std::string("refused"));
            done(orx::msglib::encode(response));
            return true;
        }
        return m_inner->Send(std::move(request), std::move(done));
    }
    void SetNotificationCallback(NotificationCallback callback) override {
        m_inner->SetNotificationCallback([this, callback](std::vector<uint8_t> bytes) {
            ++notifications;
            if (callback)
                callback(std::move(bytes));
        });
    }
    std::string Describe() const override { return m_inner->Describe(); }

    std::vector<std::string> Names() const {
        std::lock_guard lock(m_mutex);
        return m_names;
    }

    std::atomic<int> sent{0};
    std::atomic<int> notifications{0};
    std::set<uint32_t> refuseRemovalOn;  // set on the thread that sends

  private:
    std::shared_ptr<IlTransport> m_inner;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_names;
};

}  // namespace testsupport
