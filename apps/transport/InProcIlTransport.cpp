/*
 * Runs an IlServer on one worker thread fed by a queue of encoded requests. Send queues a request
 * and its callback under m_mutex and wakes the thread; Run takes one request at a time, passes it
 * to HandleEncoded and calls the callback outside the lock. It then polls notifications, whose
 * next due time bounds how long the thread sleeps. Notifications are forwarded to the callback
 * that SetNotificationCallback last stored. The destructor stops and joins the thread; requests
 * still queued are dropped without their callbacks being called.
 */
#include <orx/transport/InProcIlTransport.h>

#include <chrono>

#include <orx/framework/NamedLogger.h>

namespace orx::transport {

using orx::framework::BLLLogger;
using orx::framework::BLLLoggerFactory;

namespace {

constinit orx::framework::NamedLogger g_inprocLog{"il.transport.inproc"};

}  // namespace

InProcIlTransport::InProcIlTransport(std::shared_ptr<orx::il::IlServer> il) : m_il(std::move(il)) {
    // The callback is copied under the lock and called after releasing it, so it may itself call
    // Send or SetNotificationCallback without deadlocking.
    m_il->SetNotificationSink([this](std::vector<uint8_t> bytes) {
        NotificationCallback notify;
        {
            std::lock_guard lock(m_mutex);
            notify = m_notify;
        }
        if (notify)
            notify(std::move(bytes));
    });
    m_thread = std::thread([this] { Run(); });
}

InProcIlTransport::~InProcIlTransport() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
    // Cleared only after the worker has been joined, since the sink captures this.
    m_il->SetNotificationSink({});
}

bool InProcIlTransport::Send(std::vector<uint8_t> request, ResponseCallback done) {
    {
        std::lock_guard lock(m_mutex);
        // Once stopping has begun the request is refused: it is not queued and done is never
        // called.
        if (m_stop)
            return false;
        m_requests.emplace_back(std::move(request), std::move(done));
    }
    m_wake.notify_one();
    return true;
}

void InProcIlTransport::SetNotificationCallback(NotificationCallback callback) {
    std::lock_guard lock(m_mutex);
    m_notify = std::move(callback);
}

void InProcIlTransport::Run() {
    int64_t nextDue = orx::il::IlServer::kNever;
    for (;;) {
        std::pair<std::vector<uint8_t>, ResponseCallback> job;
        bool haveJob = false;
        {
            std::unique_lock lock(m_mutex);
            auto ready = [this] { return m_stop || !m_requests.empty(); };
            // With nothing due the thread sleeps until a request or stop; otherwise until the due
            // time, in microseconds of m_il->Now(). Example: due 5000, now 3000 gives a 2000 us
            // wait; an overdue time gives 0.
            if (nextDue == orx::il::IlServer::kNever) {
                m_wake.wait(lock, ready);
            } else {
                int64_t waitUs = std::max<int64_t>(0, nextDue - m_il->Now());
                m_wake.wait_for(lock, std::chrono::microseconds(waitUs), ready);
            }
            // Stop is checked before taking a job, so queued requests are abandoned.
            if (m_stop)
                return;
            if (!m_requests.empty()) {
                job = std::move(m_requests.front());
                m_requests.pop_front();
                haveJob = true;
            }
        }
        if (haveJob) {
            std::vector<uint8_t> response = m_il->HandleEncoded(job.first.data(), job.first.size());
            try {
                // An empty callback means the response is discarded.
                if (job.second)
                    job.second(std::move(response));
            } catch (const std::exception& e) {
                // A callback that throws must not take the IL thread down with it.
                ORX_LOG_ERROR(g_inprocLog, std::string("response callback failed: ") + e.what());
            }
        }
        // Notifications run after every request too: a new subscription sets the next due time.
        nextDue = m_il->PollNotifications();
    }
}

}  // namespace orx::transport
