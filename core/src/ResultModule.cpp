// The result module's work beyond registration: rebuilding subscriptions after an apply and
// delivering IL notifications to the handler whose subscription they belong to.

#include <memory>

#include <orx/core/Results.h>
#include <orx/framework/Rpc.h>
#include <orx/msglib/Message.h>
#include "ResultRequests.h"

namespace orx::core {

// Handlers are tried in m_handlers order, so a result type claimed by two handlers goes to the
// earlier one; null when no handler claims it.
CPagedResultHandler* CResultModule::FindHandler(const ResultType& type) const {
    for (const auto& h : m_handlers) {
        if (h->GetResultTypes().count(type))
            return h.get();
    }
    return nullptr;
}

void CResultModule::RefreshDirtySubscriptions() {
    for (const auto& h : m_handlers)
        h->RefreshDirtySubscriptions();
}

// Dirty marks are dropped after each handler unsubscribes, so nothing is left queued for a later
// RefreshDirtySubscriptions.
void CResultModule::EndAllSubscriptions() {
    for (const auto& h : m_handlers) {
        h->UnsubscribeAll();
        h->ClearDirtySubscriptions();
    }
}

// Saving happens only when an end-of-test file name is set; an empty name skips it.
void CResultModule::OnTestStopped() {
    if (!m_eotFile.empty())
        SaveEndOfTest(m_eotFile);
}

// True only when some handler accepted the notification. The request name picks the parser, the
// parser builds the wrapper, and handlers are offered it in order. A std::exception thrown by the
// parser or any handler is logged and the notification dropped.
bool CCoreIlResultsNotificationManager::Dispatch(Message& message) {
    const std::string& name = message.get_request_name();
    NotificationParser parser = FindParser(name);
    if (parser.empty()) {
        ORX_LOG_ERROR(results::g_resultsLog,
                      "Notification " + name + " dropped: no parser is registered for it");
        return false;
    }
    // The unique_ptr owns the parser's wrapper and frees it on every return, including the catch
    // path.
    std::unique_ptr<CIlNotificationWrapper> wrapper;
    try {
        wrapper.reset(parser(message));
        if (!wrapper) {
            ORX_LOG_ERROR(results::g_resultsLog,
                          "Notification " + name + " dropped: its parser gave nothing");
            return false;
        }
        // The first handler that returns true ends the loop; later handlers never see the
        // notification.
        for (const auto& h : CResultModule::Instance().GetHandlers()) {
            if (h->HandleNotification(*wrapper))
                return true;
        }
    } catch (const std::exception& e) {
        ORX_LOG_ERROR(results::g_resultsLog, "Notification " + name + " dropped: " + e.what());
        return false;
    }
    // A subscription ended while the IL still had a notification on its way.
    ORX_LOG_INFO(results::g_resultsLog, "Notification " + name + " with id " +
                                            std::to_string(wrapper->GetId()) +
                                            " belongs to no live subscription");
    return false;
}

// The lambda captures `this`, so the manager must outlive its registration with the RPC manager;
// Dispatch's result is discarded.
void CCoreIlResultsNotificationManager::AttachToRpcManager() {
    orx::framework::CRpcManager::Instance().SetNotificationHandler(
        [this](Message& message) { Dispatch(message); });
}

}  // namespace orx::core
