/*
 * Implements scriptable objects that hold property values described by a metaclass, typed links to
 * other objects, and change notifications. Setters coerce or parse values and store them only when
 * they differ; Changed then marks the object modified, or its subtree for the active flag, runs
 * the hook and calls that property's delegates. Relations are kept as paired forward and backward
 * Link lists, and Link_ and Unlink update both ends, the child's parent pointer, the modified
 * state and the relation delegates. A process-wide tracker records which objects hold delegates
 * bound to which object, so a destroyed object is purged from every holder before its links are
 * dropped silently and its handle is unregistered.
 */
#include <orx/framework/Scriptable.h>

#include <algorithm>
#include <map>

#include <orx/framework/Command.h>
#include <orx/framework/HandleRegistry.h>
#include <orx/text/Text.h>

namespace orx::framework {

namespace {

// Which objects hold delegates bound to which object, so that an object that is destroyed
// without unregistering its handlers never leaves a dangling delegate behind.
class DelegateTracker {
  public:
    // Function-local static: one tracker for the whole process, built on first use.
    static DelegateTracker& Instance() {
        static DelegateTracker instance;
        return instance;
    }
    // Duplicates are kept: each registration of a delegate bound to `bound` adds one entry, and
    // one Remove takes one back.
    void Add(const void* bound, CScriptable* holder) { m_holders.emplace(bound, holder); }
    // Erases only the first matching entry, so a holder with two delegates bound to the same
    // object keeps the other one.
    void Remove(const void* bound, CScriptable* holder) {
        auto range = m_holders.equal_range(bound);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == holder) {
                m_holders.erase(it);
                return;
            }
        }
    }
    // Returns and erases every holder of `bound` at once, so later Remove calls for that object
    // find nothing.
    std::vector<CScriptable*> TakeHolders(const void* bound) {
        std::vector<CScriptable*> holders;
        auto range = m_holders.equal_range(bound);
        for (auto it = range.first; it != range.second; ++it)
            holders.push_back(it->second);
        m_holders.erase(range.first, range.second);
        return holders;
    }

  private:
    std::multimap<const void*, CScriptable*> m_holders;
};

}  // namespace

// Allocated on demand by Notify(); an object with no listeners keeps m_notify null, and every
// notifying path checks for that.
struct CScriptable::Notifications {
    // One delegate set per property id, looked up by Changed.
    std::map<PropId, Delegate<PropertyChangeDelegate>> properties;
    Delegate<RelationChangeDelegate> relations;
    // Those called only for related objects of a class, by that class.
    std::map<uint32_t, Delegate<RelationChangeDelegate>> relationsOf;
    // Delegates held, by the object they are bound to (for the tracker).
    std::multimap<const void*, int> bound;

    // Searches the general set and every per-class set, so a relation delegate can be refused
    // wherever it is already registered.
    bool HasRelationDelegate(const RelationChangeDelegate& d) const {
        if (relations.Contains(d))
            return true;
        for (const auto& [id, set] : relationsOf) {
            if (set.Contains(d))
                return true;
        }
        return false;
    }
    void RemoveRelationDelegate(const RelationChangeDelegate& d) {
        // Sets emptied stay: a notification may be walking one of them.
        relations -= d;
        for (auto& [id, set] : relationsOf)
            set -= d;
    }
    // Drops the delegates bound to `object`: a lookup per set, whatever their sizes.
    void Purge(const void* object) {
        // Called on a holder while `object` is being destroyed, so none of its sets keeps a
        // delegate bound to that object.
        for (auto& [id, set] : properties)
            set.EraseBoundTo(object);
        relations.EraseBoundTo(object);
        for (auto& [id, set] : relationsOf)
            set.EraseBoundTo(object);
        // Erases every entry with that key; the tracker side was already taken by TakeHolders.
        bound.erase(object);
    }
};

// The message names the stored type and whether it is a collection, followed by the type the
// caller wanted.
void ThrowPropertyTypeError(const CMetaProperty& meta, const char* wanted) {
    throw COrxLogicError(
        "Property " + meta.GetName() + " is a " + PropertyTypeName(meta.GetType()) +
        (meta.IsCollection() ? " collection" : "") + " and cannot be read as " + wanted);
}

