/*
 * Helpers the result machinery uses to reach a port's IL. PortText names a port for log and error
 * text, Lost reports whether the port's messenger has a lost transport, and Ask sends a request
 * through the RPC manager and turns each way it can fail into one error text. Each call looks the
 * port key up in the handle registry again, so a destroyed port gives a missing result rather than
 * a stale pointer.
 */
#include "ResultRequests.h"

#include <orx/core/HostClasses.h>
#include <orx/framework/HandleRegistry.h>
#include <orx/framework/Rpc.h>
#include <orx/msglib/Message.h>

namespace orx::core::results {

using namespace orx::framework;

// A key the registry no longer resolves still yields text: key 42 gives "port 42 (destroyed)".
std::string PortText(uint32_t portKey) {
    CScriptable* port = CHandleRegistry::Instance().Find(portKey);
    if (!port)
        return "port " + std::to_string(portKey) + " (destroyed)";
    return "port " + port->GetName();
}

// Any missing link (no CPort for the key, no messenger, no transport) gives false; only an
// existing transport that reports Lost gives true.
bool Lost(uint32_t portKey) {
    auto* port = dynamic_cast<CPort*>(CHandleRegistry::Instance().Find(portKey));
    Messenger* messenger = port ? port->GetMessenger() : nullptr;
    return messenger && messenger->GetTransport() && messenger->GetTransport()->Lost();
}

// `error` is written only on failure, and `response` may be null when only success matters.
bool Ask(uint32_t portKey, Message& request, Message* response, std::string& error) {
    auto* port = dynamic_cast<CPort*>(CHandleRegistry::Instance().Find(portKey));
    Messenger* messenger = port ? port->GetMessenger() : nullptr;
    if (!messenger) {
        error = PortText(portKey) + " has no test port to ask for " + request.get_request_name();
        return false;
    }
    Message answer;
    std::vector<ErrorMsg> errors;
    const bool answered = CRpcManager::Instance().SendAndWait(messenger, request, answer, errors);
    // Errors reported alongside an answer still count as failure, and every fault string is
    // appended in order, e.g. "port P: R failed: a: b".
    if (!answered || !errors.empty()) {
        error = PortText(portKey) + ": " + request.get_request_name() + " failed";
        for (const ErrorMsg& e : errors)
            error += ": " + e.faultString;
        return false;
    }
    // Any message type other than TMT_RESPONSE is a refusal; its faultString is used when it can
    // be read, otherwise "failed response".
    if (answer.get_msg_type() != TMT_RESPONSE) {
        std::string why = "failed response";
        if (answer.has_member(TMG_MEMBERS, "faultString")) {
            try {
                why = answer.get_member_string(TMG_MEMBERS, "faultString");
            } catch (const std::exception&) {
                // The fault text itself is malformed; the failure is still reported.
            }
        }
        error = PortText(portKey) + " refused " + request.get_request_name() + ": " + why;
        return false;
    }
    // The answer is moved out only after every check, so `response` is left untouched on any
    // failure.
    if (response)
        *response = std::move(answer);
    return true;
}

}  // namespace orx::core::results
