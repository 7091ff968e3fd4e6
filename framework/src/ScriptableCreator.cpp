/*
 * Creates and destroys scriptable objects. Create finds the metaclass by id or name and generates
 * a fresh handle, while CreateWithHandle takes the caller's handle and always runs OnInit. Place
 * builds the object, resets its properties, registers the handle, sets a default name, CREATED
 * state and parent, then initialises it, destroying the object if any of these steps throws.
 * Destroy removes children recursively before the object, using the metaclass's Destroy when one
 * is known.
 */
#include <orx/framework/ScriptableCreator.h>

#include <sstream>

#include <orx/framework/HandleRegistry.h>
#include "HexId.h"

namespace orx::framework {

namespace {

using detail::HexId;

CScriptable* MakeObject(const CMetaClass& mc) {
    // A make function wins even for an abstract class. Without one, only classes whose plugin id
    // is 0 become plain CScriptable objects.
    if (mc.IsAbstract() && !mc.HasMakeFunc()) {
        throw COrxLogicError("Trying to create an abstract class : " + mc.GetName());
    }
    CScriptable* object = nullptr;
    if (mc.HasMakeFunc()) {
        object = mc.Make();
    } else if (mc.GetClassId().GetPluginId() == 0) {
        // Host classes without behaviour of their own are plain objects.
        object = new CScriptable();
    } else {
        throw COrxLogicError("No make function registered for class " + mc.GetName() + " (" +
                             HexId(mc.GetClassId()) + ")");
    }
    if (!object) {
        throw COrxLogicError("The make function of class " + mc.GetName() + " made no object");
    }
    return object;
}

CScriptable* Place(const CMetaClass& mc, Handle handle, CScriptable* parent, bool init) {
    CScriptable* object = MakeObject(mc);
    // The handle is set and registered before the try block, so the destructor reached through
    // Destroy unregisters it if a later step throws.
    object->InitFromMetaClass(mc, handle);
    CHandleRegistry::Instance().Add(handle, object);
    try {
        // An empty name becomes the class name and handle, e.g. class "Item" with handle 7 gives
        // "Item 7".
        if (object->GetT<std::string>(PROP_NAME).empty()) {
            object->SetValues(PROP_NAME,
                              {PropertyScalar(mc.GetName() + " " + std::to_string(handle))});
        }
        object->SetObjectState(ObjectState::CREATED);
        if (parent)
            object->SetParent(parent);
        // A false OnInit is turned into a throw, so the catch below destroys the half-built
        // object.
        if (init && !object->OnInit()) {
            throw COrxLogicError("Initialisation of a new " + mc.GetName() + " object failed");
        }
    } catch (...) {
        CScriptableCreator::Destroy(object);
        throw;
    }
    return object;
}

}  // namespace

// Lets smart pointers release objects through Destroy, so children and the metaclass's Destroy are
// handled too.
void ScriptableDeleter::operator()(CScriptable* object) const {
    CScriptableCreator::Destroy(object);
}

CScriptable* CScriptableCreator::Create(ClassId classId, CScriptable* parent, bool init) {
    const CMetaClass* mc = CMetaClassManager::Instance().GetClass(classId);
    if (!mc)
        throw COrxLogicError("Unknown class id " + HexId(classId));
    return Place(*mc, CHandleRegistry::Instance().GenerateHandle(), parent, init);
}

CScriptable* CScriptableCreator::Create(const std::string& className, CScriptable* parent,
                                        bool init) {
    const CMetaClass* mc = CMetaClassManager::Instance().GetClass(className);
    if (!mc)
        throw COrxLogicError("Unknown class " + className);
    return Place(*mc, CHandleRegistry::Instance().GenerateHandle(), parent, init);
}

CScriptable* CScriptableCreator::CreateWithHandle(ClassId classId, Handle handle,
                                                  CScriptable* parent) {
    const CMetaClass* mc = CMetaClassManager::Instance().GetClass(classId);
    if (!mc)
        throw COrxLogicError("Unknown class id " + HexId(classId));
    return Place(*mc, handle, parent, true);
}

void CScriptableCreator::Destroy(CScriptable* object) {
    // A null object is ignored.
    if (!object)
        return;
    // Children go first, last child first, so their parent is intact while they are destroyed.
    ScriptableVec children;
    // Taken as a copy, because destroying a child edits this object's link list.
    object->GetAllRelated(children, RelationType(PARENT_CHILD));
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        Destroy(*it);
    const CMetaClass* mc = nullptr;
    // GetMetaClass throws for an object that never went through InitFromMetaClass; such objects
    // are deleted directly.
    try {
        mc = &object->GetMetaClass();
    } catch (const COrxLogicError&) {
        mc = nullptr;
    }
    if (mc) {
        mc->Destroy(object);
    } else {
        delete object;
    }
}

}  // namespace orx::framework
