/*
 * Frame response profiles: a static registrar gives the meta class a factory and deleter for the
 * class id, so the framework can create profiles by id. The profile finds its transmit port by
 * looking its handle up in the handle registry. It lists its active modifiers only when it answers
 * with the received frame, and it exports its payload bytes together with field placements.
 * Validation expects the parent to be a frame response config that itself has a parent. It checks
 * the frame, each active modifier, and whether the transmit port is in the same port group as the
 * config's port.
 */
#include "FrameResponseProfile.h"

#include <algorithm>

#include <orx/framework/HandleRegistry.h>
#include <orx/framework/MetaClass.h>
#include <orx/framework/Resources.h>
#include "BaseFrameResponseConfig.h"
#include "FrameResponseModifier.h"
#include "ResponderCommon.h"

namespace orx::responder {

using namespace orx::framework;
using orx::core::CPort;

namespace {

// Factory handed to the meta class. The object it creates is released only through Destroy.
CScriptable* Make() {
    return new CFrameResponseProfile();
}
void Destroy(CScriptable* object) {
    delete object;
}

// The constructor of this namespace-scope object runs while the library loads, before any profile
// can be made by class id.
struct CFrameResponseProfileCtorDtorHelper {
    CFrameResponseProfileCtorDtorHelper() {
        CMetaClass::InitMakeDestroyFuncs(CFrameResponseProfile::CLASS_ID(), &Make, &Destroy);
    }
} s_registrar;

// The port group of a port: the parent of its "PhysicalPort" object, if any.
CScriptable* PortGroupOf(const CPort& port) {
    // Follows the port-to-physical-port relation backwards. A port with no such object, or whose
    // physical port has no parent, yields nullptr.
    CScriptable* physical = port.GetObject(std::string("PhysicalPort"),
                                           RelationType(PHYSICAL_PORT_TO_PORT, DIR_BACKWARD));
    return physical ? physical->GetParent() : nullptr;
}

}  // namespace

const CMetaClass& CFrameResponseProfile::GetMetaClassStatic() {
    // The lookup runs on the first call only; later calls reuse the stored pointer.
    static const CMetaClass* metaClass = CMetaClassManager::Instance().GetClass(CLASS_ID());
    return *metaClass;
}

// Returns 0xFFFFFFFF when the transmit port handle no longer resolves to a CPort. RpcSetupConfig
// keeps only the low 16 bits, so it sends that case as 0xFFFF.
uint32_t CFrameResponseProfile::GetPortIndex() {
    auto* cfg = dynamic_cast<CBaseFrameResponseConfig*>(GetParent());
    ORX_ASSERT(cfg, "Did not find correct parent object");
    auto* port = dynamic_cast<CPort*>(CHandleRegistry::Instance().Find(GetTxPort()));
    if (!port)
        return 0xFFFFFFFF;
    return port->GetPortIndex();
}

// When the profile does not use the received frame, this returns without touching `out`, and
// callers that pass an empty vector get no modifiers.
void CFrameResponseProfile::GetActiveModifiers(std::vector<CFrameResponseModifier*>& out) {
    if (!GetUseRxFrame())
        return;
    GetObjects(out, CFrameResponseModifier::CLASS_ID(), RelationType(PARENT_CHILD, DIR_FORWARD));
    // Erase-remove drops null entries and inactive modifiers and keeps the order of the rest.
    out.erase(std::remove_if(out.begin(), out.end(),
                             [](CFrameResponseModifier* m) { return !m || !m->GetActive(); }),
              out.end());
}

void CFrameResponseProfile::GetFrame(std::vector<uint8_t>& bytes,
                                     std::vector<orx::core::PduPlacement>& pdus) {
    GetPayload(bytes, true);
    std::vector<FieldInfo> infos;
    GetFieldInfo(infos);
    // Each field becomes one placement of name, offset and length, appended after whatever `pdus`
    // already held.
    for (const FieldInfo& info : infos)
        pdus.push_back({info.name, info.offset, info.length});
}

void CFrameResponseProfile::ValidateProfile(orx::core::ValidationContext& context) {
    auto* cfg = dynamic_cast<CBaseFrameResponseConfig*>(GetParent());
    ORX_ASSERT(cfg, "Did not find correct parent config object");
    CScriptable* gramps = cfg->GetParent();
    ORX_ASSERT(gramps, "Did not find correct parent object for config");
    // Messages name the config's parent, not the profile itself.
    const std::string display = gramps->GetName();

    std::string frameError = ParseFrameXml();
    // The build check runs only for profiles that send their own payload, which are the same ones
    // RpcSetupConfig sends a processed payload for.
    if (frameError.empty() && !GetUseRxFrame()) {
        // The payload the apply sends: a frame that parses but cannot be built is reported
        // here, not raised out of the apply.
        frameError = CheckPayloadBuilds();
    }
    if (!frameError.empty()) {
        ResourceFormatter message(MSG_PROFILE_INVALID_FRAME_CONFIG);
        message << display << frameError;
        context.AddValidationError(ORX_RESPONDER_SOURCE, message.ToString(), GetObjectHandle());
    }

    std::vector<CFrameResponseModifier*> modifiers;
    // Modifiers are checked even if the frame failed. Because GetActiveModifiers returns none when
    // the received frame is not used, only echoing profiles get this check.
    GetActiveModifiers(modifiers);
    for (CFrameResponseModifier* modifier : modifiers)
        modifier->ValidateModifier(context);

    CPort* configPort = cfg->GetPort();
    auto* txPort = dynamic_cast<CPort*>(CHandleRegistry::Instance().Find(GetTxPort()));
    // Without a resolvable transmit port there is no group to compare, so no port group error is
    // raised.
    if (!txPort)
        return;
    // A config without a port gives nullptr, so no error follows only if the transmit port has no
    // group either. If the two ports sit in groups G1 and G2, the error is added.
    CScriptable* configGroup = configPort ? PortGroupOf(*configPort) : nullptr;
    if (configGroup != PortGroupOf(*txPort)) {
        ResourceFormatter message(MSG_PROFILE_WRONG_PORT_GROUP);
        message << display;
        context.AddValidationError(ORX_RESPONDER_SOURCE, message.ToString(), GetObjectHandle());
    }
}

}  // namespace orx::responder
