/*
 * Starts, stops and clears the frame responder for the host's protocol module. Start and stop go
 * through RunCommand, which builds a start or stop command, optionally narrows it to a list of
 * config handles, runs it, and logs and throws the command's status if it refuses. ClearResult
 * takes another path: it groups the online configs by port, sends one asynchronous ClearResult
 * request per port, then waits for every reply. Each start or stop entry point does nothing while
 * no frame response config has been created.
 */
#include "ResponderProtocol.h"

#include <orx/framework/Exceptions.h>
#include <orx/framework/Logger.h>
#include <orx/framework/Rpc.h>
#include <orx/framework/ScriptableCreator.h>
#include <orx/msglib/Message.h>
#include <orx/msgsets/responder_1.h>
#include "BaseFrameResponseConfig.h"
#include "DeviceFrameResponseConfig.h"
#include "FrameResponseStartCommand.h"
#include "FrameResponseStopCommand.h"
#include "ProbeFrameResponseConfig.h"
#include "ResponderCommon.h"

using namespace orx::framework;
using orx::responder::CBaseFrameResponseConfig;
using orx::responder::CFrameResponseCommand;

namespace {

// Fetched once, on the first call, and cached; it may be null, so callers check it before logging.
BLLLogger* devLogger() {
    static BLLLogger* logger =
        BLLLoggerFactory::GetInstance()->GetLogger(orx::responder::LOGGER_DEV);
    return logger;
}

// Makes the start or stop command, lets `prepare` set its handle list, runs it; the command is
// destroyed however the run ends. A selection the command refuses is an error: the host must
// not report a start while nothing started.
template <class Prepare>
void RunCommand(bool start, Prepare prepare) {
    using orx::responder::CFrameResponseStartCommand;
    using orx::responder::CFrameResponseStopCommand;
    // Both branches are wrapped in the base-class pointer so the conditional has one type; the
    // pointer owns the command and destroys it on return or throw.
    CScriptableAutoPtr<CFrameResponseCommand> command =
        start
            ? CScriptableAutoPtr<CFrameResponseCommand>(
                  CScriptableCreator::CreateAPT<CFrameResponseStartCommand>(nullptr, true, true, 0))
            : CScriptableAutoPtr<CFrameResponseCommand>(
                  CScriptableCreator::CreateAPT<CFrameResponseStopCommand>(nullptr, true, true, 0));
    prepare(*command);
    if (command->Execute(false))
        return;
    // Copied into a local before throwing, because the command is destroyed as the stack unwinds.
    const std::string status = command->GetStatus();
    if (BLLLogger* log = devLogger(); log && log->IsEnabledFor(LOG_ERROR))
        log->Error(status, __FILE__, __LINE__);
    throw CCommandErrorException(status);
}

}  // namespace

// Built on first use and shared by every caller; this is the object registered with the protocol
// module.
CResponderProtocol& CResponderProtocol::Instance() {
    static CResponderProtocol instance;
    return instance;
}

// Control messages are accepted and ignored.
void CResponderProtocol::ProcessControlMessage(const ControlMessage*,
                                               const std::vector<uint32_t>&) {}

// The host routes the probe and device config classes here; no other class id is returned.
std::vector<uint32_t> CResponderProtocol::GetManagedProtocolConfigType() const {
    return {orx::responder::CProbeFrameResponseConfig::CLASS_ID(),
            orx::responder::CDeviceFrameResponseConfig::CLASS_ID()};
}

// No handle list is set, so the command runs on whatever selection it uses by default.
void CResponderProtocol::StartStopProtocol(bool start) {
    if (CBaseFrameResponseConfig::NoneCreated())
        return;
    RunCommand(start, [](CFrameResponseCommand&) {});
}

// An empty handle list is a no-op, so a start is never issued for nothing.
void CResponderProtocol::StartStopProtocol(bool start, const std::vector<uint32_t>& handles) {
    if (CBaseFrameResponseConfig::NoneCreated() || handles.empty())
        return;
    RunCommand(start, [&](CFrameResponseCommand& command) { command.SetConfigList(handles); });
}

// Always returns true: a refused command throws from RunCommand rather than returning false.
bool CResponderProtocol::StartStopProtocolConfigs(bool start, orx::core::ScriptableVec& configs) {
    if (CBaseFrameResponseConfig::NoneCreated())
        return true;
    std::vector<uint32_t> handles;
    // Null entries are skipped, so a vector of only nulls counts as an empty selection.
    for (CScriptable* object : configs) {
        if (object)
            handles.push_back(object->GetObjectHandle());
    }
    if (handles.empty())
        return true;  // nothing selected: nothing to do, and no error
    RunCommand(start, [&](CFrameResponseCommand& command) { command.SetConfigList(handles); });
    return true;
}

// Each port gets one request carrying the handles of all its online configs. The replies are
// awaited only if at least one request was sent.
void CResponderProtocol::ClearResult() {
    std::vector<CBaseFrameResponseConfig*> configs;
    CBaseFrameResponseConfig::GetOnlineConfigList(
        configs, orx::core::COrxSystem::Instance().GetInSimulationMode());
    std::map<orx::core::CPort*, std::vector<uint32_t>> portMap;
    // Maps each port to the handles of the configs on it.
    CFrameResponseCommand::PopulatePortMap(configs, portMap);

    auto& rpc = CRpcManager::Instance();
    bool sent = false;
    for (auto& [port, handles] : portMap) {
        Message message;
        responder_1_bll::create_req_ClearResult(&message, handles, true);
        // A non-zero result from the send is reported through FailSend with this protocol's name.
        if (rpc.SendAsyncMessage(port->GetMessenger(), message, nullptr, nullptr, 0, true) != 0)
            CFrameResponseCommand::FailSend(GetName());
        sent = true;
    }
    if (!sent)
        return;
    // Wait collects the faults of all outstanding replies. Any fault is logged and then raised as
    // a single command error.
    std::vector<ErrorMsg> errors;
    rpc.Wait(errors);
    if (errors.empty())
        return;
    CFrameResponseCommand::LogFaults(GetName(), errors);
    throw CCommandErrorException(GetName() +
                                 " encountered an error after sending ClearResult message");
}
