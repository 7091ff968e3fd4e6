#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <orx/framework/Rpc.h>
#include <orx/msglib/Codec.h>
#include <orx/msglib/Message.h>

using namespace orx::framework;
using namespace std::chrono_literals;

namespace {

// An IL stand-in on its own thread. It answers by the request's name: "Fail" with a failed
// response (faultCode/faultString), "Silent" never, "Garbage" with bytes that do not decode,
// anything else with a response carrying "value" + 1. While held, it answers nothing.
class LoopbackTransport : public IlTransport {
  public:
    ~LoopbackTransport() override {
        m_stop = true;
        m_thread.join();
    }
    bool Send(std::vector<uint8_t> request, ResponseCallback done) override {
        std::lock_guard lock(m_mutex);
        if (!refuse)
            m_queue.emplace_back(std::move(request), std::move(done));
        return !refuse;
    }
    void SetNotificationCallback(NotificationCallback) override {}
    std::string Describe() const override { return "loopback"; }

    std::atomic<bool> hold{false}, refuse{false};
    std::atomic<int> answered{0};

  private:
    void Run() {
        while (!m_stop) {
            std::unique_lock lock(m_mutex);
            if (hold || m_queue.empty()) {
                lock.unlock();
                std::this_thread::sleep_for(1ms);
                continue;
            }
            auto [bytes, done] = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            Answer(orx::msglib::decode(bytes), done);
        }
    }
    void Answer(const Message& request, const ResponseCallback& done) {
        const std::string& name = request.get_request_name();
        if (name == "Silent")
            return;
        ++answered;
        if (name == "Garbage")
            return done({0x54, 0x4d, 0x53, 0x47, 0xff});
        Message response;
        response.set_request_name(name);
        response.set_seq_num(request.get_seq_num());
        response.set_msg_type(name == "Fail" ? TMT_FAILED_RESPONSE : TMT_RESPONSE);
        if (name == "Fail") {
            response.add_member(TMG_MEMBERS, "faultCode", int32_t{17});
            response.add_member(TMG_MEMBERS, "faultString",
                                "port " + std::to_string(request.get_destination()) + " refused");
        } else {
            response.add_member(TMG_MEMBERS, "value",
                                request.get_member_int32(TMG_MEMBERS, "value") + 1);
        }
        done(orx::msglib::encode(response));
    }

    std::mutex m_mutex;
    std::deque<std::pair<std::vector<uint8_t>, ResponseCallback>> m_queue;
    std::atomic<bool> m_stop{false};
    std::thread m_thread{[this] { Run(); }};  // last: starts once the members above exist
};

Message Request(const std::string& name, int32_t value = 0) {
    Message m;
    m.set_msg_type(TMT_REQUEST);
    m.set_request_name(name);
    m.add_member(TMG_MEMBERS, "value", value);
    return m;
}

class RpcTest : public ::testing::Test {
  protected:
    void SetUp() override {
        savedTimeout = CRpcManager::Instance().GetDefaultTimeout();
        transport = std::make_shared<LoopbackTransport>();
        messenger = std::make_unique<Messenger>(transport, 2, "//10.0.0.1/1/3");
    }
    void TearDown() override {
        std::vector<ErrorMsg> errors;
        CRpcManager::Instance().SetDefaultTimeout(200ms);
        CRpcManager::Instance().Wait(errors);  // nothing is left behind for the next test
        CRpcManager::Instance().SetDefaultTimeout(savedTimeout);
    }

    // Records each response as "type:value", checking that it runs on the waiting thread.
    void OnResponse(uint16_t status, Message* response, void* ctx) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(std::this_thread::get_id(), waiter);
        const int32_t value = response->has_member(TMG_MEMBERS, "value")
                                  ? response->get_member_int32(TMG_MEMBERS, "value")
                                  : -1;
        received += std::to_string(response->get_msg_type()) + ":" + std::to_string(value) + " ";
        contexts.push_back(ctx);
        if (value == throwOnValue)
            throw std::runtime_error("handler failed");
    }
    int Send(Message& m, bool withDelegate = true, void* ctx = nullptr, int timeoutMs = 0) {
        return CRpcManager::Instance().SendAsyncMessage(
            messenger.get(), m, withDelegate ? &delegate : nullptr, ctx, timeoutMs, false);
    }
    // The error records of a wait that reports failures, as "seq messenger code: text; ".
    static std::string Errors(const std::vector<ErrorMsg>& errors) {
        std::string out;
        for (const ErrorMsg& e : errors)
            out += std::to_string(e.msgSeqNum) + " " + e.msgrString + " " +
                   std::to_string(e.faultCode) + ": " + e.faultString + "; ";
        return out;
    }
    static std::string WaitFails() {
        std::vector<ErrorMsg> errors;
        EXPECT_FALSE(CRpcManager::Instance().Wait(errors));
        return Errors(errors);
    }
    static std::string Seq(const Message& m) { return std::to_string(m.get_seq_num()); }

    std::chrono::milliseconds savedTimeout{};
    std::shared_ptr<LoopbackTransport> transport;
    std::unique_ptr<Messenger> messenger;
    std::thread::id waiter = std::this_thread::get_id();
    std::string received;
    std::vector<void*> contexts;
    int32_t throwOnValue = -100;
    RpcResponseDelegate delegate = MakeDelegate(this, &RpcTest::OnResponse);
};

