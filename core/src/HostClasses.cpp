/*
 * Joins the host's own classes to the object model and implements the root objects and the port
 * helpers. A static registrar loads the compiled-in data model and gives each host class its make
 * and destroy functions when the library loads. The system and project roots are looked up, or
 * made, under reserved handles on each call to Instance. Reset clears both roots' children and
 * then calls the listeners registered for the end of a reset. A port reaches its test module's
 * transport through its physical port and port group, and caches a messenger built from them.
 */
#include <orx/core/HostClasses.h>

#include <orx/core/Capabilities.h>
#include <orx/core/PduContainer.h>
#include <orx/core/Protocol.h>
#include <orx/core/Results.h>
#include <orx/framework/Command.h>
#include <orx/framework/HandleRegistry.h>
#include <orx/framework/Rpc.h>
#include <orx/framework/ScriptableCreator.h>

namespace orx::core {

// The host's own data model (generated from datamodel/core.datamodel.xml).
extern const char* const kCoreDataModelXml;

using namespace orx::framework;

namespace {

template <class T>
CScriptable* Make() {
    // Every host class is made with new and freed with delete, so the two functions are registered
    // as a pair.
    return new T();
}
void DestroyObject(CScriptable* object) {
    delete object;
}

// The root objects live for the whole process under their reserved handles.
template <class T>
T& Root(Handle handle) {
    // The object is made under the reserved handle only when none is registered there; an object
    // of another class under that handle is an error.
    CScriptable* object = CHandleRegistry::Instance().Find(handle);
    if (!object)
        object = CScriptableCreator::CreateWithHandle(T::CLASS_ID(), handle, nullptr);
    T* typed = dynamic_cast<T*>(object);
    if (!typed)
        throw COrxLogicError("Handle " + std::to_string(handle) + " is not a " +
                             CMetaClassManager::Instance().GetClass(T::CLASS_ID())->GetName());
    return *typed;
}

// The host's classes join the object model as a plug-in's do: their data model (compiled in)
// and each class's make and destroy functions, when this library is loaded.
struct HostClassRegistrar {
    HostClassRegistrar() {
        std::string error;
        // Loading the data model comes first, as the classes registered below must already be in
        // it.
        if (!CMetaClassManager::Instance().LoadDataModel(kCoreDataModelXml, "core data model",
                                                         &error)) {
            // The compiled-in model is part of the program; failing to read it is a build fault.
            throw COrxLogicError("The host's data model is invalid: " + error);
        }
        Register<COrxSystem>();
        Register<CProject>();
        Register<CPhysicalTestModule>();
        Register<CPhysicalPortGroup>();
        Register<CPhysicalPort>();
        Register<CPort>();
        Register<CProbe>();
        Register<CEmulatedDevice>();
        Register<CCommand>();
        Register<CTag>();
        Register<CProtocolStartCommand>();
        Register<CProtocolStopCommand>();
    }
    template <class T>
    static void Register() {
        // The class id must already be known from the data model loaded above.
        CMetaClass::InitMakeDestroyFuncs(T::CLASS_ID(), &Make<T>, &DestroyObject);
    }
} s_hostClasses;

}  // namespace

COrxSystem& COrxSystem::Instance() {
    return Root<COrxSystem>(1);
}

CProject& CProject::Instance() {
    return Root<CProject>(ORX_PROJECT_HANDLE);
}

Delegate<CProject::ResetDelegate>& CProject::ResetListeners() {
    static Delegate<ResetDelegate> listeners;
    return listeners;
}

void CProject::RegisterOnProjectResetCompletedDelegate(const ResetDelegate& d) {
    ResetListeners() += d;
}

void CProject::UnregisterOnProjectResetCompletedDelegate(const ResetDelegate& d) {
    ResetListeners() -= d;
}

void CProject::Reset() {
    // Subscriptions name objects about to go; their test ports are told to stop first.
    CResultModule::Instance().EndAllSubscriptions();
    for (CScriptable* root :
         {static_cast<CScriptable*>(this), static_cast<CScriptable*>(&COrxSystem::Instance())}) {
        ScriptableVec children;
        root->GetAllRelated(children, RelationType(PARENT_CHILD));
        // Children are destroyed in reverse order; the two root objects themselves are kept.
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            CScriptableCreator::Destroy(*it);
        }
    }
    RcmDBMgr::Instance().Clear();  // the capabilities belonged to the destroyed test modules
    COrxSystem::Instance().SetInSimulationMode(false);
    MarkClean();
    COrxSystem::Instance().MarkClean();
    // Listeners run last, when the roots are clean and empty.
    ResetListeners()();
}

