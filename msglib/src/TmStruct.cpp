/*
 * Implements a structure value: an ordered list of members, each pairing a name id from a string
 * catalog with a value the structure owns. The catalog is set on first use, either borrowed from
 * the owning message or created privately under shared ownership. Once set, later catalog
 * arguments have no effect. Name lookups resolve the string to an id in the catalog and then scan
 * the members in order, so the first member with a name wins, and equality compares members
 * position by position. Tm_prenamed_struct binds a null-terminated name table through
 * clear(names), registers that table in the catalog on its first add, and from then on adds
 * members by index into the table.
 */
#include <string>

#include <orx/msglib/Message.h>
#include <orx/msglib/TmStruct.h>
#include "Access.h"

using orx::msglib::detail::expect_kind;

// Tm_struct ------------------------------------------------------------------------------------

Tm_struct::Tm_struct() = default;
// Choosing the catalog here means the first member's name ids come from it rather than from a
// private catalog.
Tm_struct::Tm_struct(Tm_catalog<std::string>* catalog) {
    use_catalog(catalog);
}
Tm_struct::Tm_struct(Tm_catalog<std::string>* catalog, Tm_arena& arena)
    : members_(Tm_arena_allocator<Member>(&arena)) {
    use_catalog(catalog);
}
Tm_struct::~Tm_struct() = default;

Tm_catalog<std::string>* Tm_struct::use_catalog(Tm_catalog<std::string>* catalog) {
    // Only the first call decides the catalog. Later calls return it and ignore their argument, so
    // a structure never mixes ids from two catalogs.
    if (catalog_ == nullptr) {
        if (catalog == nullptr) {
            // With no catalog given, the structure makes its own. keep_ owns it, and clones can
            // share that ownership.
            keep_ = std::make_shared<Tm_catalog<std::string>>();
            catalog_ = keep_.get();
        } else {
            // Not owned: a structure lives inside the message that owns the catalog. Clones,
            // which may outlive it, take shared ownership (copy_members_to).
            catalog_ = catalog;
        }
    }
    return catalog_;
}

int Tm_struct::name_id(const std::string& name, Tm_catalog<std::string>* catalog) {
    // The id is whatever the catalog's add returns for the name. It is only meaningful within this
    // structure's catalog.
    return use_catalog(catalog)->add(name);
}

void Tm_struct::append(int name_id, std::unique_ptr<Tm_value> value) {
    // Duplicate names are not checked. A second member with the same name is appended, and name
    // lookups never reach it.
    members_.push_back(Member{name_id, std::move(value)});
}

void Tm_struct::add_member(const std::string& name, const std::string& value,
                           Tm_catalog<std::string>* catalog) {
    append(name_id(name, catalog), std::make_unique<Tm_string>(value));
}
void Tm_struct::add_member(const std::string& name, const char* value,
                           Tm_catalog<std::string>* catalog) {
    if (value == nullptr) {
        throw Tm_exception("add_member(): null string for member '" + name + "'");
    }
    append(name_id(name, catalog), std::make_unique<Tm_string>(value));
}
void Tm_struct::add_member(const std::string& name, const Tm_binary& value,
                           Tm_catalog<std::string>* catalog) {
    append(name_id(name, catalog), std::make_unique<Tm_binary>(value));
}
void Tm_struct::add_member_and_own(const std::string& name, Tm_value* value,
                                   Tm_catalog<std::string>* catalog) {
    // Ownership is taken before anything can throw, so the value is deleted even when the name
    // check or the catalog fails.
    std::unique_ptr<Tm_value> owned(value);
    if (!owned) {
        throw Tm_exception("add_member_and_own(): null value for member '" + name + "'");
    }
    append(name_id(name, catalog), std::move(owned));
}

void Tm_struct::add_member_by_id(int name_id, std::unique_ptr<Tm_value> value) {
    // When no catalog exists yet, this creates an empty private one, and every id then fails the
    // range check below.
    Tm_catalog<std::string>* c = use_catalog(nullptr);
    // Valid ids are 0 to size - 1. With 3 names, id 3 throws with range 0..2.
    if (name_id < 0 || name_id >= c->size()) {
        throw Tm_out_of_range_exception(name_id, 0, c->size() - 1);
    }
    if (!value) {
        throw Tm_exception("add_member_by_id(): null value");
    }
    append(name_id, std::move(value));
}

void Tm_struct::reserve(int n) {
    // Zero or negative counts are ignored instead of being converted to a huge size_t.
    if (n > 0) {
        members_.reserve(static_cast<size_t>(n));
    }
}
void Tm_struct::clear() {
    members_.clear();
}

