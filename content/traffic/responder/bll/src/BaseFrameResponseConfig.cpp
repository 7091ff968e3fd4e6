/*
 * Tracks responder configurations and the port each one answers on, across three handle sets
 * shared by every instance: online, offline, and moved. OnInit puts a configuration in the offline
 * set, finds its port, and listens to that port's online property and to port relations on its
 * parent and on itself. The handlers then move the handle between sets, attach and detach ports,
 * and call CFrameResponseCommand::HandleActivate. The static list getters read those sets back and
 * drop handles whose objects no longer exist. A project reset or the destructor clears the sets.
 */
#include "BaseFrameResponseConfig.h"

#include <algorithm>

#include <orx/core/PortSetUtils.h>
#include <orx/framework/HandleRegistry.h>
#include <orx/framework/MetaClass.h>
#include <orx/framework/Resources.h>
#include "FrameResponseCommand.h"
#include "FrameResponseProfile.h"
#include "ResponderCommon.h"

namespace orx::responder {

using namespace orx::framework;
using orx::core::CEmulatedDevice;
using orx::core::CPort;
using orx::core::CProject;

// Shared by all instances and keyed by object handle. A handle is normally in either the online or
// the offline set, and it is also in the moved set while a port change has not yet been applied.
std::set<unsigned int> CBaseFrameResponseConfig::s_onlineSet;
std::set<unsigned int> CBaseFrameResponseConfig::s_offlineSet;
std::set<unsigned int> CBaseFrameResponseConfig::s_movedSet;
// Zero until the first OnInit finds the port class's "Online" property; if that lookup fails, the
// next OnInit tries again.
PropId CBaseFrameResponseConfig::s_portOnlinePropId = 0;
// Makes the first constructed instance register the project-reset delegate, and no other instance
// does.
bool CBaseFrameResponseConfig::s_regCompleted = false;

namespace {

// The metaclass factory for this abstract class throws, so only derived classes can be made
// through it.
CScriptable* MakeAbstract() {
    throw COrxLogicError("Trying to create an abstract class : CBaseFrameResponseConfig");
}
void DestroyAbstract(CScriptable*) {}

struct CBaseFrameResponseConfigCtorDtorHelper {
    CBaseFrameResponseConfigCtorDtorHelper() {
        CMetaClass::InitMakeDestroyFuncs(CBaseFrameResponseConfig::CLASS_ID(), &MakeAbstract,
                                         &DestroyAbstract);
    }
} s_registrar;

}  // namespace

const CMetaClass& CBaseFrameResponseConfig::GetMetaClassStatic() {
    // Looked up once on the first call; later calls reuse the same pointer.
    static const CMetaClass* metaClass = CMetaClassManager::Instance().GetClass(CLASS_ID());
    return *metaClass;
}

CBaseFrameResponseConfig::CBaseFrameResponseConfig() {
    if (!s_regCompleted) {
        CProject::RegisterOnProjectResetCompletedDelegate(
            &CBaseFrameResponseConfig::OnProjResetComplete);
        s_regCompleted = true;
    }
}

// Without these erases, the static sets would keep a handle that list getters would have to prune
// later.
CBaseFrameResponseConfig::~CBaseFrameResponseConfig() {
    Handle h = GetObjectHandle();
    s_movedSet.erase(h);
    s_offlineSet.erase(h);
    s_onlineSet.erase(h);
    m_portOnlineDelegate.clear();
    m_parentRelDelegate.clear();
}

const CMetaClass& CBaseFrameResponseConfig::GetMetaClass() const {
    return CScriptable::GetMetaClass();
}

const orx::core::CPduFormatter& CBaseFrameResponseConfig::GetFormatter() const {
    return orx::core::FilterPduFormatter::Instance();
}

CPort* CBaseFrameResponseConfig::GetPort() const {
    // The cached handle is only a hint: if it no longer resolves to a port, the parent chain is
    // walked again.
    if (m_portHandle != 0) {
        if (auto* port = dynamic_cast<CPort*>(CHandleRegistry::Instance().Find(m_portHandle))) {
            return port;
        }
    }
    CScriptable* current = GetParent();
    while (true) {
        // A project is the top of the search, so a configuration outside any port gets null and
        // its cache is cleared.
        if (!current || current->IsTypeOf(CProject::CLASS_ID())) {
            m_portHandle = 0;
            return nullptr;
        }
        if (current->IsTypeOf(CEmulatedDevice::CLASS_ID())) {
            current =
                current->GetObject(CPort::CLASS_ID(), RelationType(DEVICE_TO_PORT, DIR_FORWARD));
            continue;  // the same tests apply to the device's port
        }
        if (auto* port = dynamic_cast<CPort*>(current)) {
            m_portHandle = port->GetObjectHandle();
            return port;
        }
        current = current->GetParent();
    }
}

// Writes `reason` only when it returns false and the pointer is non-null.
bool CBaseFrameResponseConfig::HasValidFilter(std::string* reason) {
    std::string why;
    // With a plain text filter, only emptiness is checked. With a frame filter, the checks run in
    // order: the XML must parse, then FindEmptyElements must report nothing, and the first message
    // found is the reason.
    if (!GetUseFrameConfigFilter()) {
        if (!GetStringRef(PROP_FILTER).empty())
            return true;
        why = "Filter is empty";
    } else {
        why = ParseFrameXml();
        if (why.empty()) {
            // A frame that parses but cannot be built is a reason like any other, not a fault
            // that leaves validation.
            try {
                why = FindEmptyElements();
            } catch (const COrxRunTimeError& e) {
                why = e.what();
            }
        }
        if (why.empty())
            return true;
    }
    if (reason)
        *reason = why;
    return false;
}

std::string CBaseFrameResponseConfig::GetFilterValue() {
    return GetUseFrameConfigFilter() ? ConvertToTcpdumpFilter() : GetFilter();
}

void CBaseFrameResponseConfig::GetActiveProfiles(std::vector<CFrameResponseProfile*>& out) {
    GetObjects(out, CFrameResponseProfile::CLASS_ID(), RelationType(PARENT_CHILD, DIR_FORWARD));
    // GetObjects may return entries that do not cast, so null entries are dropped along with
    // inactive profiles.
    out.erase(std::remove_if(out.begin(), out.end(),
                             [](CFrameResponseProfile* p) { return !p || !p->GetActive(); }),
              out.end());
}

std::string CBaseFrameResponseConfig::GetDisplayName() const {
    const CScriptable* parent = GetParent();
    return parent ? parent->GetName() : GetName();
}

void CBaseFrameResponseConfig::SetOfflineState() {
    s_onlineSet.erase(GetObjectHandle());
    s_offlineSet.insert(GetObjectHandle());
}

bool CBaseFrameResponseConfig::OnInit() {
    // Every initialized configuration starts offline, which is what makes NoneCreated false from
    // here on.
    s_offlineSet.insert(GetObjectHandle());
    if (s_portOnlinePropId == 0) {
        if (const CMetaClass* portClass =
                CMetaClassManager::Instance().GetClass(CPort::CLASS_ID())) {
            if (const CMetaProperty* online = portClass->FindProperty("Online")) {
                s_portOnlinePropId = online->GetId();
            }
        }
    }
    // The delegates are created before any registration so that both the register and unregister
    // calls use these same objects.
    m_portOnlineDelegate = MakeDelegate(this, &CBaseFrameResponseConfig::OnlineChangeHandler);
    m_parentRelDelegate = MakeDelegate(this, &CBaseFrameResponseConfig::ParentRelChangeHandler);

    CScriptable* parent = GetParent();
    ORX_ASSERT(parent, "Did not properly retrieve parent object");
    // Only the parent's relations to ports matter: its children coming and going do not.
    parent->RegisterRelationChangeDelegate(m_parentRelDelegate, CPort::CLASS_ID());
    // Its own change of parent moves it as a change of the parent's port does.
    RegisterRelationChangeDelegate(m_parentRelDelegate);
    // A configuration with no port yet is still valid here; ParentRelChangeHandler attaches one
    // later.
    if (CPort* port = GetPort()) {
        port->RegisterPropertyChangeDelegate(s_portOnlinePropId, m_portOnlineDelegate);
    }
    CFrameResponseCommand::HandleActivate(*this, false);
    return true;
}

void CBaseFrameResponseConfig::OnlineChangeHandler(CScriptable* port, PropId) {
    auto* p = dynamic_cast<CPort*>(port);
    if (p && p->GetT<bool>(orx::core::PROP_PORT_ONLINE)) {
        // True only on the offline-to-online transition, so repeated online notifications do not
        // mark the object modified again.
        const bool cameOnline = s_onlineSet.count(GetObjectHandle()) == 0;
        s_offlineSet.erase(GetObjectHandle());
        s_onlineSet.insert(GetObjectHandle());
        // Applies left it out while its port was offline and still marked it applied: the next
        // apply has to send it. A deleted configuration stays deleted.
        if (cameOnline && GetObjectState() == ObjectState::CLEAN)
            SetObjectState(ObjectState::MODIFIED);
    } else {
        // A port that goes offline, or a sender that is not a port, both count as offline.
        SetOfflineState();
    }
    // Runs after the set and state updates, so activation sees the new online state.
    CFrameResponseCommand::HandleActivate(*this, true);
}

void CBaseFrameResponseConfig::ParentRelChangeHandler(CScriptable& source, CScriptable& related,
                                                      RelationType relationType, bool added) {
    // The handler serves two registrations: on itself, for its own parent link, and on the parent,
    // for port relations.
    if (&source == this) {
        // The configuration itself went to another parent: it leaves its port and follows the
        // new parent, whose relations it listens to from now on.
        if (relationType.id != PARENT_CHILD || relationType.dir != DIR_BACKWARD)
            return;
        // On removal from the old parent, the configuration stops listening there and records the
        // port it is leaving as a move.
        if (!added) {
            related.UnregisterRelationChangeDelegate(m_parentRelDelegate);
            if (CPort* port = GetPort())
                DetachFromPort(*port);
            return;
        }
        related.RegisterRelationChangeDelegate(m_parentRelDelegate, CPort::CLASS_ID());
        // Clears the cache so that GetPort walks up from the new parent instead of returning the
        // old port.
        m_portHandle = 0;
        if (CPort* port = GetPort())
            AttachToPort(*port);
        return;
    }
    auto* port = dynamic_cast<CPort*>(&related);
    if (!port)
        return;
    if (added) {
        AttachToPort(*port);
    } else {
        DetachFromPort(*port);
    }
}

void CBaseFrameResponseConfig::AttachToPort(CPort& port) {
    m_portHandle = port.GetObjectHandle();
    // Attaching does not put the handle back in the online set; that happens only when the port's
    // online property next changes.
    port.RegisterPropertyChangeDelegate(s_portOnlinePropId, m_portOnlineDelegate);
}

void CBaseFrameResponseConfig::DetachFromPort(CPort& port) {
    port.UnregisterPropertyChangeDelegate(s_portOnlinePropId, m_portOnlineDelegate);
    // Keep the first port the configuration was taken from until the move reaches the IL: a
    // move from A to B to C must still remove it from A.
    if (m_previousPortHandle == 0 || s_movedSet.count(GetObjectHandle()) == 0) {
        m_previousPortHandle = m_portHandle != 0 ? m_portHandle : port.GetObjectHandle();
    }
    s_movedSet.insert(GetObjectHandle());
    m_portHandle = 0;
    SetOfflineState();
}

void CBaseFrameResponseConfig::ForgetMove() {
    s_movedSet.erase(GetObjectHandle());
    m_previousPortHandle = 0;
}

void CBaseFrameResponseConfig::OnPropertyModified(Property& property) {
    // Activation is handled before the base class sees the change.
    if (property.GetName() == "Active")
        CFrameResponseCommand::HandleActivate(*this, false);
    CResponderContainer::OnPropertyModified(property);
}

bool CBaseFrameResponseConfig::OnMarkDelete() {
    // Unregisters only from the cached port. The set entries are left for the destructor.
    if (auto* port = dynamic_cast<CPort*>(CHandleRegistry::Instance().Find(m_portHandle))) {
        port->UnregisterPropertyChangeDelegate(s_portOnlinePropId, m_portOnlineDelegate);
    }
    if (CScriptable* parent = GetParent())
        parent->UnregisterRelationChangeDelegate(m_parentRelDelegate);
    UnregisterRelationChangeDelegate(m_parentRelDelegate);
    return true;
}

void CBaseFrameResponseConfig::ValidateConfig(orx::core::ValidationContext& context) {
    // Each check below adds its own error and validation continues, so one call can report every
    // problem at once.
    const std::string display = GetDisplayName();

    std::string reason;
    if (!HasValidFilter(&reason)) {
        ResourceFormatter message(MSG_INVALID_FILTER);
        message << display << reason;
        context.AddValidationError(ORX_RESPONDER_SOURCE, message.ToString(), GetObjectHandle());
    }

    std::vector<CFrameResponseProfile*> profiles;
    GetActiveProfiles(profiles);
    if (profiles.empty()) {
        ResourceFormatter message(MSG_NO_PROFILES);
        message << display;
        context.AddValidationError(ORX_RESPONDER_SOURCE, message.ToString(), GetObjectHandle());
    }
    for (CFrameResponseProfile* profile : profiles)
        profile->ValidateProfile(context);

    // This parse runs whether or not the frame is used as the filter, so an unusable frame is
    // reported even when a text filter is in use.
    std::string frameError = ParseFrameXml();
    if (!frameError.empty()) {
        ResourceFormatter message(MSG_INVALID_FRAME_CONFIG);
        message << GetName() << frameError;
        context.AddValidationError(ORX_RESPONDER_SOURCE, message.ToString(), GetObjectHandle());
    }

    CPort* port = GetPort();
    ORX_ASSERT(port, "Did not properly retrieve port object");
    // Port sets (aggregates) are reported because a configuration cannot answer on one.
    if (orx::core::PortSetUtils::IsPortSet(port)) {
        ResourceFormatter message(MSG_AGGREGATE_PORT);
        message << display;
        context.AddValidationError(ORX_RESPONDER_SOURCE, message.ToString(), GetObjectHandle());
    }
}

bool CBaseFrameResponseConfig::GetConfigList(std::vector<CBaseFrameResponseConfig*>& out,
                                             std::set<unsigned int>& handles) {
    // Appends to `out` without clearing it. It returns true only if at least one live
    // configuration was added. An empty set returns before `out` is touched.
    if (handles.empty())
        return false;
    size_t before = out.size();
    out.reserve(before + handles.size());
    // Dead handles are erased in place; the live ones stay where they are.
    for (auto it = handles.begin(); it != handles.end();) {
        if (auto* config =
                dynamic_cast<CBaseFrameResponseConfig*>(CHandleRegistry::Instance().Find(*it))) {
            out.push_back(config);
            ++it;
        } else {
            it = handles.erase(it);
        }
    }
    return out.size() > before;
}

bool CBaseFrameResponseConfig::GetOnlineConfigList(std::vector<CBaseFrameResponseConfig*>& out,
                                                   bool includeOffline) {
    bool online = GetConfigList(out, s_onlineSet);
    // The online list is always gathered. The offline list is gathered only when asked for, and it
    // is appended after the online entries.
    bool offline = includeOffline && GetConfigList(out, s_offlineSet);
    return online || offline;
}

bool CBaseFrameResponseConfig::GetOfflineConfigList(std::vector<CBaseFrameResponseConfig*>& out) {
    return GetConfigList(out, s_offlineSet);
}

bool CBaseFrameResponseConfig::GetMovedConfigList(std::vector<CBaseFrameResponseConfig*>& out) {
    return GetConfigList(out, s_movedSet);
}

void CBaseFrameResponseConfig::ResetMovedConfig() {
    std::vector<CBaseFrameResponseConfig*> moved;
    // Going through the getter skips dead handles, so only live configurations have their previous
    // port cleared before the set is emptied.
    GetMovedConfigList(moved);
    for (CBaseFrameResponseConfig* config : moved)
        config->m_previousPortHandle = 0;
    s_movedSet.clear();
}

bool CBaseFrameResponseConfig::NoneCreated() {
    // The moved set is ignored, because every initialized configuration is also in the online or
    // offline set.
    return s_onlineSet.empty() && s_offlineSet.empty();
}

void CBaseFrameResponseConfig::OnProjResetComplete() {
    // The sets are cleared here, but the per-object previous-port handles are left as they are.
    s_movedSet.clear();
    s_offlineSet.clear();
    s_onlineSet.clear();
}

}  // namespace orx::responder