void CPhysicalTestModule::SetIlTransport(std::shared_ptr<IlTransport> transport) {
    m_transport = std::move(transport);
    // Attached to the RPC manager only when a transport is given; a null transport just clears it.
    if (m_transport)
        CRpcManager::Instance().Attach(*m_transport);
}

CPhysicalTestModule* CPhysicalPortGroup::GetTestModule() const {
    return dynamic_cast<CPhysicalTestModule*>(GetParent());
}

CPort::~CPort() = default;

CPhysicalPort* CPort::GetPhysicalPort() const {
    return dynamic_cast<CPhysicalPort*>(
        GetObject(CPhysicalPort::CLASS_ID(), RelationType(PHYSICAL_PORT_TO_PORT, DIR_BACKWARD)));
}

CPhysicalPortGroup* CPort::GetPortGroup() const {
    CPhysicalPort* physical = GetPhysicalPort();
    return physical ? dynamic_cast<CPhysicalPortGroup*>(physical->GetParent()) : nullptr;
}

uint32_t CPort::GetPortIndex() const {
    CPhysicalPort* physical = GetPhysicalPort();
    // 0xFFFF is returned when no physical port is linked.
    return physical ? physical->GetIndex() : 0xFFFF;
}

Messenger* CPort::GetMessenger() const {
    CPhysicalPortGroup* group = GetPortGroup();
    CPhysicalTestModule* module = group ? group->GetTestModule() : nullptr;
    std::shared_ptr<IlTransport> transport = module ? module->GetIlTransport() : nullptr;
    // Without a transport the cached messenger is dropped, so a later call with a new transport
    // builds a fresh one.
    if (!transport) {
        m_messenger.reset();
        return nullptr;
    }
    uint32_t index = GetPortIndex();
    // Rebuilt whenever the transport or the port index differs from the cached one; the label uses
    // the index plus one, so index 0 is shown as "/1".
    if (!m_messenger || m_messenger->GetTransport() != transport ||
        m_messenger->GetDestination() != index) {
        m_messenger = std::make_unique<Messenger>(
            transport, index, group->GetEquipmentString() + "/" + std::to_string(index + 1));
    }
    return m_messenger.get();
}

const FilterPduFormatter& FilterPduFormatter::Instance() {
    static FilterPduFormatter instance;
    return instance;
}

const CPort* PortOf(const CScriptable& object) {
    // Walks up the ancestors, stopping at the project or the top. The nearest emulated device
    // answers with the port it is linked to, and the nearest port answers with itself; null when
    // neither comes first.
    for (const CScriptable* at = object.GetParent(); at && !at->IsTypeOf(CProject::CLASS_ID());
         at = at->GetParent()) {
        if (at->IsTypeOf(CEmulatedDevice::CLASS_ID())) {
            return dynamic_cast<const CPort*>(
                at->GetObject(CPort::CLASS_ID(), RelationType(DEVICE_TO_PORT, DIR_FORWARD)));
        }
        if (at->IsTypeOf(CPort::CLASS_ID()))
            return dynamic_cast<const CPort*>(at);
    }
    return nullptr;
}

// The default for containers whose class builds no frame: any call fails.
void CPduContainer::GetFrame(std::vector<uint8_t>&, std::vector<PduPlacement>&) {
    throw COrxRunTimeError("Objects of class " + GetMetaClass().GetName() + " do not build frames");
}

const CPduFormatter& CPduContainer::GetFormatter() const {
    static CPduFormatter defaultFormatter;
    return defaultFormatter;
}

}  // namespace orx::core
