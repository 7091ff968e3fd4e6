/*
 * Ends an apply of the project: the project is validated, every handler registered for the project
 * class is run against one shared context, and the objects are then marked clean and deleted ones
 * destroyed. On success every live object in the handle registry is marked clean. When a handler
 * throws, only the trees of the objects recorded in the context are marked clean, and only deleted
 * objects among those are destroyed. Either way, command status kept for destroyed objects is
 * pruned afterwards.
 */
#include <orx/core/Apply.h>

#include <algorithm>

#include <orx/core/HostClasses.h>
#include <orx/core/Results.h>
#include <orx/framework/Command.h>
#include <orx/framework/HandleRegistry.h>
#include <orx/framework/NamedLogger.h>
#include <orx/framework/ScriptableCreator.h>

namespace orx::core {

using namespace orx::framework;

namespace {

constinit orx::framework::NamedLogger g_applyLog{"framework.apply"};

// Marks the object and its whole parent-child subtree clean, recursing depth first; a deleted
// child is not descended into, so it and everything under it stay as they are.
void CleanTree(CScriptable& object) {
    object.MarkClean();
    ScriptableVec children;
    object.GetAllRelated(children, RelationType(PARENT_CHILD));
    for (CScriptable* child : children) {
        if (!child->IsDeleted())
            CleanTree(*child);
    }
}

// Destroys deleted objects whose parent is not itself deleted (their descendants go with them).
void DestroyDeleted(const std::vector<CScriptable*>& candidates) {
    // Only the topmost deleted objects are collected; a deleted object under a deleted parent is
    // left out because destroying the parent takes it too.
    std::vector<Handle> roots;
    for (CScriptable* object : candidates) {
        if (!object->IsDeleted())
            continue;
        CScriptable* parent = object->GetParent();
        if (parent && parent->IsDeleted())
            continue;
        roots.push_back(object->GetObjectHandle());
    }
    // Newest first, so later objects that may refer to older ones go before them.
    std::sort(roots.rbegin(), roots.rend());
    for (Handle h : roots) {
        // Looked up again by handle because an earlier destroy may already have taken this object
        // with a deleted ancestor higher up; such objects are skipped.
        if (CScriptable* object = CHandleRegistry::Instance().Find(h)) {
            CScriptableCreator::Destroy(object);
        }
    }
}

}  // namespace

// Null objects and objects that were not applied are ignored; each handle is kept once, in the
// order it was first reported.
void ApplyContext::AddProcessedObject(CScriptable* object, bool applied) {
    if (!object || !applied)
        return;
    if (m_seen.insert(object->GetObjectHandle()).second)
        m_processed.push_back(object->GetObjectHandle());
}

bool ApplyContext::WasProcessed(Handle handle) const {
    return m_seen.count(handle) != 0;
}

ApplyObjectHandler::ApplyObjectHandler(std::string name, std::string key, ClassId classId,
                                       ApplyDelegate delegate, bool perObject)
    : m_name(std::move(name)),
      m_key(std::move(key)),
      m_classId(classId),
      m_delegate(delegate),
      m_perObject(perObject) {}

ApplyToILHandlerRegistry& ApplyToILHandlerRegistry::Instance() {
    static ApplyToILHandlerRegistry instance;
    return instance;
}

void ApplyToILHandlerRegistry::RegisterOnApplyObjectHandler(const ApplyObjectHandler& handler) {
    m_handlers.push_back(handler);
}

// The call makes sure the project root exists before validating, since Instance creates it under
// its reserved handle on first use.
ApplyResult ProjectApply::Validate() {
    CProject::Instance();
    ValidationContext context;
    ValidatorRegistry::Instance().Validate(CProject::CLASS_ID(), context);
    ApplyResult result;
    result.messages = context.GetMessages();
    // Any error recorded in the context fails the result; the messages, warnings included, are
    // returned either way.
    result.ok = !context.HasErrors();
    return result;
}

ApplyResult ProjectApply::Apply() {
    ApplyResult result = Validate();
    if (!result.ok) {
        result.error = "Validation failed";
        return result;
    }
    ApplyContext context;
    // A copy of the registered handlers, so the loop is not disturbed by handlers registered while
    // it runs.
    const std::vector<ApplyObjectHandler> handlers =
        ApplyToILHandlerRegistry::Instance().GetHandlers();
    try {
        for (const ApplyObjectHandler& h : handlers) {
            // Only handlers registered for the project class with a non-empty delegate are run, in
            // registration order.
            if (h.GetClassId() != CProject::CLASS_ID() || h.GetDelegate().empty())
                continue;
            h.GetDelegate()(context);
        }
    } catch (const std::exception& e) {
        result.ok = false;
        result.error = e.what();
        ORX_LOG_ERROR(g_applyLog, "Apply failed: " + result.error);
        // What reached the IL before the failure is committed; the rest stays dirty.
        std::vector<CScriptable*> processed;
        for (Handle h : context.GetProcessed()) {
            if (CScriptable* object = CHandleRegistry::Instance().Find(h)) {
                if (!object->IsDeleted())
                    CleanTree(*object);
                // Deleted objects are kept in the list so that the destroy step below can find
                // them.
                processed.push_back(object);
            }
        }
        DestroyDeleted(processed);
        CCommandStatusManager::Instance().PruneDestroyed();
        return result;
    }
    // On success the whole registry is visited, not only the objects the handlers reported.
    std::vector<CScriptable*> all = CHandleRegistry::Instance().GetAll();
    for (CScriptable* object : all) {
        if (!object->IsDeleted())
            object->MarkClean();
    }
    DestroyDeleted(all);
    // A long-lived host keeps nothing about the objects this apply destroyed.
    CCommandStatusManager::Instance().PruneDestroyed();
    result.ok = true;
    // Subscriptions whose configurations changed pick up what this apply put on the ports.
    CResultModule::Instance().RefreshDirtySubscriptions();
    return result;
}

}  // namespace orx::core