const std::string& Tm_struct::get_member_name(int i) const {
    return catalog_->get(get_member_name_id(i));
}
int Tm_struct::get_member_name_id(int i) const {
    // Shared range check for the indexed accessors. An empty structure reports the range as
    // "(empty, 0..-1)".
    if (i < 0 || i >= get_member_count()) {
        throw Tm_out_of_range_exception(i, 0, get_member_count() - 1);
    }
    return members_[static_cast<size_t>(i)].name;
}
const Tm_value* Tm_struct::get_member(int i) const {
    // Called only for its bounds check, so a bad index throws before members_ is indexed.
    get_member_name_id(i);  // range check
    return members_[static_cast<size_t>(i)].value.get();
}

int Tm_struct::get_member_index(const std::string& name) const {
    // Without a catalog no name has an id, so every lookup reports -1.
    if (catalog_ == nullptr) {
        return -1;
    }
    // A name unknown to the catalog cannot belong to any member, so the scan is skipped.
    const int id = catalog_->find(name);
    if (id < 0) {
        return -1;
    }
    // Returns the first member with that id, which matches the order used by find_member_by_id.
    for (size_t i = 0; i < members_.size(); ++i) {
        if (members_[i].name == id) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

const Tm_value* Tm_struct::find_member(const std::string& name) const {
    const int i = get_member_index(name);
    return i < 0 ? nullptr : members_[static_cast<size_t>(i)].value.get();
}

const Tm_value* Tm_struct::find_member_by_id(int name_id, int hint) const {
    const size_t n = members_.size();
    // Fast path for callers that guess the member's position. The guess is used only when that
    // member really has the id.
    if (hint >= 0 && static_cast<size_t>(hint) < n &&
        members_[static_cast<size_t>(hint)].name == name_id) {
        size_t j = 0;
        // Even on a matching hint, earlier members are scanned so the result is the first match,
        // as with no hint. With names [5, 7, 5], id 5 and hint 2, the scan stops at 0 and returns
        // member 0.
        while (j < static_cast<size_t>(hint) && members_[j].name != name_id) {
            ++j;
        }
        return members_[j].value.get();  // hint, unless an earlier member has the name too
    }
    // A missing or wrong hint falls back to a plain scan from the start.
    for (const Member& m : members_) {
        if (m.name == name_id) {
            return m.value.get();
        }
    }
    return nullptr;
}

const Tm_value& Tm_struct::require(const std::string& name) const {
    // The same lookup as find_member, but a missing member throws with its name instead of
    // yielding null.
    const Tm_value* v = find_member(name);
    if (v == nullptr) {
        throw Tm_exception("structure has no member '" + name + "'");
    }
    return *v;
}

ORX_TM_NAMED_READERS(Tm_struct, (const std::string& name), (name),
                     "structure member '" + name + "'")

bool Tm_struct::accept(Tm_visitor& visitor) const {
    return visitor.visit_struct(*this);
}

void Tm_struct::copy_members_to(Tm_struct& target) const {
    // The target shares the source's catalog pointer, so name ids copy across unchanged.
    target.catalog_ = catalog_;
    target.keep_ = keep_;
    if (!target.keep_ && catalog_ != nullptr) {
        // A borrowed catalog becomes shared-owned by the clone when some shared_ptr already owns
        // it. Otherwise keep_ stays empty and the clone holds only the raw pointer.
        target.keep_ = catalog_->weak_from_this().lock();  // empty when not shared-owned
    }
    target.members_.reserve(members_.size());
    for (const Member& m : members_) {
        // Each value is deep-copied through clone, so the target never shares members with the
        // source. Members are appended after any the target already has.
        target.members_.push_back(Member{m.name, std::unique_ptr<Tm_value>(m.value->clone())});
    }
}

Tm_value* Tm_struct::clone() const {
    auto copy = std::make_unique<Tm_struct>();
    copy_members_to(*copy);
    return copy.release();
}

// Equality depends on order: the same members in a different order are unequal.
bool Tm_struct::equals(const Tm_value& other) const {
    if (other.get_kind() != TMK_STRUCT) {
        return false;
    }
    const auto& o = static_cast<const Tm_struct&>(other);
    if (o.members_.size() != members_.size()) {
        return false;
    }
    const bool same_catalog = o.catalog_ == catalog_;
    for (size_t i = 0; i < members_.size(); ++i) {
        const Member& a = members_[i];
        const Member& b = o.members_[i];
        // Ids are compared directly only when both structures use one catalog. Otherwise the name
        // strings are compared, so "x" with id 0 in one catalog equals "x" with id 3 in another.
        if (same_catalog ? a.name != b.name : catalog_->get(a.name) != o.catalog_->get(b.name)) {
            return false;
        }
        // Values decide through their own equals, so a nested structure is compared member by
        // member.
        if (!a.value->equals(*b.value)) {
            return false;
        }
    }
    return true;
}

// Tm_prenamed_struct ---------------------------------------------------------------------------

Tm_prenamed_struct::Tm_prenamed_struct() = default;
Tm_prenamed_struct::Tm_prenamed_struct(Tm_catalog<std::string>* catalog) : Tm_struct(catalog) {}
Tm_prenamed_struct::Tm_prenamed_struct(Tm_catalog<std::string>* catalog, Tm_arena& arena)
    : Tm_struct(catalog, arena) {}
Tm_prenamed_struct::~Tm_prenamed_struct() = default;

void Tm_prenamed_struct::clear(const char* const* names) {
    // Bounded, so a table that lost its closing null cannot run away.
    constexpr int kMaxNames = 65536;
    // Rebinding a table drops every member and forgets the cached ids, because old ids refer to
    // the previous table.
    Tm_struct::clear();
    names_ = names;
    ids_ = nullptr;
    name_count_ = 0;
    if (names == nullptr) {
        return;
    }
    while (names[name_count_] != nullptr) {
        // The check fires when the count reaches kMaxNames, so a table may hold at most 65535
        // names before its closing null.
        if (++name_count_ >= kMaxNames) {
            throw Tm_exception("Tm_prenamed_struct::clear(): name table has no closing null");
        }
    }
}

int Tm_prenamed_struct::indexed_id(int index, Tm_catalog<std::string>* catalog) {
    // Adding by index requires a bound table. After clear(nullptr), or before any clear, every add
    // throws.
    if (names_ == nullptr) {
        throw Tm_exception("Tm_prenamed_struct: add_member(" + std::to_string(index) +
                           ") before clear(names) bound a name table");
    }
    // Indexes run over the counted table. With 4 names, index 4 throws with range 0..3.
    if (index < 0 || index >= name_count_) {
        throw Tm_out_of_range_exception(index, 0, name_count_ - 1);
    }
    if (ids_ == nullptr) {
        // The table is registered in the catalog only once per binding, and ids_ keeps a reference
        // into the catalog's result for later adds.
        ids_ = &use_catalog(catalog)->add_table(names_);
    }
    // The id for a table entry comes from the catalog, not from the index, so the two may differ.
    return (*ids_)[static_cast<size_t>(index)];
}

// Defines one add_member overload per arithmetic type. Each wraps the number in a simple value
// through tm_make_simple and appends it under the table name at index.
#define ORX_TM_PRENAMED_ADD(T)                                                                  \
    void Tm_prenamed_struct::add_member(int index, T value, Tm_catalog<std::string>* catalog) { \
        append(indexed_id(index, catalog), std::unique_ptr<Tm_value>(tm_make_simple(value)));   \
    }
ORX_TM_PRENAMED_ADD(bool)
ORX_TM_PRENAMED_ADD(signed char)
ORX_TM_PRENAMED_ADD(short)
ORX_TM_PRENAMED_ADD(int)
ORX_TM_PRENAMED_ADD(long)
ORX_TM_PRENAMED_ADD(long long)
ORX_TM_PRENAMED_ADD(unsigned char)
ORX_TM_PRENAMED_ADD(unsigned short)
ORX_TM_PRENAMED_ADD(unsigned int)
ORX_TM_PRENAMED_ADD(unsigned long)
ORX_TM_PRENAMED_ADD(unsigned long long)
ORX_TM_PRENAMED_ADD(double)
#undef ORX_TM_PRENAMED_ADD

void Tm_prenamed_struct::add_member(int index, const char* value,
                                    Tm_catalog<std::string>* catalog) {
    // A null string is rejected before indexed_id, so a bad index is not reported for it.
    if (value == nullptr) {
        throw Tm_exception("add_member(): null string for member " + std::to_string(index));
    }
    append(indexed_id(index, catalog), std::make_unique<Tm_string>(value));
}
void Tm_prenamed_struct::add_member(int index, const std::string& value,
                                    Tm_catalog<std::string>* catalog) {
    append(indexed_id(index, catalog), std::make_unique<Tm_string>(value));
}
void Tm_prenamed_struct::add_member(int index, const Tm_binary& value,
                                    Tm_catalog<std::string>* catalog) {
    append(indexed_id(index, catalog), std::make_unique<Tm_binary>(value));
}
void Tm_prenamed_struct::add_member_and_own(int index, Tm_value* value,
                                            Tm_catalog<std::string>* catalog) {
    // Ownership is taken first, so the value is deleted even when indexed_id throws.
    std::unique_ptr<Tm_value> owned(value);
    if (!owned) {
        throw Tm_exception("add_member_and_own(): null value for member " + std::to_string(index));
    }
    append(indexed_id(index, catalog), std::move(owned));
}

Tm_value* Tm_prenamed_struct::clone() const {
    auto copy = std::make_unique<Tm_prenamed_struct>();
    // The table binding carries over but ids_ does not, so the copy resolves ids again through
    // add_table on its first add, using the catalog that copy_members_to gives it.
    copy->names_ = names_;
    copy->name_count_ = name_count_;
    copy_members_to(*copy);
    return copy.release();
}