// --- Property ------------------------------------------------------------------------------

Property::Property(const CMetaProperty& meta) : m_meta(&meta), m_values(meta.GetDefaultValues()) {}

// Joins scalars with a bare comma; values 1, 2 and 3 give "1,2,3", and an empty list gives "".
std::string Property::GetValueText() const {
    std::string text;
    for (size_t i = 0; i < m_values.size(); ++i) {
        if (i)
            text += ",";
        text += CMetaProperty::ScalarToString(m_values[i]);
    }
    return text;
}

// --- CScriptable ---------------------------------------------------------------------------

CScriptable::CScriptable() = default;

// Links are dropped first, with no notification. Then every other holder purges its delegates
// bound to this object, and this object's own registrations are taken out of the tracker so no
// entry still points at it.
CScriptable::~CScriptable() {
    DetachAll();
    auto& tracker = DelegateTracker::Instance();
    for (CScriptable* holder : tracker.TakeHolders(this)) {
        if (holder != this && holder->m_notify)
            holder->m_notify->Purge(this);
    }
    if (m_notify) {
        for (auto& [object, unused] : m_notify->bound) {
            (void)unused;
            tracker.Remove(object, this);
        }
    }
    // Unregisters only when the handle still maps to this object; an entry for another object is
    // left alone.
    if (m_handle != NULL_HANDLE && CHandleRegistry::Instance().Find(m_handle) == this) {
        CHandleRegistry::Instance().Remove(m_handle);
        // Nothing is kept about an object that is gone (handles are never reused).
        CCommandStatusManager::Instance().Forget(m_handle);
    }
}

const CMetaClass& CScriptable::GetMetaClass() const {
    if (!m_metaClass)
        throw COrxLogicError("Object was not made through its meta class");
    return *m_metaClass;
}

// Walks the class and its parent chain comparing names, so an object also matches every base
// class; throws when there is no metaclass.
bool CScriptable::IsTypeOf(const std::string& className) const {
    for (const CMetaClass* c = &GetMetaClass(); c; c = c->GetParent()) {
        if (c->GetName() == className)
            return true;
    }
    return false;
}

// Properties start from their defaults and are built in the order of GetProperties(), the order
// that slot indexes are used against.
void CScriptable::InitFromMetaClass(const CMetaClass& metaClass, Handle handle) {
    m_metaClass = &metaClass;
    m_handle = handle;
    m_properties.clear();
    m_properties.reserve(metaClass.GetProperties().size());
    for (const CMetaProperty* meta : metaClass.GetProperties())
        m_properties.emplace_back(*meta);
}

// Default hook: does nothing. Changed calls it after marking state and before any delegates.
void CScriptable::OnPropertyModified(Property&) {}

// -1 when the object has no metaclass or the class lacks the id.
int CScriptable::Slot(PropId id) const {
    return m_metaClass ? m_metaClass->IndexOf(id) : -1;
}

bool CScriptable::HasProperty(PropId id) const {
    return Slot(id) >= 0;
}

Property& CScriptable::GetProperty(PropId id) {
    int slot = Slot(id);
    if (slot < 0) {
        // The id is printed in hex: id 42 gives "0x2a".
        throw COrxLogicError("Class " + GetMetaClass().GetName() + " has no property with id 0x" +
                             [&] {
                                 char buf[16];
                                 std::snprintf(buf, sizeof buf, "%x", id);
                                 return std::string(buf);
                             }());
    }
    return m_properties[slot];
}

const Property& CScriptable::GetProperty(PropId id) const {
    // Reuses the non-const lookup and its throw; nothing is modified through the cast.
    return const_cast<CScriptable*>(this)->GetProperty(id);
}

const std::string& CScriptable::GetStringRef(PropId id) const {
    const Property& p = GetProperty(id);
    // Passes only when exactly one value is held and it is a string; an empty list or any other
    // type throws.
    const std::string* text =
        p.m_values.size() == 1 ? std::get_if<std::string>(&p.m_values.front()) : nullptr;
    if (!text)
        ThrowPropertyTypeError(p.GetMetaProperty(), "string");
    return *text;
}

