/*
 * Builds a message from a header (type, sequence number, destination, request name) and a fixed
 * set of member groups indexed by TMG. Each group keeps its members in insertion order, and each
 * member pairs an id in the group's name catalog with a value the group owns. The catalog and an
 * arena are created on first use. Adding a member interns its name in the catalog and appends it.
 * Readers validate the group and the index, or resolve a name to its first matching member. Copies
 * clone every value but share each group's catalog, while moves and clears drop member values
 * before any arena they may sit in.
 */
#include <string>

#include <orx/msglib/Message.h>
#include "Access.h"

using orx::msglib::detail::expect_kind;

// Groups appear in error text by their numeric value only.
static std::string group_text(TMG group) {
    return "group " + std::to_string(int(group));
}

Message::Message() = default;
Message::~Message() = default;
Message::Message(Message&& other) noexcept = default;
// Only this assignment empties the members of our groups before anything is replaced; the header
// fields are then taken one by one, and request_name_, groups_ and arena_ are moved.
Message& Message::operator=(Message&& other) noexcept {
    if (this != &other) {
        for (Group& g : groups_) {  // our values go while the arena they may live in exists
            g.members.clear();
        }
        type_ = other.type_;
        use_send_member_string_ = other.use_send_member_string_;
        meta_created_ = other.meta_created_;
        seq_num_ = other.seq_num_;
        destination_ = other.destination_;
        request_name_ = std::move(other.request_name_);
        // The groups go before the message arena, and their member lists are already empty at this
        // point, so no value outlives the arena it may live in.
        groups_ = std::move(other.groups_);
        arena_ = std::move(other.arena_);
    }
    return *this;
}

// The arena is made on first request and kept until the message is moved over or cleared
// wholesale.
Tm_arena& Message::get_arena() {
    if (!arena_) {
        arena_ = std::make_unique<Tm_arena>();
    }
    return *arena_;
}

// Validates the group through group_of, so an out-of-range group throws before any arena is made.
Tm_arena& Message::get_arena(TMG group) {
    Group& g = group_of(group);
    if (!g.arena) {
        g.arena = std::make_unique<Tm_arena>();
    }
    return *g.arena;
}

// Neither the message arena nor any group arena is copied, so the copy starts without arenas and
// gets one only when get_arena is next called.
Message::Message(const Message& other)
    : type_(other.type_),
      use_send_member_string_(other.use_send_member_string_),
      meta_created_(other.meta_created_),
      seq_num_(other.seq_num_),
      destination_(other.destination_),
      request_name_(other.request_name_) {
    // Both messages have the same fixed number of groups, so indexing other.groups_ by the same g
    // stays in range.
    for (size_t g = 0; g < groups_.size(); ++g) {
        const Group& from = other.groups_[g];
        Group& to = groups_[g];
        // Cloned structures keep referring to the catalog they were built with; sharing it keeps
        // their names and the group's in one table.
        to.catalog = from.catalog;
        to.members.reserve(from.members.size());
        for (const Member& m : from.members) {
            // Each value is cloned into a new owning pointer, while the name id is kept unchanged;
            // this stays valid because the catalog is shared rather than rebuilt.
            to.members.push_back(Member{m.name, std::unique_ptr<Tm_value>(m.value->clone())});
        }
    }
}

