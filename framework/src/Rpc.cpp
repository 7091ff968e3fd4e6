/*
 * Sends encoded request messages through a messenger's transport and matches the responses back to
 * them by sequence number, separately for each calling thread. SendAsyncMessage records an
 * outstanding request in the caller thread's state. The transport's callback, which may run on
 * another thread, queues the response bytes under that state's mutex and wakes the thread. Wait,
 * on the sending thread, decodes responses, calls delegates or records faults, and times out
 * requests past their deadlines until none remain. Separately, Attach queues incoming notification
 * bytes, and ProcessNotifications decodes and dispatches them on the caller's thread, either by
 * request name or to a default handler.
 */
#include <orx/framework/Rpc.h>

#include <condition_variable>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include <orx/framework/NamedLogger.h>
#include <orx/msglib/Codec.h>
#include <orx/msglib/Message.h>

namespace orx::framework {

namespace {

constinit orx::framework::NamedLogger g_rpcLog{"framework.rpc"};

using Clock = std::chrono::steady_clock;

// One sent request that is waiting for its response; timeoutMs is kept only for the timeout
// message.
struct Outstanding {
    std::string messenger;
    std::string requestName;
    RpcResponseDelegate delegate;
    void* ctx = nullptr;
    std::weak_ptr<IlTransport> transport;  // asked, on a timeout, what it knows of the IL
    Clock::time_point deadline;
    int64_t timeoutMs = 0;
};

// Requests sent by one thread and the responses that arrived for them.
struct ThreadState {
    // mutex guards responses and pairs with arrived, which the transport callback signals.
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::pair<uint32_t, std::vector<uint8_t>>> responses;
    std::map<uint32_t, Outstanding> outstanding;  // touched by the owning thread only
};

// The text of a failed response: its "faultString" member when it has one.
void FaultOf(const Message& response, int32_t& code, std::string& text) {
    // Defaults are set first, so a fault with only a code, or one whose string cannot be read,
    // still yields a complete error.
    code = RPC_FAULT_FAILED;
    text = "failed response to " + response.get_request_name();
    try {
        if (response.has_member(TMG_MEMBERS, "faultCode")) {
            code = response.get_member_int32(TMG_MEMBERS, "faultCode");
        }
        if (response.has_member(TMG_MEMBERS, "faultString")) {
            text = response.get_member_string(TMG_MEMBERS, "faultString");
        }
    } catch (const Tm_exception&) {
        // A malformed fault description still reports the failure with the default text.
    }
}

}  // namespace

struct CRpcManager::Impl {
    std::mutex mutex;
    std::map<std::thread::id, std::shared_ptr<ThreadState>> threads;
    // Sequence numbers are shared by all threads and start at 1.
    std::atomic<uint32_t> nextSeq{1};
    std::atomic<int64_t> defaultTimeoutMs{30000};

    std::mutex notifyMutex;
    std::deque<std::vector<uint8_t>> notifications;
    NotificationHandler notificationHandler;
    std::map<std::string, NotificationHandler, std::less<>> routes;