// Works by slot rather than id. Collections are rejected, and the value is coerced before being
// compared and stored.
void CScriptable::SetScalarAt(int index, PropertyScalar value) {
    if (index < 0 || static_cast<size_t>(index) >= m_properties.size())
        throw COrxLogicError("Class " + GetMetaClass().GetName() + " has no property at " +
                             std::to_string(index));
    Property& p = m_properties[static_cast<size_t>(index)];
    const CMetaProperty& meta = p.GetMetaProperty();
    if (meta.IsCollection())
        throw COrxRunTimeError("Property " + meta.GetName() + " holds a list of values");
    std::string why;
    if (!meta.Coerce(value, &why)) {
        throw COrxRunTimeError("Property " + meta.GetName() + " of " + GetMetaClass().GetName() +
                               ": " + why);
    }
    // The comparison is made after coercion, so a value that coerces to the stored one causes no
    // Changed call.
    if (p.m_values.size() == 1 && p.m_values.front() == value)
        return;
    // resize(1) also drops any values beyond the first.
    p.m_values.resize(1);
    p.m_values.front() = std::move(value);
    Changed(p);
}

// Every value is coerced before anything is stored, so one bad value leaves the property
// untouched. An empty list is accepted only for collections.
void CScriptable::SetValues(PropId id, std::vector<PropertyScalar> values) {
    Property& p = GetProperty(id);
    const CMetaProperty& meta = p.GetMetaProperty();
    if (!meta.IsCollection() && values.size() != 1) {
        throw COrxRunTimeError("Property " + meta.GetName() + " holds exactly one value");
    }
    for (PropertyScalar& v : values) {
        std::string why;
        if (!meta.Coerce(v, &why)) {
            throw COrxRunTimeError("Property " + meta.GetName() + " of " +
                                   GetMetaClass().GetName() + ": " + why);
        }
    }
    // An equal list, order included, triggers no Changed call and no notification.
    if (p.m_values == values)
        return;
    p.m_values = std::move(values);
    Changed(p);
}

// Collections are split with SplitList; a single-valued property parses the whole text as one
// value, commas included. All parts are parsed before SetValues, which coerces them again.
void CScriptable::SetFromString(PropId id, const std::string& text) {
    Property& p = GetProperty(id);
    const CMetaProperty& meta = p.GetMetaProperty();
    std::vector<std::string> texts;
    if (meta.IsCollection()) {
        texts = orx::text::SplitList(text);
    } else {
        texts.push_back(text);
    }
    std::vector<PropertyScalar> values;
    for (const auto& t : texts) {
        PropertyScalar v;
        std::string why;
        if (!meta.ParseScalar(t, v, &why)) {
            throw COrxRunTimeError("Property " + meta.GetName() + ": " + why);
        }
        values.push_back(std::move(v));
    }
    SetValues(id, std::move(values));
}

// Steps in order: mark modified unless the property is transient, handle the active flag, run the
// hook, then call delegates registered for this id.
void CScriptable::Changed(Property& property) {
    if (!property.GetMetaProperty().IsTransient())
        MarkModified();
    if (property.GetId() == PROP_ACTIVE) {
        // Makes GetActivatedState report 2 until MarkClean clears it.
        m_activeChanged = true;
        // Whether an object takes part depends on its ancestors' flags too: the whole subtree
        // has to be applied again.
        MarkSubtreeModified();
    }
    OnPropertyModified(property);
    if (m_notify) {
        auto it = m_notify->properties.find(property.GetId());
        if (it != m_notify->properties.end())
            it->second(this, property.GetId());
    }
}

// Only CLEAN moves to MODIFIED. CREATED and deleted states are kept, and objects that hold no
// configuration never change state here.
void CScriptable::MarkModified() {
    if (m_state == ObjectState::CLEAN && HoldsConfiguration())
        m_state = ObjectState::MODIFIED;
}

void CScriptable::RelationChanged(CScriptable& target, RelationTypeId type) {
    // A moved object, or the source of another relation (a device given another port), changes
    // where its whole subtree belongs.
    CScriptable& moved = type == PARENT_CHILD ? target : *this;
    // For PARENT_CHILD the child is the one that moved; for any other relation it is the source.
    moved.MarkModified();
    moved.MarkSubtreeModified();
}

