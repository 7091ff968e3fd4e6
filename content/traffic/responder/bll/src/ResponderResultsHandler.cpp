/*
 * Owns the frame responder's paged result handler and registers it, with a notification parser,
 * with the host's result modules. Construction creates one shared assistant from the result traits
 * and locator and registers the probe and device result types with it. The handler also keeps a
 * map from parent config class to subscription ids, which the traits fill as subscriptions start
 * and end. MarkSubscriptionsDirty uses that map to tell the paged handler which subscriptions need
 * refreshing.
 */
#include "ResponderResultsHandler.h"

#include <algorithm>

#include <orx/core/ResultAssistant.h>
#include <orx/framework/Exceptions.h>
#include <orx/ids/responder.h>
#include <orx/msgsets/responder_1.h>
#include "ResponderResultLocator.h"
#include "ResponderResultTraits.h"

namespace orx::responder {

using namespace orx::core;

namespace {

constexpr uint32_t kProbeConfigClassId = orx::ids::responder::ProbeFrameResponseConfig::kClass;
constexpr uint32_t kDeviceConfigClassId = orx::ids::responder::DeviceFrameResponseConfig::kClass;
constexpr uint32_t kResultsClassId = orx::ids::responder::FrameResponseResults::kClass;

// The single assistant of the result types; made with the result traits and locator.
CSimpleResultHandlerAssistant* s_assistant = nullptr;

}  // namespace

// A failure to add either result type is raised as a logic error, so the singleton is never left
// half set up.
CResponderResultsHandler::CResponderResultsHandler()
    : m_handler(new CPagedResultHandler("Frame Response Result Handler", true)) {
    if (!InitResultTypes(*m_handler)) {
        throw orx::framework::COrxLogicError(orx::framework::AssertionText(
            "Failed to initialize Frame Response result types", "res",
            "content/traffic/responder/bll/src/ResponderResultsHandler", 41));
    }
}

// Built on first use; the traits' subscription callbacks also reach the handler through this.
CResponderResultsHandler& CResponderResultsHandler::Instance() {
    static CResponderResultsHandler instance;
    return instance;
}

CSimpleResultHandlerAssistant* CResponderResultsHandler::AssistantGetter() {
    return s_assistant;
}

// A new assistant is made on every call, and the previous one is deleted unless it is the same
// object. Both result types share one info record and so one assistant. The device type is added
// only if the probe type was added, so false means at least one type is missing.
bool CResponderResultsHandler::InitResultTypes(CPagedResultHandler& handler) {
    auto* assistant = new CSimpleResultHandlerAssistant(new CResponderResultTraits(),
                                                        new CResponderResultLocator());
    if (s_assistant && s_assistant != assistant)
        delete s_assistant;
    s_assistant = assistant;

    ResultTypeInfo info;
    info.assistantGetter = AssistantGetter;
    bool added = handler.AddResultType(ResultType(kProbeConfigClassId, kResultsClassId), info);
    if (added)
        added = handler.AddResultType(ResultType(kDeviceConfigClassId, kResultsClassId), info);
    return added;
}

// Always returns true.
bool CResponderResultsHandler::RegisterHandlers() {
    CCoreIlResultsNotificationManager::Instance().RegisterParser(
        responder_1_bll::request::DoSQLNotifyFaster, StatsNtfyParser);
    CResultModule::Instance().RegisterResultHandler(m_handler, true);
    return true;
}

// Duplicates are not checked, so registering the same id twice stores it twice.
void CResponderResultsHandler::RegisterSubscription(const ResultType& type, const uint32_t& id) {
    m_subscriptions[type.parentClassId].push_back(id);
}

// Removes every copy of the id, and drops the class entry once its list is empty, so find misses
// on classes with no subscriptions.
void CResponderResultsHandler::UnregisterSubscription(const ResultType& type, const uint32_t& id) {
    auto it = m_subscriptions.find(type.parentClassId);
    if (it == m_subscriptions.end())
        return;
    auto& ids = it->second;
    ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
    if (ids.empty())
        m_subscriptions.erase(it);
}

// A class with no registered subscriptions is a no-op.
void CResponderResultsHandler::MarkSubscriptionsDirty(const ClassId& classId) {
    auto it = m_subscriptions.find(classId);
    if (it == m_subscriptions.end())
        return;
    for (uint32_t id : it->second)
        m_handler->MarkSubscriptionDirty(id);
}

// Returns a new wrapper that decodes the notification with the responder_1 DoSQLNotifyFaster
// parser.
CIlNotificationWrapper* StatsNtfyParser(Message& message) {
    return new CIlSqlResultNtfyMsgWrapper(message, responder_1_bll::parse_req_DoSQLNotifyFaster);
}

}  // namespace orx::responder