    // Creates the calling thread's state on first use; the shared_ptr lets the caller keep using
    // it after the map lock is released.
    std::shared_ptr<ThreadState> State() {
        std::lock_guard lock(mutex);
        auto& state = threads[std::this_thread::get_id()];
        if (!state)
            state = std::make_shared<ThreadState>();
        return state;
    }
};

CRpcManager::CRpcManager() : m_impl(std::make_unique<Impl>()) {}
CRpcManager::~CRpcManager() = default;

CRpcManager& CRpcManager::Instance() {
    static CRpcManager instance;
    return instance;
}

void CRpcManager::SetDefaultTimeout(std::chrono::milliseconds timeout) {
    m_impl->defaultTimeoutMs = timeout.count();
}

std::chrono::milliseconds CRpcManager::GetDefaultTimeout() const {
    return std::chrono::milliseconds(m_impl->defaultTimeoutMs.load());
}

// Returns 0 when sent, -1 without a messenger or transport, -2 when encoding throws, and -3 when
// the transport refuses the send. A timeoutMs of 0 means the current default, which is 30000 ms
// unless changed.
int CRpcManager::SendAsyncMessage(Messenger* messenger, Message& message,
                                  RpcResponseDelegate* delegate, void* ctx, uint32_t timeoutMs,
                                  bool flag) {
    (void)flag;
    if (!messenger || !messenger->GetTransport())
        return -1;
    uint32_t seq = m_impl->nextSeq.fetch_add(1);
    message.set_seq_num(seq);
    message.set_destination(messenger->GetDestination());
    std::vector<uint8_t> bytes;
    try {
        orx::msglib::encode(message, bytes);
    } catch (const std::exception& e) {
        ORX_LOG_ERROR(g_rpcLog, "Cannot encode " + message.get_request_name() + ": " + e.what());
        return -2;
    }
    std::shared_ptr<ThreadState> state = m_impl->State();
    auto timeout =
        std::chrono::milliseconds(timeoutMs ? timeoutMs : m_impl->defaultTimeoutMs.load());
    const Clock::time_point giveUpAt = Clock::now() + timeout;
    // The request is recorded before the send and removed again if the send fails, so Wait never
    // waits for a message that did not go out.
    state->outstanding[seq] = Outstanding{messenger->GetText(),
                                          message.get_request_name(),
                                          delegate ? *delegate : RpcResponseDelegate(),
                                          ctx,
                                          messenger->GetTransport(),
                                          giveUpAt,
                                          timeout.count()};
    // The callback holds only a weak reference, so a response that arrives after the thread state
    // is gone is dropped.
    std::weak_ptr<ThreadState> weak = state;
    bool sent = messenger->GetTransport()->SendWaiting(
        std::move(bytes),
        [weak, seq](std::vector<uint8_t> r) {
            if (auto s = weak.lock()) {
                std::lock_guard lock(s->mutex);
                s->responses.emplace_back(seq, std::move(r));
                s->arrived.notify_one();
            }
        },
        giveUpAt);
    if (!sent) {
        state->outstanding.erase(seq);
        return -3;
    }
    ORX_LOG_DEBUG(g_rpcLog, "Sent " + message.get_request_name() + " #" + std::to_string(seq) +
                                " to " + messenger->GetText());
    return 0;
}

// Handles every outstanding request of the calling thread, not only the last one sent, and returns
// true only if this call added no errors; entries already in `errors` are kept. With nothing
// outstanding, it returns true at once.
bool CRpcManager::Wait(std::vector<ErrorMsg>& errors) {
    std::shared_ptr<ThreadState> state = m_impl->State();
    size_t errorsBefore = errors.size();
    while (!state->outstanding.empty()) {
        std::deque<std::pair<uint32_t, std::vector<uint8_t>>> batch;
        {
            std::unique_lock lock(state->mutex);
            // Sleeps until a response arrives or the earliest deadline passes, then takes the
            // whole queue at once.
            Clock::time_point deadline = Clock::time_point::max();
            for (const auto& [seq, o] : state->outstanding)
                deadline = std::min(deadline, o.deadline);
            state->arrived.wait_until(lock, deadline, [&] { return !state->responses.empty(); });
            batch.swap(state->responses);
        }
        // Responses first: one that made it in time is handled even if its deadline just passed.
        for (size_t next = 0; next < batch.size(); ++next) {
            auto& [seq, bytes] = batch[next];
            auto it = state->outstanding.find(seq);
            if (it == state->outstanding.end())
                continue;  // late: already reported as timed out
            Outstanding request = std::move(it->second);
            state->outstanding.erase(it);
            Message response;
            try {
                response = orx::msglib::decode(bytes);
            } catch (const std::exception& e) {
                errors.push_back(
                    ErrorMsg{seq, request.messenger, RPC_FAULT_UNDECODABLE,
                             "Undecodable response to " + request.requestName + ": " + e.what()});
                continue;
            }
            // A request with a delegate gets every decoded response, failed ones included, with
            // code 0. Without a delegate, only a failed response produces an error, and a
            // successful one is dropped.
            if (!request.delegate.empty()) {
                try {
                    request.delegate(0, &response, request.ctx);
                } catch (...) {
                    // The responses behind this one are off the queue already: put them back
                    // so that the next wait hands them out instead of timing them out.
                    std::lock_guard lock(state->mutex);
                    state->responses.insert(state->responses.begin(),
                                            std::make_move_iterator(batch.begin() + next + 1),
                                            std::make_move_iterator(batch.end()));
                    throw;
                }
            } else if (response.get_msg_type() == TMT_FAILED_RESPONSE) {
                ErrorMsg error{seq, request.messenger, 0, ""};
                FaultOf(response, error.faultCode, error.faultString);
                errors.push_back(std::move(error));
            }
        }
        // Example: a request sent with a 500 ms timeout and still unanswered at its deadline
        // becomes "No response to NAME within 500 ms", with the transport's problem text appended
        // when it reports one.
        Clock::time_point now = Clock::now();
        for (auto it = state->outstanding.begin(); it != state->outstanding.end();) {
            if (it->second.deadline <= now) {
                std::string text = "No response to " + it->second.requestName + " within " +
                                   std::to_string(it->second.timeoutMs) + " ms";
                if (auto transport = it->second.transport.lock()) {
                    std::string problem = transport->Problem();
                    if (!problem.empty())
                        text += " (" + problem + ")";
                }
                errors.push_back(
                    ErrorMsg{it->first, it->second.messenger, RPC_FAULT_TIMEOUT, std::move(text)});
                it = state->outstanding.erase(it);
            } else {
                ++it;
            }
        }
    }
    return errors.size() == errorsBefore;
}

bool CRpcManager::SendAndWait(Messenger* messenger, Message& request, Message& response,
                              std::vector<ErrorMsg>& errors, uint32_t timeoutMs) {
    // Moves the single response into `response`; answered stays false if no response arrived.
    struct Catcher {
        Message* out;
        bool answered = false;
        void On(uint16_t, Message* r, void*) {
            if (r)
                *out = std::move(*r);
            answered = r != nullptr;
        }
    } catcher{&response};
    RpcResponseDelegate delegate(&catcher, &Catcher::On);
    if (SendAsyncMessage(messenger, request, &delegate, nullptr, timeoutMs, true) != 0) {
        errors.push_back(ErrorMsg{request.get_seq_num(), messenger ? messenger->GetText() : "",
                                  RPC_FAULT_TRANSPORT,
                                  "Cannot send " + request.get_request_name()});
        return false;
    }
    // Because Wait drains all outstanding requests of this thread, errors from other requests also
    // make this return false. A failed response reaches the catcher like any other and is not
    // turned into an ErrorMsg.
    return Wait(errors) && catcher.answered;
}

void CRpcManager::SetNotificationHandler(NotificationHandler handler) {
    std::lock_guard lock(m_impl->notifyMutex);
    m_impl->notificationHandler = std::move(handler);
}

void CRpcManager::SetNotificationRoute(const std::string& name, NotificationHandler handler) {
    std::lock_guard lock(m_impl->notifyMutex);
    if (handler)
        m_impl->routes[name] = std::move(handler);
    else
        m_impl->routes.erase(name);
}

// Takes the queued notifications and copies the handlers under the lock, then dispatches without
// holding it, so handlers may change routes without deadlocking. A route for the message's request
// name takes precedence over the default handler.
size_t CRpcManager::ProcessNotifications() {
    std::deque<std::vector<uint8_t>> batch;
    NotificationHandler handler;
    std::map<std::string, NotificationHandler, std::less<>> routes;
    {
        std::lock_guard lock(m_impl->notifyMutex);
        batch.swap(m_impl->notifications);
        handler = m_impl->notificationHandler;
        if (!batch.empty())
            routes = m_impl->routes;
    }
    size_t delivered = 0;
    for (auto& bytes : batch) {
        try {
            Message message = orx::msglib::decode(bytes);
            if (auto route = routes.find(message.get_request_name()); route != routes.end())
                route->second(message);
            else if (handler)
                handler(message);
            // A message is counted even when no route or handler matched it. A decode or handler
            // exception drops the message, and it is not counted.
            ++delivered;
        } catch (const std::exception& e) {
            ORX_LOG_ERROR(g_rpcLog, std::string("Notification dropped: ") + e.what());
        }
    }
    return delivered;
}

// The callback only queues raw bytes; nothing is decoded or dispatched until ProcessNotifications
// runs.
void CRpcManager::Attach(IlTransport& transport) {
    Impl* impl = m_impl.get();
    transport.SetNotificationCallback([impl](std::vector<uint8_t> bytes) {
        std::lock_guard lock(impl->notifyMutex);
        impl->notifications.push_back(std::move(bytes));
    });
}

}  // namespace orx::framework