// Recurses only through forward PARENT_CHILD links, so the depth of the recursion equals the depth
// of the tree.
void CScriptable::MarkSubtreeModified() {
    for (const Link& l : m_forward) {
        if (l.type != PARENT_CHILD)
            continue;
        l.other->MarkModified();
        l.other->MarkSubtreeModified();
    }
}

// An inactive ancestor that has the active property wins and gives 1. Otherwise a changed flag
// gives 2, then 0 if active and 1 if not. For example, an active child of an inactive parent gives
// 1.
int CScriptable::GetActivatedState() const {
    for (const CScriptable* p = m_parent; p; p = p->m_parent) {
        if (p->HasProperty(PROP_ACTIVE) && !p->GetActive())
            return 1;
    }
    if (m_activeChanged)
        return 2;
    return GetActive() ? 0 : 1;
}

// --- relations -----------------------------------------------------------------------------

void CScriptable::Link_(CScriptable& target, RelationTypeId type) {
    // No duplicate check and no unlinking of an old parent here; AddObject and SetParent do those
    // before calling.
    m_forward.push_back(Link{type, &target});
    target.m_backward.push_back(Link{type, this});
    if (type == PARENT_CHILD)
        target.m_parent = this;
    RelationChanged(target, type);
    // Both ends are told: this object sees the forward direction, the target the backward one,
    // after state has been marked.
    NotifyRelation(target, RelationType(type, DIR_FORWARD), true);
    target.NotifyRelation(*this, RelationType(type, DIR_BACKWARD), true);
}

void CScriptable::Unlink(CScriptable& target, RelationTypeId type) {
    // Scans from the end, removes one matching link and reports whether it found one.
    auto drop = [](std::vector<Link>& links, RelationTypeId t, CScriptable* other) {
        for (size_t i = links.size(); i-- > 0;) {
            if (links[i].type == t && links[i].other == other) {
                links.erase(links.begin() + static_cast<long>(i));
                return true;
            }
        }
        return false;
    };
    // Without a forward link nothing changes and nobody is notified.
    if (!drop(m_forward, type, &target))
        return;
    drop(target.m_backward, type, this);
    if (type == PARENT_CHILD)
        target.m_parent = nullptr;
    RelationChanged(target, type);
    NotifyRelation(target, RelationType(type, DIR_FORWARD), false);
    target.NotifyRelation(*this, RelationType(type, DIR_BACKWARD), false);
}

// General delegates are called first, then the per-class sets whose class `other` is an instance
// of.
void CScriptable::NotifyRelation(CScriptable& other, RelationType type, bool added) {
    if (!m_notify)
        return;
    if (!m_notify->relations.empty())
        m_notify->relations(*this, other, type, added);
    if (m_notify->relationsOf.empty())
        return;
    // The classes are gathered first: a handler may register or remove delegates.
    std::vector<uint32_t> classes;
    for (const auto& [id, set] : m_notify->relationsOf) {
        if (other.IsTypeOf(ClassId(id)))
            classes.push_back(id);
    }
    for (uint32_t id : classes)
        m_notify->relationsOf[id](*this, other, type, added);
}

// The cycle check walks up from the new parent. Making A's grandchild its parent finds A and
// throws before any link changes. The old parent is unlinked first, so delegates see a removal,
// then an addition.
void CScriptable::SetParent(CScriptable* parent) {
    if (parent == m_parent)
        return;
    for (CScriptable* p = parent; p; p = p->m_parent) {
        if (p == this) {
            throw COrxLogicError("An object cannot be placed under itself or its descendant");
        }
    }
    if (m_parent)
        m_parent->Unlink(*this, PARENT_CHILD);
    if (parent)
        parent->Link_(*this, PARENT_CHILD);
}

// PARENT_CHILD goes through SetParent, so a child keeps one parent and cycles are refused. Other
// relations are turned into source → target and added only once.
void CScriptable::AddObject(CScriptable& other, RelationType type) {
    if (type.id == PARENT_CHILD) {
        if (type.dir == DIR_FORWARD) {
            other.SetParent(this);
        } else {
            SetParent(&other);
        }
        return;
    }
    CScriptable& source = type.dir == DIR_FORWARD ? *this : other;
    CScriptable& target = type.dir == DIR_FORWARD ? other : *this;
    if (source.HasRelation(target, RelationType(type.id, DIR_FORWARD)))
        return;
    source.Link_(target, type.id);
}

