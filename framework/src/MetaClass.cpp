/*
 * Builds and holds the runtime class descriptions that data-model XML files define, and parses and
 * checks property values against them. CMetaClassManager is a process-wide singleton.
 * ActivateDataModel finds a description file by model id in its search directories, and
 * LoadDataModel builds every class with its properties, defaults, named values and attributes
 * aside, then commits them all at once. Each CMetaClass points to its parent; Seal flattens
 * inherited and own properties into one indexed list, so it must run after the parent is sealed
 * and before any lookup by id. Make and destroy functions may be registered before or after their
 * class loads; early ones wait in a pending map until the class arrives.
 */
#include <orx/framework/MetaClass.h>

#include <pugixml.hpp>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <orx/framework/Exceptions.h>
#include <orx/framework/Scriptable.h>
#include <orx/text/Text.h>
#include "HexId.h"

namespace orx::framework {

namespace {

// Both helpers leave `out` untouched when the text does not parse, so on failure the caller still
// sees its own initial value.
bool ParseU64(const std::string& text, uint64_t& out) {
    std::optional<uint64_t> v = orx::text::ParseUnsigned(text);
    if (v)
        out = *v;
    return v.has_value();
}

bool ParseS64(const std::string& text, int64_t& out) {
    std::optional<int64_t> v = orx::text::ParseSigned(text);
    if (v)
        out = *v;
    return v.has_value();
}

// Largest value an unsigned property type may hold. Handle shares the 32-bit limit, and U64 and
// every other type get the full 64-bit range.
uint64_t MaxOf(PropertyType t) {
    switch (t) {
        case PropertyType::U8:
            return std::numeric_limits<uint8_t>::max();
        case PropertyType::U16:
            return std::numeric_limits<uint16_t>::max();
        case PropertyType::U32:
        case PropertyType::Handle:
            return std::numeric_limits<uint32_t>::max();
        default:
            return std::numeric_limits<uint64_t>::max();
    }
}

// Inclusive bounds for a signed type; S64 and every other type get the full int64 range.
std::pair<int64_t, int64_t> RangeOf(PropertyType t) {
    switch (t) {
        case PropertyType::S8:
            return {INT8_MIN, INT8_MAX};
        case PropertyType::S16:
            return {INT16_MIN, INT16_MAX};
        case PropertyType::S32:
            return {INT32_MIN, INT32_MAX};
        default:
            return {INT64_MIN, INT64_MAX};
    }
}

bool IsUnsigned(PropertyType t) {
    return t == PropertyType::U8 || t == PropertyType::U16 || t == PropertyType::U32 ||
           t == PropertyType::U64 || t == PropertyType::Handle;
}

bool IsSigned(PropertyType t) {
    return t == PropertyType::S8 || t == PropertyType::S16 || t == PropertyType::S32 ||
           t == PropertyType::S64;
}

// A value name: a letter or underscore, then letters, digits and underscores.
bool IsName(const std::string& text) {
    // The first character is checked on its own because digits are allowed only after it: "_x1"
    // passes, while "1x" and "" fail. The cast to unsigned char keeps bytes above 127 from
    // reaching isalpha as negative values.
    if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_'))
        return false;
    for (char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    }
    return true;
}

using detail::HexId;

}  // namespace

// --- CMetaProperty -------------------------------------------------------------------------

CMetaProperty::CMetaProperty(PropId id, std::string name, PropertyType type, bool collection,
                             std::string defaultText, ClassId owner)
    : m_id(id),
      m_name(std::move(name)),
      m_type(type),
      m_collection(collection),
      m_defaultText(std::move(defaultText)),
      m_owner(owner) {}

// A linear scan where the first match wins and null means no match; FindNamedValue below works the
// same way.
const PropertyAttribute* CMetaProperty::FindAttribute(uint32_t type) const {
    for (const auto& a : m_attributes) {
        if (a.type == type)
            return &a;
    }
    return nullptr;
}

const NamedValue* CMetaProperty::FindNamedValue(const std::string& name) const {
    for (const NamedValue& v : m_namedValues) {
        if (v.name == name)
            return &v;
    }
    return nullptr;
}

// Builds text such as "one of LOW, HIGH" for error messages, and an empty string when the property
// has no named values.
std::string CMetaProperty::NamedValuesText() const {
    std::string text;
    for (const NamedValue& v : m_namedValues)
        text += (text.empty() ? "one of " : ", ") + v.name;
    return text;
}

// Turns text into a value of this property's type. A named value wins over every other reading, so
// for a name "MAX" the text "MAX" yields its stored value with no further checks. String, Bool and
// Double finish inside the switch. Integer text is parsed as 64 bits, then narrowed and
// range-checked by Coerce. Example: a U8 property given "300" parses to 300, and Coerce then fails
// with "300 does not fit a ... (at most 255)".
bool CMetaProperty::ParseScalar(const std::string& text, PropertyScalar& out,
                                std::string* error) const {
    // The reason goes to `error` only when the caller passed one; the lambda always returns false.
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    if (const NamedValue* named = FindNamedValue(text)) {
        out = named->value;
        return true;
    }
    // Appended to integer errors so the message also lists the accepted names.
    const std::string orName = m_namedValues.empty() ? "" : " nor " + NamedValuesText();
    switch (m_type) {
        case PropertyType::String:
            out = text;
            return true;
        case PropertyType::Bool:
            // Only these exact spellings are accepted; "yes" or "tRue" fail.
            if (text == "true" || text == "TRUE" || text == "True" || text == "1") {
                out = true;
            } else if (text == "false" || text == "FALSE" || text == "False" || text == "0") {
                out = false;
            } else {
                return fail("\"" + text + "\" is not a bool (true or false)");
            }
            return true;
        case PropertyType::Double: {
            // errno is cleared first because strtod reports an out-of-range value only through it.
            // The other checks reject empty text, trailing characters such as "1.5x", and
            // infinities or NaN.
            errno = 0;
            char* end = nullptr;
            double d = std::strtod(text.c_str(), &end);
            if (text.empty() || errno != 0 || *end != '\0' || !std::isfinite(d)) {
                return fail("\"" + text + "\" is not a number");
            }
            out = d;
            return true;
        }
        default:
            break;
    }
    // Every remaining type is an integer: unsigned types are parsed as uint64_t and all others as
    // int64_t.
    if (IsUnsigned(m_type)) {
        uint64_t v = 0;
        if (!ParseU64(text, v)) {
            return fail("\"" + text + "\" is " + (orName.empty() ? "not" : "neither") +
                        " an unsigned integer" + orName);
        }
        out = v;
    } else {
        int64_t v = 0;
        if (!ParseS64(text, v)) {
            return fail("\"" + text + "\" is " + (orName.empty() ? "not" : "neither") +
                        " an integer" + orName);
        }
        out = v;
    }
    // The 64-bit result still has to be narrowed to the declared width.
    return Coerce(out, error);
}

// Checks a variant value against this property's type and converts it in place to the type's own
// alternative: bool for Bool, double for Double, uint64_t for unsigned types and int64_t for
// signed ones. Strings convert to nothing else, and nothing else converts to String. On failure
// the value is left unchanged.
bool CMetaProperty::Coerce(PropertyScalar& value, std::string* error) const {
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    const char* tname = PropertyTypeName(m_type);
    if (m_type == PropertyType::String) {
        if (!std::holds_alternative<std::string>(value))
            return fail("expected a string");
        return true;
    }
    if (std::holds_alternative<std::string>(value)) {
        return fail(std::string("expected a ") + tname + " value, not a string");
    }
    // The integers 0 and 1 become false and true. Any other integer or a double is refused, and a
    // bool passes as it is.
    if (m_type == PropertyType::Bool) {
        if (auto* u = std::get_if<uint64_t>(&value)) {
            if (*u > 1)
                return fail("expected a bool");
            value = (*u == 1);
        } else if (auto* s = std::get_if<int64_t>(&value)) {
            if (*s != 0 && *s != 1)
                return fail("expected a bool");
            value = (*s == 1);
        } else if (std::holds_alternative<double>(value)) {
            return fail("expected a bool");
        }
        return true;
    }
    // Integers widen to double, and values beyond 2^53 may lose precision. A bool is refused.
    if (m_type == PropertyType::Double) {
        if (auto* u = std::get_if<uint64_t>(&value))
            value = static_cast<double>(*u);
        if (auto* s = std::get_if<int64_t>(&value))
            value = static_cast<double>(*s);
        if (std::holds_alternative<bool>(value))
            return fail("expected a number");
        return true;
    }
    if (std::holds_alternative<double>(value) || std::holds_alternative<bool>(value)) {
        return fail(std::string("expected a ") + tname + " integer");
    }
    // A negative int64_t is refused; otherwise both integer kinds are checked against the width.
    // Example: a U16 refuses 70000, while 65535 is stored as uint64_t 65535.
    if (IsUnsigned(m_type)) {
        uint64_t v;
        if (auto* s = std::get_if<int64_t>(&value)) {
            if (*s < 0)
                return fail(std::to_string(*s) + " is negative; expected a " + tname);
            v = static_cast<uint64_t>(*s);
        } else {
            v = std::get<uint64_t>(value);
        }
        if (v > MaxOf(m_type)) {
            return fail(std::to_string(v) + " does not fit a " + tname + " (at most " +
                        std::to_string(MaxOf(m_type)) + ")");
        }
        value = v;
        return true;
    }
    // A uint64_t above INT64_MAX cannot be held at all. Anything else is checked against the
    // type's bounds, so an S8 accepts -128 to 127 and refuses 200.
    if (IsSigned(m_type)) {
        int64_t v;
        if (auto* u = std::get_if<uint64_t>(&value)) {
            if (*u > static_cast<uint64_t>(INT64_MAX)) {
                return fail(std::to_string(*u) + " does not fit a " + tname);
            }
            v = static_cast<int64_t>(*u);
        } else {
            v = std::get<int64_t>(value);
        }
        auto [lo, hi] = RangeOf(m_type);
        if (v < lo || v > hi)
            return fail(std::to_string(v) + " does not fit a " + tname);
        value = v;
        return true;
    }
    // Reached only for a type that none of the branches above handles.
    return fail("unsupported property type");
}

std::string CMetaProperty::ScalarToString(const PropertyScalar& value) {
    struct Visitor {
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(uint64_t u) const { return std::to_string(u); }
        std::string operator()(int64_t s) const { return std::to_string(s); }
        std::string operator()(double d) const {
            std::ostringstream out;
            out << d;
            return out.str();
        }
        std::string operator()(const std::string& s) const { return s; }
    };
    return std::visit(Visitor{}, value);
}

// --- CMetaClass ----------------------------------------------------------------------------

CMetaClass::CMetaClass(ClassId id, std::string name, CMetaClass* parent, bool isAbstract)
    : m_id(id), m_name(std::move(name)), m_parent(parent), m_abstract(isAbstract) {}

// Walks up the parent chain, so a class counts as a type of itself and of every ancestor.
bool CMetaClass::IsTypeOf(ClassId id) const {
    for (const CMetaClass* c = this; c; c = c->m_parent) {
        if (c->m_id == id)
            return true;
    }
    return false;
}

// Searches this class's own properties, then each ancestor's in turn; this does not depend on
// Seal.
const CMetaProperty* CMetaClass::FindProperty(const std::string& name) const {
    for (const CMetaClass* c = this; c; c = c->m_parent) {
        for (const auto& p : c->m_own) {
            if (p->GetName() == name)
                return p.get();
        }
    }
    return nullptr;
}

// Uses the index built by Seal, so on a class that has not been sealed it finds nothing.
const CMetaProperty* CMetaClass::FindProperty(PropId id) const {
    int i = IndexOf(id);
    return i < 0 ? nullptr : m_allProperties[i];
}

int CMetaClass::IndexOf(PropId id) const {
    auto it = m_index.find(id);
    return it == m_index.end() ? -1 : it->second;
}

// The property is owned here from now on, but a lookup by id sees it only after the next Seal.
CMetaProperty& CMetaClass::AddProperty(std::unique_ptr<CMetaProperty> property) {
    m_own.push_back(std::move(property));
    return *m_own.back();
}

// Rebuilds the flat list with parent properties first, then own ones in the order they were added,
// and maps each id to its position. The parent must already be sealed, since its list is copied.
// Example: if a parent has properties at 0 and 1 and the child adds one, the child's property gets
// index 2 and the inherited ones keep their parent indices.
void CMetaClass::Seal() {
    m_allProperties.clear();
    m_index.clear();
    if (m_parent)
        m_allProperties = m_parent->m_allProperties;
    for (const auto& p : m_own)
        m_allProperties.push_back(p.get());
    for (size_t i = 0; i < m_allProperties.size(); ++i) {
        m_index[m_allProperties[i]->GetId()] = static_cast<int>(i);
    }
}

// Forwards to the manager, which either attaches the functions now or keeps them until the class
// is loaded.
void CMetaClass::InitMakeDestroyFuncs(ClassId id, MakeFunc make, DestroyFunc destroy) {
    CMetaClassManager::Instance().RegisterMakeDestroy(id, make, destroy);
}

// Throws instead of returning null when no make function reached this class.
CScriptable* CMetaClass::Make() const {
    if (!m_make) {
        throw COrxLogicError("No make function registered for class " + m_name + " (" +
                             HexId(m_id) + ")");
    }
    return m_make();
}

// Null is ignored. Without a registered destroy function, the object is deleted directly.
void CMetaClass::Destroy(CScriptable* object) const {
    if (!object)
        return;
    if (m_destroy) {
        m_destroy(object);
    } else {
        delete object;
    }
}

// --- CMetaClassManager ---------------------------------------------------------------------

CMetaClassManager::CMetaClassManager() {
    // Seeds the search path from ORX_DATAMODEL_PATH, split on ':' with empty pieces dropped, so
    // "a::b:" gives the two directories a and b.
    if (const char* env = std::getenv("ORX_DATAMODEL_PATH")) {
        std::stringstream in(env);
        std::string dir;
        while (std::getline(in, dir, ':')) {
            if (!dir.empty())
                m_paths.push_back(dir);
        }
    }
}

// A function-local static, built on first use.
CMetaClassManager& CMetaClassManager::Instance() {
    static CMetaClassManager instance;
    return instance;
}

CMetaClass* CMetaClassManager::GetClass(ClassId id) const {
    auto it = m_classes.find(id);
    return it == m_classes.end() ? nullptr : it->second.get();
}

CMetaClass* CMetaClassManager::GetClass(const std::string& name) const {
    auto it = m_byName.find(name);
    return it == m_byName.end() ? nullptr : it->second;
}

// A directory already in the list is ignored (exact string match), so the search order stays the
// order of first addition.
void CMetaClassManager::AddDataModelPath(const std::string& directory) {
    for (const auto& p : m_paths) {
        if (p == directory)
            return;
    }
    m_paths.push_back(directory);
}

bool CMetaClassManager::IsActivated(uint32_t dataModelId) const {
    return m_activeModels.count(dataModelId) != 0;
}

// A function registered before its class exists waits in m_pendingFuncs, and a second early
// registration for the same id replaces the first.
void CMetaClassManager::RegisterMakeDestroy(ClassId id, MakeFunc make, DestroyFunc destroy) {
    if (CMetaClass* c = GetClass(id)) {
        c->SetMakeDestroy(make, destroy);
    } else {
        m_pendingFuncs[id] = {make, destroy};
    }
}

// Searches the directories in m_paths order for a file whose name contains ".datamodel.xml" and
// whose <dataModel> id equals the requested one, then loads that file. The first matching file
// decides the result: a read or load failure is recorded in m_errors and returns false without
// trying other files. A model that is already active returns true at once.
bool CMetaClassManager::ActivateDataModel(uint32_t dataModelId) {
    if (IsActivated(dataModelId))
        return true;
    namespace fs = std::filesystem;
    std::vector<std::string> tried;
    for (const auto& dir : m_paths) {
        std::error_code ec;
        // An unreadable directory sets ec and quietly ends its loop; it is still listed among the
        // searched directories.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path& path = it->path();
            if (path.filename().string().find(".datamodel.xml") == std::string::npos)
                continue;
            pugi::xml_document doc;
            // Each candidate is parsed here only to read its id, and files that fail to parse are
            // skipped.
            if (!doc.load_file(path.c_str()))
                continue;
            uint64_t id = 0;
            std::string idText = doc.child("dataModel").attribute("id").as_string();
            if (!ParseU64(idText, id) || id != dataModelId)
                continue;
            std::string text, error;
            // LoadDataModel takes the text together with a source name, and that name appears in
            // its error messages.
            if (!orx::text::ReadFile(path.string(), text, error)) {
                m_errors.push_back("cannot read " + path.string() + ": " + error);
                return false;
            }
            if (!LoadDataModel(text, path.string(), &error)) {
                m_errors.push_back(error);
                return false;
            }
            return true;
        }
        tried.push_back(dir);
    }
    // Joins the searched directories with ", " for the error; an empty m_paths gives "no
    // directories".
    std::string where;
    for (const auto& d : tried)
        where += (where.empty() ? "" : ", ") + d;
    m_errors.push_back("No data model description file with id " + HexId(dataModelId) +
                       " found (searched: " + (where.empty() ? "no directories" : where) + ")");
    return false;
}