TEST_F(RpcTest, RequestsAreAsynchronousAndDelegatesRunOnTheWaitingThread) {
    auto& rpc = CRpcManager::Instance();
    rpc.SetDefaultTimeout(10s);
    transport->hold = true;
    int ctx[3];
    std::vector<Message> requests{Request("Echo", 0), Request("Echo", 10), Request("Echo", 20)};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Send(requests[i], true, &ctx[i]), 0);
    // Sent, nothing answered yet, and no delegate runs outside a wait.
    EXPECT_EQ(transport->answered, 0);
    EXPECT_NE(requests[0].get_seq_num(), requests[1].get_seq_num());
    EXPECT_EQ(requests[0].get_destination(), 2u);
    // Another thread with nothing outstanding is not held up by this thread's requests.
    bool otherDone = false;
    std::thread([&] {
        std::vector<ErrorMsg> errors;
        otherDone = rpc.Wait(errors);
    }).join();
    EXPECT_TRUE(otherDone);
    EXPECT_EQ(received, "");

    // The first delegate raises: the wait passes that on, and the next one delivers the rest.
    throwOnValue = 1;
    transport->hold = false;
    std::vector<ErrorMsg> errors;
    EXPECT_THROW(rpc.Wait(errors), std::runtime_error);
    EXPECT_TRUE(rpc.Wait(errors) && errors.empty());
    EXPECT_EQ(received, "1:1 1:11 1:21 ");  // responses, in order
    EXPECT_EQ(contexts, (std::vector<void*>{&ctx[0], &ctx[1], &ctx[2]}));
    EXPECT_TRUE(rpc.Wait(errors));  // nothing outstanding: returns at once
}

TEST_F(RpcTest, FailedOrUndecodableResponsesWithoutDelegateBecomeErrorRecords) {
    Message failWithDelegate = Request("Fail"), failAlone = Request("Fail");
    Message okAlone = Request("Echo"), garbage = Request("Garbage");
    ASSERT_EQ(Send(failWithDelegate), 0);
    ASSERT_EQ(Send(failAlone, false), 0);
    ASSERT_EQ(Send(okAlone, false), 0);
    ASSERT_EQ(Send(garbage), 0);
    std::vector<ErrorMsg> errors{ErrorMsg{1, "earlier", 0, "kept"}};
    EXPECT_FALSE(CRpcManager::Instance().Wait(errors));
    ASSERT_EQ(errors.size(), 3u);
    errors[2].faultString.resize(errors[2].faultString.find(':') + 1);  // then the codec's reason
    EXPECT_EQ(Errors(errors), "1 earlier 0: kept; " + Seq(failAlone) +
                                  " //10.0.0.1/1/3 17: port 2 refused; " + Seq(garbage) +
                                  " //10.0.0.1/1/3 -2: Undecodable response to Garbage:; ");
    // The delegate reads its failed response itself; an undecodable one never reaches it.
    EXPECT_EQ(received, "2:-1 ");
}

TEST_F(RpcTest, SendAndWaitHandsBackTheResponseAndUnsendableRequestsLeaveNothingOutstanding) {
    auto& rpc = CRpcManager::Instance();
    Message request = Request("Echo", 41), failing = Request("Fail"), response;
    std::vector<ErrorMsg> errors;
    ASSERT_TRUE(rpc.SendAndWait(messenger.get(), request, response, errors));
    EXPECT_EQ(response.get_member_int32(TMG_MEMBERS, "value"), 42);
    ASSERT_TRUE(rpc.SendAndWait(messenger.get(), failing, response, errors));
    EXPECT_EQ(response.get_msg_type(), TMT_FAILED_RESPONSE);  // read by the caller
    Messenger nowhere(nullptr, 0, "nowhere");
    EXPECT_FALSE(rpc.SendAndWait(&nowhere, request, response, errors));
    EXPECT_EQ(Errors(errors), Seq(request) + " nowhere -4: Cannot send Echo; ");

    EXPECT_NE(rpc.SendAsyncMessage(nullptr, request, nullptr, nullptr, 0, false), 0);
    EXPECT_NE(rpc.SendAsyncMessage(&nowhere, request, nullptr, nullptr, 0, false), 0);
    transport->refuse = true;
    EXPECT_NE(Send(request), 0);
    rpc.SetDefaultTimeout(10s);
    errors.clear();
    EXPECT_TRUE(rpc.Wait(errors) && errors.empty());  // at once: nothing was left outstanding
}

TEST_F(RpcTest, UnansweredRequestTimesOutSoWaitNeverHangs) {
    auto& rpc = CRpcManager::Instance();
    rpc.SetDefaultTimeout(150ms);
    Message silent = Request("Silent"), echo = Request("Echo", 1);
    ASSERT_EQ(Send(silent), 0);
    // The answered one gets a generous timeout of its own, so a loaded machine cannot fail it.
    ASSERT_EQ(Send(echo, true, nullptr, 5000), 0);
    EXPECT_EQ(WaitFails(),
              Seq(silent) + " //10.0.0.1/1/3 -1: No response to Silent within 150 ms; ");
    EXPECT_EQ(received, "1:2 ");
    // A request's own timeout wins over the default.
    rpc.SetDefaultTimeout(30s);
    ASSERT_EQ(Send(silent, false, nullptr, 50), 0);
    EXPECT_EQ(WaitFails(),
              Seq(silent) + " //10.0.0.1/1/3 -1: No response to Silent within 50 ms; ");
}

}  // namespace
