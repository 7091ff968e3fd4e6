/*
 * Registers the frame responder plugin with the host. The data model is activated once by a static
 * initialiser, before PluginRegister runs. PluginRegister then adds the plugin's string resources,
 * logs a registration message, and registers the protocol singleton, the result handlers and the
 * result provider, in that order. Unregistering does nothing, and the version call returns a
 * constant string.
 */
#include "init.h"

#include <orx/core/Protocol.h>
#include <orx/core/Results.h>
#include <orx/framework/Logger.h>
#include <orx/framework/MetaClass.h>
#include <orx/framework/Resources.h>
#include "ResponderCommon.h"
#include "ResponderProtocol.h"
#include "ResponderResultsHandler.h"
#include "dynamicview/DynamicViewRegistry.h"

using namespace orx::framework;

namespace {

// Uses the entry logger rather than the development logger, cached after the first call.
BLLLogger* devLogger() {
    static BLLLogger* logger =
        BLLLoggerFactory::GetInstance()->GetLogger(orx::responder::LOGGER_ENTRY);
    return logger;
}

const char kVersion[] = "Norvale_Quillbench_Version_String_Place_Holder_4.81.2726.0000";

// Pairs a resource id with its text; {1} and {2} in the text mark the places filled by a
// formatter.
struct MessageEntry {
    long id;
    const char* text;
};

// In the order they are registered.
const MessageEntry kMessages[] = {
    {orx::responder::MSG_REGISTERING_RESPONDER, "Registering Frame Responder"},
    {orx::responder::MSG_CARD_NOT_SUPPORTED,
     "Auto Frame Response validation failed for {1}: Frame Response is not supported for this "
     "card"},
    {orx::responder::MSG_NO_VALID_PORT,
     "Auto Frame Response validation failed for {1}: No valid port found"},
    {orx::responder::MSG_INVALID_FILTER,
     "Auto Frame Response validation failed for {1}: Invalid filter {2}"},
    {orx::responder::MSG_NO_PROFILES,
     "Auto Frame Response validation failed for {1}: No response profiles configured"},
    {orx::responder::MSG_INVALID_FRAME_CONFIG,
     "Auto Frame Response validation failed for {1}: Invalid frame config: {2}"},
    {orx::responder::MSG_AGGREGATE_PORT,
     "Auto Frame Response validation failed for {1}: Feature is unsupported on aggregate ports"},
    {orx::responder::MSG_PROFILE_INVALID_FRAME_CONFIG,
     "Auto Frame Response validation failed for {1}: Profile has an invalid frame config: {2}"},
    {orx::responder::MSG_PROFILE_WRONG_PORT_GROUP,
     "Auto Frame Response validation failed for {1}: Profile with transmit port not in the "
     "correct port group"},
    {orx::responder::MSG_MODIFIER_EXTENDS,
     "Auto Frame Response validation failed for {1}: Modifier definition extends {2} byte(s) "
     "beyond the end of the filter definition."},
    {orx::responder::MSG_MODIFIER_VALUE_TOO_LONG,
     "Auto Frame Response validation failed for {1}: Modifier Value is too long by {2} byte(s)"},
    {orx::responder::MSG_MODIFIER_NOT_HEX, "Auto Frame Response validation failed for {1}: {2}"},
    {orx::responder::MSG_MODIFIER_UNKNOWN_OPERATION,
     "Auto Frame Response validation failed for {1}: Modifier operation {2} is unknown (the "
     "operations are SET_VALUE = 16, COPY = 17, ADD = 18)"},
    {orx::responder::MSG_MODIFIER_COPY_SOURCE_EXTENDS,
     "Auto Frame Response validation failed for {1}: Modifier copy source extends {2} byte(s) "
     "beyond the end of the filter definition."},
    {orx::responder::MSG_MODIFIER_COPY_HAS_VALUE,
     "Auto Frame Response validation failed for {1}: Modifier COPY takes no Value (it copies "
     "from the received frame at From)"},
    {orx::responder::MSG_MODIFIER_ADD_VALUE_TOO_BIG,
     "Auto Frame Response validation failed for {1}: Modifier ADD Value does not fit the {2} "
     "bit(s) under its Mask"},
};

}  // namespace

namespace orx::responder {

// The flag makes repeated calls harmless: the data model is activated at most once. It always
// returns true, which lets it initialise a static.
bool InitAttributeBuilder() {
    static bool s_activated = false;
    if (!s_activated) {
        s_activated = true;
        CMetaClassManager::Instance().ActivateDataModel(RESPONDER_PLUGIN_ID);
    }
    return true;
}

// Each entry is added as a string resource as soon as the object is constructed, so a temporary is
// enough.
ResponderResourceRegisterer::ResponderResourceRegisterer() {
    for (const MessageEntry& m : kMessages) {
        CResourceManager::Instance().AddStringResource(m.id, m.text);
    }
}

}  // namespace orx::responder

// This module is linked last, so its initialiser runs after every class module has registered
// its make and destroy functions (the host accepts them in any order all the same).
static const bool s_attributesBuilt = orx::responder::InitAttributeBuilder();

int PluginRegister() {
    (void)s_attributesBuilt;
    { orx::responder::ResponderResourceRegisterer registerer; }

    // The registering text has no placeholder; the empty string is streamed in and nothing is
    // filled.
    ResourceFormatter formatter(orx::responder::MSG_REGISTERING_RESPONDER);
    formatter << std::string();
    if (BLLLogger* log = devLogger(); log && log->IsEnabledFor(LOG_INFO)) {
        log->Info(formatter.ToString(), __FILE__, __LINE__);
    }

    // The string resources are already in place here, since the registerer block ran first.
    orx::core::CProtocolModule::Instance().RegisterProtocol(CResponderProtocol::Instance());
    orx::responder::CResponderResultsHandler::Instance().RegisterHandlers();
    orx::core::CResultProviderRegistry::Instance().RegisterResultProviderRegistration(
        MakeDelegate(&orx::responder::RegisterResultProvider));
    // Returns zero even though RegisterHandlers' result is not checked.
    return 0;
}

// Nothing registered by PluginRegister is undone here.
int PluginUnregister() {
    return 0;
}

const char* PluginVersion() {
    return kVersion;
}