// Validates and builds a whole data model from XML text. `source` begins every error message,
// followed by the node's byte offset when there is a node. Any failure returns false and leaves
// the manager as it was.
bool CMetaClassManager::LoadDataModel(const std::string& xmlText, const std::string& source,
                                      std::string* error) {
    auto fail = [&](const std::string& why, const pugi::xml_node& node) {
        if (error) {
            std::string where = source;
            if (node)
                where += " at offset " + std::to_string(node.offset_debug());
            *error = where + ": " + why;
        }
        return false;
    };
    pugi::xml_document doc;
    pugi::xml_parse_result parsed = doc.load_string(xmlText.c_str());
    if (!parsed) {
        if (error) {
            *error = source + ": XML error at offset " + std::to_string(parsed.offset) + ": " +
                     parsed.description();
        }
        return false;
    }
    pugi::xml_node root = doc.child("dataModel");
    if (!root)
        return fail("root element <dataModel> missing", doc.first_child());
    uint64_t modelId = 0;
    // The model id must fit in 32 bits, and a model can be loaded only once.
    if (!ParseU64(root.attribute("id").as_string(), modelId) || modelId > UINT32_MAX) {
        return fail("dataModel id missing or not a 32-bit number", root);
    }
    if (IsActivated(static_cast<uint32_t>(modelId))) {
        return fail("data model " + HexId(static_cast<uint32_t>(modelId)) + " is already active",
                    root);
    }

    // Build every class aside first, so a faulty file leaves the manager unchanged.
    std::vector<std::unique_ptr<CMetaClass>> made;
    // madeByName and madeIds, together with GetClass, reject class names and ids used earlier in
    // this file or already loaded; propIds rejects a property id repeated within this file.
    std::map<std::string, CMetaClass*> madeByName;
    std::map<uint32_t, bool> madeIds;
    std::map<uint32_t, bool> propIds;
    for (pugi::xml_node cls : root.children("class")) {
        uint64_t cid = 0;
        std::string name = cls.attribute("name").as_string();
        if (name.empty())
            return fail("class without a name", cls);
        // Zero is refused as a class id, as it is for property ids below.
        if (!ParseU64(cls.attribute("id").as_string(), cid) || cid > UINT32_MAX || cid == 0) {
            return fail("class " + name + ": id missing or invalid", cls);
        }
        if (GetClass(static_cast<uint32_t>(cid)) || madeIds.count(static_cast<uint32_t>(cid))) {
            return fail("class " + name + ": id " + HexId(static_cast<uint32_t>(cid)) +
                            " is already defined",
                        cls);
        }
        if (GetClass(name) || madeByName.count(name)) {
            return fail("class name " + name + " is already defined", cls);
        }
        CMetaClass* parent = nullptr;
        std::string base = cls.attribute("base").as_string();
        if (!base.empty()) {
            // A base must be defined earlier in the same file or already be loaded, so a class
            // cannot use one defined later in the file.
            parent = madeByName.count(base) ? madeByName[base] : GetClass(base);
            if (!parent)
                return fail("class " + name + ": unknown base class " + base, cls);
        }
        auto mc = std::make_unique<CMetaClass>(static_cast<uint32_t>(cid), name, parent,
                                               cls.attribute("abstract").as_bool(false));
        for (pugi::xml_node prop : cls.children("property")) {
            std::string pname = prop.attribute("name").as_string();
            uint64_t pid = 0;
            if (pname.empty())
                return fail("class " + name + ": property without a name", prop);
            if (!ParseU64(prop.attribute("id").as_string(), pid) || pid > UINT32_MAX || pid == 0) {
                return fail("property " + name + "." + pname + ": id missing or invalid", prop);
            }
            if (propIds.count(static_cast<uint32_t>(pid))) {
                return fail("property " + name + "." + pname + ": id " +
                                HexId(static_cast<uint32_t>(pid)) + " is already used",
                            prop);
            }
            // A property may not reuse the id or name of any property of an ancestor. Ancestors
            // are already sealed, so the lookup by id works on them.
            for (const CMetaClass* c = parent; c; c = c->GetParent()) {
                if (c->FindProperty(static_cast<PropId>(pid)) || c->FindProperty(pname)) {
                    return fail("property " + name + "." + pname + " clashes with base class " +
                                    c->GetName(),
                                prop);
                }
            }
            // The id is claimed before its type is checked; any later failure discards the whole
            // file anyway.
            propIds[static_cast<uint32_t>(pid)] = true;
            PropertyType type;
            std::string tname = prop.attribute("type").as_string();
            if (!ParsePropertyType(tname, type)) {
                return fail("property " + name + "." + pname + ": unknown type \"" + tname + "\"",
                            prop);
            }
            bool collection = prop.attribute("collection").as_bool(false);
            std::string def = prop.attribute("default").as_string();
            auto mp = std::make_unique<CMetaProperty>(static_cast<PropId>(pid), pname, type,
                                                      collection, def, static_cast<uint32_t>(cid));
            // <value name="NAME" value="N"/>: names of values of an integer property.
            for (pugi::xml_node named : prop.children("value")) {
                std::string vname = named.attribute("name").as_string();
                PropertyScalar v;
                std::string why;
                // Named values are allowed only on single, non-collection integer properties other
                // than Handle.
                if (type == PropertyType::String || type == PropertyType::Bool ||
                    type == PropertyType::Double || type == PropertyType::Handle || collection) {
                    return fail("property " + name + "." + pname +
                                    ": named values are for single integer properties",
                                named);
                }
                // IsName is called a second time only to choose the wording of the message.
                if (!IsName(vname) || mp->FindNamedValue(vname)) {
                    return fail("property " + name + "." + pname + ": value name \"" + vname +
                                    "\" is " + (IsName(vname) ? "given twice" : "not a name"),
                                named);
                }
                // ParseScalar looks at named values first, so a value may be written as the name
                // of an earlier one and takes that name's number.
                if (!mp->ParseScalar(named.attribute("value").as_string(), v, &why)) {
                    return fail("property " + name + "." + pname + ": value " + vname + " " + why,
                                named);
                }
                mp->AddNamedValue(NamedValue{vname, std::move(v)});
            }
            // Default texts: a collection's default is split into items. A single property with no
            // default gets "0", or "false" for Bool, while String keeps the empty text. Each text
            // goes through ParseScalar, so a default may be a named value; for example, a U16 with
            // no default stores uint64_t 0.
            std::vector<PropertyScalar> defaults;
            std::vector<std::string> texts;
            if (collection) {
                texts = orx::text::SplitList(def);
            } else {
                texts.push_back(def.empty() && type != PropertyType::String ? "0" : def);
                if (def.empty() && type == PropertyType::Bool)
                    texts.back() = "false";
            }
            for (const auto& t : texts) {
                PropertyScalar v;
                std::string why;
                if (!mp->ParseScalar(t, v, &why)) {
                    return fail("property " + name + "." + pname + ": default " + why, prop);
                }
                defaults.push_back(std::move(v));
            }
            mp->SetDefaults(std::move(defaults));
            mp->SetTransient(prop.attribute("transient").as_bool(false));
            // An attribute type of 0 is accepted; only a missing, unparsable or over-32-bit type
            // fails.
            for (pugi::xml_node attr : prop.children("attribute")) {
                uint64_t atype = 0;
                if (!ParseU64(attr.attribute("type").as_string(), atype) || atype > UINT32_MAX) {
                    return fail("property " + name + "." + pname + ": attribute type invalid",
                                attr);
                }
                mp->AddAttribute(PropertyAttribute{static_cast<uint32_t>(atype),
                                                   attr.attribute("text").as_string(),
                                                   attr.attribute("flag").as_bool(false)});
            }
            mc->AddProperty(std::move(mp));
        }
        // Sealed now, so that a later class in the same file can use this one as a sealed parent.
        mc->Seal();
        madeIds[static_cast<uint32_t>(cid)] = true;
        madeByName[name] = mc.get();
        made.push_back(std::move(mc));
    }

    // Commit phase, in which nothing can fail. Moving each unique_ptr into m_classes leaves the
    // object where it is, so parent pointers and madeByName entries taken earlier stay valid.
    // Pending make/destroy functions are attached and removed from the pending map.
    for (auto& mc : made) {
        uint32_t id = mc->GetClassId();
        auto pending = m_pendingFuncs.find(id);
        if (pending != m_pendingFuncs.end()) {
            mc->SetMakeDestroy(pending->second.first, pending->second.second);
            m_pendingFuncs.erase(pending);
        }
        m_byName[mc->GetName()] = mc.get();
        m_classes[id] = std::move(mc);
    }
    // Records the source of each active model; the counter grows by one for each successful load.
    m_activeModels[static_cast<uint32_t>(modelId)] = source;
    ++m_activationCount;
    return true;
}

}  // namespace orx::framework
