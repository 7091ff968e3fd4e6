/*
 * Adapts the frame responder's results to the generic integrated-results machinery. It supplies
 * the responder_1 message builders for SQL queries and notifications, a key rule that files
 * results under an object's parent, and the set of ports to watch for end of test. It also
 * forwards subscription start and end to the results handler singleton, so the handler knows which
 * subscriptions to mark dirty.
 */
#include "ResponderResultTraits.h"

#include <vector>

#include <orx/core/HostClasses.h>
#include <orx/msgsets/responder_1.h>
#include "BaseFrameResponseConfig.h"
#include "FrameResponseResults.h"
#include "ResponderResultQueryInterface.h"
#include "ResponderResultsHandler.h"

namespace orx::responder {

using namespace orx::core;
using orx::framework::CScriptable;

// The result type pairs the base config class, as parent, with the results class.
CResponderResultTraits::CResponderResultTraits()
    : m_resultType(CBaseFrameResponseConfig::CLASS_ID(), CFrameResponseResults::CLASS_ID()) {}

DoSqlCb CResponderResultTraits::GetDoSqlCb() const {
    return DoSqlCb(&responder_1_bll::create_req_DoSQLFaster);
}

NtfyStartCb CResponderResultTraits::GetNtfyStartCb() const {
    return NtfyStartCb(&responder_1_bll::create_req_RequestDoSQLNotificationFaster);
}

NtfyEndCb CResponderResultTraits::GetNtfyEndCb() const {
    return NtfyEndCb(&responder_1_bll::create_req_DeleteDoSQLNotificationFaster);
}

// Returns a newly allocated processor that uses this class's key getter and post-update hook.
CIlResultGenericProcessor* CResponderResultTraits::GetIlProcessor(CSubscriptionRecord& record,
                                                                  size_t commandIndex) {
    return new CIlResultGenericProcessor(record, commandIndex, GetResultKeyGetter(),
                                         GetPostIlUpdateProcessHook());
}

// Keys are derived by GetResultKey, so nothing is stored here.
void CResponderResultTraits::SetResultKey(CScriptable&, uint32_t, bool) {}

ResultKeyGetter CResponderResultTraits::GetResultKeyGetter() const {
    return ResultKeyGetter(&CResponderResultTraits::GetResultKey);
}

// A result object with a parent is keyed by the parent's handle, so every child result lands under
// its config; an object with no parent keys itself.
uint32_t CResponderResultTraits::GetResultKey(CScriptable& object) {
    if (const CScriptable* parent = object.GetParent())
        return parent->GetObjectHandle();
    return object.GetObjectHandle();
}

// Recorded under the type's parent class id so MarkSubscriptionsDirty can find it.
void CResponderResultTraits::NotifyStartSubscription(const ResultType& type, uint32_t id) {
    CResponderResultsHandler::Instance().RegisterSubscription(type, id);
}

void CResponderResultTraits::NotifyEndSubscription(const ResultType& type, uint32_t id) {
    CResponderResultsHandler::Instance().UnregisterSubscription(type, id);
}

// Offline ports are left out unless in simulation mode, where every port of an online config is
// included. Configs with no port are skipped.
void CResponderResultTraits::GetEotPortSet(EotPortSet& ports) {
    const bool simulation = COrxSystem::Instance().GetInSimulationMode();
    std::vector<CBaseFrameResponseConfig*> configs;
    CBaseFrameResponseConfig::GetOnlineConfigList(configs, simulation);
    for (CBaseFrameResponseConfig* config : configs) {
        CPort* port = config->GetPort();
        if (!port)
            continue;
        if (port->GetOnline() || simulation)
            ports.insert(port);
    }
}

// The query interface reads the integrated-results table named by GetIlTblName.
CIlResultQueryInterface* CResponderResultTraits::GetQryInterfaceGetter() {
    return new CResponderResultQueryInterface(GetIlTblName());
}

}  // namespace orx::responder