// Does nothing when no such link exists.
void CScriptable::RemoveObject(CScriptable& other, RelationType type) {
    CScriptable& source = type.dir == DIR_FORWARD ? *this : other;
    CScriptable& target = type.dir == DIR_FORWARD ? other : *this;
    source.Unlink(target, type.id);
}

// Replaces every object related by `type` with `other`, or removes them all when it is null.
// Nothing happens when `other` is already the only one.
void CScriptable::SetObject(CScriptable* other, RelationType type) {
    if (type.id == PARENT_CHILD && type.dir == DIR_BACKWARD) {
        SetParent(other);
        return;
    }
    ScriptableVec current;
    // `current` is a copy, so RemoveObject can edit the link lists while the loop runs.
    GetAllRelated(current, type);
    if (other && current.size() == 1 && current.front() == other)
        return;
    for (CScriptable* o : current)
        RemoveObject(*o, type);
    if (other)
        AddObject(*other, type);
}

// Matches type and identity only; deleted objects count.
bool CScriptable::HasRelation(const CScriptable& other, RelationType type) const {
    const auto& links = type.dir == DIR_FORWARD ? m_forward : m_backward;
    return std::any_of(links.begin(), links.end(),
                       [&](const Link& l) { return l.type == type.id && l.other == &other; });
}

// Appends without clearing `out` and includes deleted objects, unlike GetObject and GetObjects.
void CScriptable::GetAllRelated(ScriptableVec& out, RelationType type) const {
    const auto& links = type.dir == DIR_FORWARD ? m_forward : m_backward;
    for (const Link& l : links) {
        if (l.type == type.id)
            out.push_back(l.other);
    }
}

// Returns the first match in link order, skipping deleted objects; ANY_CLASS_ID matches every
// class.
CScriptable* CScriptable::GetObject(ClassId classId, RelationType type) const {
    const auto& links = type.dir == DIR_FORWARD ? m_forward : m_backward;
    for (const Link& l : links) {
        if (l.type != type.id || l.other->IsDeleted())
            continue;
        if (classId == ANY_CLASS_ID || l.other->IsTypeOf(classId))
            return l.other;
    }
    return nullptr;
}

// Same search by class name, without the ANY_CLASS_ID wildcard.
CScriptable* CScriptable::GetObject(const std::string& className, RelationType type) const {
    const auto& links = type.dir == DIR_FORWARD ? m_forward : m_backward;
    for (const Link& l : links) {
        if (l.type != type.id || l.other->IsDeleted())
            continue;
        if (l.other->IsTypeOf(className))
            return l.other;
    }
    return nullptr;
}

// Appends every match to `out` without clearing it.
void CScriptable::GetObjects(ScriptableVec& out, ClassId classId, RelationType type) const {
    const auto& links = type.dir == DIR_FORWARD ? m_forward : m_backward;
    for (const Link& l : links) {
        if (l.type != type.id || l.other->IsDeleted())
            continue;
        if (classId == ANY_CLASS_ID || l.other->IsTypeOf(classId))
            out.push_back(l.other);
    }
}

// Removes the mirror entry of each link from the other object, one per link. A child's m_parent is
// cleared only if it still points here.
void CScriptable::DetachAll() {
    // Silent: an object being destroyed notifies nobody, and nobody calls into it any more.
    for (const Link& l : m_forward) {
        auto& back = l.other->m_backward;
        for (size_t i = back.size(); i-- > 0;) {
            if (back[i].type == l.type && back[i].other == this) {
                back.erase(back.begin() + static_cast<long>(i));
                break;
            }
        }
        if (l.type == PARENT_CHILD && l.other->m_parent == this)
            l.other->m_parent = nullptr;
    }
    for (const Link& l : m_backward) {
        auto& fwd = l.other->m_forward;
        for (size_t i = fwd.size(); i-- > 0;) {
            if (fwd[i].type == l.type && fwd[i].other == this) {
                fwd.erase(fwd.begin() + static_cast<long>(i));
                break;
            }
        }
    }
    m_forward.clear();
    m_backward.clear();
    m_parent = nullptr;
}

// --- notifications -------------------------------------------------------------------------

