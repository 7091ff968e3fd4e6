/*
 * Writes a ScenarioDescription back out as indented JSON text, using nlohmann's ordered_json so
 * keys come out in the order they are set. WriteScenario builds the top level from the
 * description, its modules and its objects. Capability values and object attributes go through the
 * ScenarioValue converter, and objects recurse through their children. The description's
 * baseDirectory is passed down every call, so that a relative "file" string anywhere inside an
 * object value is rewritten as an absolute path.
 */
#include <orx/scenario/ScenarioWriter.h>

#include <filesystem>
#include <nlohmann/json.hpp>

namespace orx::scenario {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Maps each Kind to the matching JSON value, recursing into arrays and objects with the same base,
// so nested objects at any depth get the "file" rewrite.
Json ToJson(const ScenarioValue& v, const std::string& base) {
    using Kind = ScenarioValue::Kind;
    switch (v.kind) {
        case Kind::Null:
            return nullptr;
        case Kind::Bool:
            return v.boolean;
        case Kind::Unsigned:
            return v.unsignedValue;
        case Kind::Signed:
            return v.signedValue;
        case Kind::Double:
            return v.number;
        case Kind::String:
            return v.text;
        case Kind::Array: {
            Json out = Json::array();
            for (const ScenarioValue& item : v.items)
                out.push_back(ToJson(item, base));
            return out;
        }
        case Kind::Object: {
            Json out = Json::object();
            // Only object members are checked; a string inside an array is never rewritten, and an
            // absolute path is kept as given.
            for (const ScenarioMember& m : v.members) {
                // A file named relative to the scenario is named so that it is found anywhere.
                if (m.key == "file" && m.value.kind == Kind::String &&
                    fs::path(m.value.text).is_relative()) {
                    // Example: base "/s" and "../d/x.bin" give "/d/x.bin" after lexically_normal;
                    // a relative base is first resolved against the current working directory by
                    // fs::absolute.
                    out[m.key] = fs::absolute(fs::path(base) / m.value.text).lexically_normal();
                } else {
                    out[m.key] = ToJson(m.value, base);
                }
            }
            return out;
        }
    }
    // Reached only when kind holds no listed enumerator; such a value is written as null.
    return nullptr;
}

Json ToJson(const ObjectDescription& o, const std::string& base) {
    Json out = Json::object();
    out["class"] = o.className;
    if (!o.name.empty())
        out["name"] = o.name;
    // An attribute whose key was already set, such as "name", replaces that value but keeps its
    // earlier position in the ordered object.
    for (const ScenarioAttribute& a : o.attributes)
        out[a.key] = ToJson(a.value, base);
    // The "children" key is left out when there are none, rather than written as an empty array.
    if (!o.children.empty()) {
        out["children"] = Json::array();
        for (const ObjectDescription& c : o.children)
            out["children"].push_back(ToJson(c, base));
    }
    return out;
}

}  // namespace

std::string WriteScenario(const ScenarioDescription& s) {
    Json doc = Json::object();
    if (!s.description.empty())
        doc["description"] = s.description;
    // An unset simulationMode leaves the key out, so unset and false stay distinct.
    if (s.simulationMode)
        doc["simulationMode"] = *s.simulationMode;
    // "modules" and "objects" are always written, as empty arrays when there are none.
    doc["modules"] = Json::array();
    for (const ModuleDescription& m : s.modules) {
        Json module = Json::object();
        module["name"] = m.name;
        if (!m.equipment.empty())
            module["equipment"] = m.equipment;
        if (!m.model.empty())
            module["model"] = m.model;
        Json capabilities = Json::object();
        for (const auto& [key, value] : m.capabilities)
            capabilities[key] = ToJson(value, s.baseDirectory);
        module["capabilities"] = capabilities;
        // Without a server key the IL entry is just the address string; with one it becomes an
        // object holding both.
        if (m.il.serverKey.empty())
            module["il"] = m.il.address;
        else
            module["il"] = {{"endpoint", m.il.address}, {"serverKey", m.il.serverKey}};
        doc["modules"].push_back(module);
    }
    doc["objects"] = Json::array();
    for (const ObjectDescription& o : s.objects)
        doc["objects"].push_back(ToJson(o, s.baseDirectory));
    // Two-space indentation plus a trailing newline.
    return doc.dump(2) + "\n";
}

}  // namespace orx::scenario