Message& Message::operator=(const Message& other) {
    if (this != &other) {
        // Building the full copy first means a clone that throws leaves *this untouched; the move
        // assignment then empties our old members before freeing their arenas.
        Message copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Message::Group& Message::group_of(TMG group) {
    // Valid groups run from 0 to TMG_LAST inclusive; anything else throws instead of indexing
    // groups_.
    if (group < 0 || group > TMG_LAST) {
        throw Tm_out_of_range_exception(group, 0, TMG_LAST);
    }
    return groups_[static_cast<size_t>(group)];
}

const Message::Group* Message::find_group(TMG group) const {
    if (group < 0 || group > TMG_LAST) {
        throw Tm_out_of_range_exception(group, 0, TMG_LAST);
    }
    // Once the range check passes the result is never null, so callers dereference it directly.
    return &groups_[static_cast<size_t>(group)];
}

void Message::clear(TMG group) {
    Group& g = group_of(group);
    g.members.clear();
    // Order matters: values allocated in this arena must be destroyed before the arena is reset.
    g.arena.reset();  // after the values that may live in it
    // A fresh catalog: structures kept from earlier members still own the old one.
    g.catalog.reset();
    // Any change to a group's members marks the metadata as no longer created.
    meta_created_ = false;
}

// Move-assigning from a fresh Message reuses the member-before-arena release order for every
// group.
void Message::clear_all() {
    *this = Message();
}

void Message::set_msg_type(TMT type) {
    // Only the inclusive range from TMT_REQUEST to TMT_FAILED_RESPONSE is accepted; an
    // out-of-range type throws and leaves type_ unchanged.
    if (type < TMT_REQUEST || type > TMT_FAILED_RESPONSE) {
        throw Tm_out_of_range_exception(type, TMT_REQUEST, TMT_FAILED_RESPONSE);
    }
    type_ = type;
}

// Creates the catalog on first use, so the non-const overload always returns a usable pointer; the
// const overload below can return null for a group that never had members.
Tm_catalog<std::string>* Message::get_send_member_string(TMG group) {
    Group& g = group_of(group);
    if (!g.catalog) {
        g.catalog = std::make_shared<Tm_catalog<std::string>>();
    }
    return g.catalog.get();
}

const Tm_catalog<std::string>* Message::get_send_member_string(TMG group) const {
    return find_group(group)->catalog.get();
}

void Message::append(TMG group, const std::string& name, std::unique_ptr<Tm_value> value) {
    // Validates the group and creates the catalog if needed, which is why the next line can index
    // groups_ directly; a repeated name appends another member, and lookups by name find the first
    // one.
    const int id = get_send_member_string(group)->add(name);
    groups_[static_cast<size_t>(group)].members.push_back(Member{id, std::move(value)});
}

void Message::add_member(TMG group, const std::string& name, const std::string& value) {
    append(group, name, std::make_unique<Tm_string>(value));
}
void Message::add_member(TMG group, const std::string& name, const char* value) {
    // A null C string throws instead of being treated as empty.
    if (value == nullptr) {
        throw Tm_exception("add_member(): null string for member '" + name + "'");
    }
    append(group, name, std::make_unique<Tm_string>(value));
}
void Message::add_member(TMG group, const std::string& name, const Tm_binary& value) {
    append(group, name, std::make_unique<Tm_binary>(value));
}
void Message::add_member_and_own(TMG group, const std::string& name, Tm_value* value) {
    // Ownership is taken before the null check so the value is freed even when append throws.
    std::unique_ptr<Tm_value> owned(value);
    if (!owned) {
        throw Tm_exception("add_member_and_own(): null value for member '" + name + "'");
    }
    append(group, name, std::move(owned));
}

void Message::add_member_by_id(TMG group, int name_id, std::unique_ptr<Tm_value> value) {
    Tm_catalog<std::string>* c = get_send_member_string(group);
    // The id must already exist in the group's catalog; for an empty catalog the reported range is
    // 0 to -1.
    if (name_id < 0 || name_id >= c->size()) {
        throw Tm_out_of_range_exception(name_id, 0, c->size() - 1);
    }
    if (!value) {
        throw Tm_exception("add_member_by_id(): null value");
    }
    groups_[static_cast<size_t>(group)].members.push_back(Member{name_id, std::move(value)});
}

int Message::get_member_count(TMG group) const {
    return static_cast<int>(find_group(group)->members.size());
}

int Message::get_member_name_id(TMG group, int i) const {
    const Group* g = find_group(group);
    // For a group with 3 members, i may be 0, 1 or 2; 3 throws with range 0 to 2.
    if (i < 0 || i >= static_cast<int>(g->members.size())) {
        throw Tm_out_of_range_exception(i, 0, static_cast<int>(g->members.size()) - 1);
    }
    return g->members[static_cast<size_t>(i)].name;
}
const std::string& Message::get_member_name(TMG group, int i) const {
    const int id = get_member_name_id(group, i);
    // The catalog cannot be null here: the index check passed, so the group has a member, and
    // adding one created the catalog.
    return find_group(group)->catalog->get(id);
}
const Tm_value* Message::get_member(TMG group, int i) const {
    // The returned name id is discarded; the call only throws for a bad group or index.
    get_member_name_id(group, i);  // range check
    return find_group(group)->members[static_cast<size_t>(i)].value.get();
}

int Message::get_member_index(TMG group, const std::string& name) const {
    const Group* g = find_group(group);
    if (!g->catalog) {
        return -1;
    }
    const int id = g->catalog->find(name);
    if (id < 0) {
        return -1;
    }
    // Linear scan that returns the first member whose id matches; returns -1 when the group has no
    // catalog or the catalog does not know the name.
    for (size_t i = 0; i < g->members.size(); ++i) {
        if (g->members[i].name == id) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

const Tm_value* Message::find_member(TMG group, const std::string& name) const {
    const int i = get_member_index(group, name);
    return i < 0 ? nullptr : find_group(group)->members[static_cast<size_t>(i)].value.get();
}

std::vector<TMG> Message::get_groups() const {
    std::vector<TMG> result;
    for (size_t g = 0; g < groups_.size(); ++g) {
        // Only groups holding at least one member are listed, in ascending group order.
        if (!groups_[g].members.empty()) {
            result.push_back(static_cast<TMG>(g));
        }
    }
    return result;
}

const Tm_value& Message::require(TMG group, const std::string& name) const {
    const Tm_value* v = find_member(group, name);
    if (v == nullptr) {
        // The request name is appended only when set, e.g. "message has no member 'x' in group 2
        // (request login)".
        std::string text = "message has no member '" + name + "' in " + group_text(group);
        if (!request_name_.empty()) {
            text += " (request " + request_name_ + ")";
        }
        throw Tm_exception(text);
    }
    return *v;
}

ORX_TM_NAMED_READERS(Message, (TMG group, const std::string& name), (group, name),
                     "member '" + name + "' of " + group_text(group))

bool Message::equals(const Message& other) const {
    // use_send_member_string_ and meta_created_ take no part in equality.
    if (type_ != other.type_ || seq_num_ != other.seq_num_ || destination_ != other.destination_ ||
        request_name_ != other.request_name_) {
        return false;
    }
    for (size_t g = 0; g < groups_.size(); ++g) {
        const Group& a = groups_[g];
        const Group& b = other.groups_[g];
        if (a.members.size() != b.members.size()) {
            return false;
        }
        for (size_t i = 0; i < a.members.size(); ++i) {
            // Names are compared as text, not ids, so two messages with differently numbered
            // catalogs still match; member order must be the same, and both catalogs exist because
            // both groups have members.
            if (a.catalog->get(a.members[i].name) != b.catalog->get(b.members[i].name) ||
                !a.members[i].value->equals(*b.members[i].value)) {
                return false;
            }
        }
    }
    return true;
}

bool Tm_message_value::accept(Tm_visitor& visitor) const {
    return visitor.visit_message(message_);
}
Tm_value* Tm_message_value::clone() const {
    return new Tm_message_value(message_);
}
bool Tm_message_value::equals(const Tm_value& other) const {
    // The kind is checked before the static_cast, so a value of another kind yields false rather
    // than a bad cast.
    return other.get_kind() == TMK_MESSAGE &&
           static_cast<const Tm_message_value&>(other).message_.equals(message_);
}