CScriptable::Notifications& CScriptable::Notify() {
    // Created on first registration only.
    if (!m_notify)
        m_notify = std::make_unique<Notifications>();
    return *m_notify;
}

// Empty delegates are ignored, and an unknown id throws before anything is stored. A repeat
// registration adds nothing, but the delegate is still called at once with the id.
void CScriptable::RegisterPropertyChangeDelegate(PropId id, const PropertyChangeDelegate& d) {
    if (d.empty())
        return;
    GetProperty(id);  // raises for a property the class does not have
    auto& set = Notify().properties[id];
    if (!set.Contains(d)) {
        set += d;
        // One bound entry and one tracker entry per registration, matched one-for-one by
        // Unregister.
        m_notify->bound.emplace(d.GetObject(), 0);
        DelegateTracker::Instance().Add(d.GetObject(), this);
    }
    // A new listener learns the current value at once.
    d(this, id);
}

// Acts only when the delegate is registered for this id, then drops one bound entry and one
// tracker entry for its object.
void CScriptable::UnregisterPropertyChangeDelegate(PropId id, const PropertyChangeDelegate& d) {
    if (!m_notify)
        return;
    auto it = m_notify->properties.find(id);
    if (it == m_notify->properties.end() || !it->second.Contains(d))
        return;
    it->second -= d;
    auto b = m_notify->bound.find(d.GetObject());
    if (b != m_notify->bound.end())
        m_notify->bound.erase(b);
    DelegateTracker::Instance().Remove(d.GetObject(), this);
}

void CScriptable::RegisterRelationChangeDelegate(const RelationChangeDelegate& d,
                                                 ClassId relatedClass) {
    // A delegate already registered anywhere is refused, so registering it for a second class does
    // nothing. Unlike property delegates, there is no initial call.
    if (d.empty() || Notify().HasRelationDelegate(d))
        return;
    // ANY_CLASS_ID selects the general set, which is called for every related object.
    if (relatedClass.Value() == ANY_CLASS_ID)
        m_notify->relations += d;
    else
        m_notify->relationsOf[relatedClass.Value()] += d;
    m_notify->bound.emplace(d.GetObject(), 0);
    DelegateTracker::Instance().Add(d.GetObject(), this);
}

void CScriptable::UnregisterRelationChangeDelegate(const RelationChangeDelegate& d) {
    // Removes the delegate from the general set and from every per-class set.
    if (!m_notify || !m_notify->HasRelationDelegate(d))
        return;
    m_notify->RemoveRelationDelegate(d);
    auto b = m_notify->bound.find(d.GetObject());
    if (b != m_notify->bound.end())
        m_notify->bound.erase(b);
    DelegateTracker::Instance().Remove(d.GetObject(), this);
}

// --- apply state ---------------------------------------------------------------------------

bool CScriptable::IsObjectDirty(bool recursive) const {
    // Objects that hold no configuration are reported clean without looking at their children.
    if (!HoldsConfiguration())
        return false;
    // Any state other than CLEAN counts as dirty, including CREATED and the deleted states.
    if (m_state != ObjectState::CLEAN)
        return true;
    if (!recursive)
        return false;
    for (const Link& l : m_forward) {
        if (l.type == PARENT_CHILD && l.other->IsObjectDirty(true))
            return true;
    }
    return false;
}

void CScriptable::MarkDelete() {
    // Repeated calls do nothing. The hook runs before the state changes, and children are marked
    // recursively afterwards.
    if (IsDeleted())
        return;
    OnMarkDelete();
    // An object created and never applied becomes DELETED_UNAPPLIED; any other becomes DELETED.
    m_state =
        m_state == ObjectState::CREATED ? ObjectState::DELETED_UNAPPLIED : ObjectState::DELETED;
    ScriptableVec children;
    GetAllRelated(children, RelationType(PARENT_CHILD));
    for (CScriptable* child : children)
        child->MarkDelete();
}

void CScriptable::MarkClean() {
    // Deleted states are left as they are, while the active-change flag is cleared in every case.
    if (m_state == ObjectState::CREATED || m_state == ObjectState::MODIFIED) {
        m_state = ObjectState::CLEAN;
    }
    m_activeChanged = false;
}

}  // namespace orx::framework
