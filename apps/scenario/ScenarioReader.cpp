/*
 * Reads a scenario written as JSON text into a ScenarioDescription and turns every syntax, shape
 * or value problem into a ScenarioError that names the source, the JSON path and, for text-level
 * failures, a line and column. ReadFile loads a file and hands its directory to ReadText, which
 * builds a one-shot Reader. Reader::Parse first rejects over-deep nesting with a plain text scan.
 * It then parses through DuplicateKeyFinder so that a repeated key is caught with its path.
 * ReadAll walks the top-level keys in file order, but reads modules, then objects, then hosts only
 * after every key has been seen, because each host is attached under a Port object that must
 * already be in the result.
 */
#include <orx/scenario/ScenarioReader.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include <orx/text/Text.h>
#include "Hosts.h"
#include "ScenarioPaths.h"

namespace orx::scenario {

namespace fs = std::filesystem;

namespace {

// Keeps the file's key order, so objects are built and properties set in the order written.
using Json = nlohmann::ordered_json;

// A JSON value as an error message shows it.
std::string Describe(const Json& v) {
    // Containers are shown only by kind, so a message never dumps a whole subtree.
    if (v.is_object())
        return "an object";
    if (v.is_array())
        return "an array";
    // The replace handler swaps invalid UTF-8 for a replacement character instead of throwing
    // while the error text is being built.
    std::string text = v.dump(-1, ' ', false, Json::error_handler_t::replace);
    // A 100-character value becomes its first 57 characters plus "...", so the shown text is at
    // most 60 characters.
    if (text.size() > 60)
        text = text.substr(0, 57) + "...";
    return text;
}

// `nested`: a member of an array or object, whose own members are not kept.
ScenarioValue ToValue(const Json& v, bool nested = false) {
    using Kind = ScenarioValue::Kind;
    // A null matches no branch below, so only shown is set here and kind keeps ScenarioValue's
    // default.
    ScenarioValue out;
    out.shown = Describe(v);
    if (v.is_boolean()) {
        out.kind = Kind::Bool;
        out.boolean = v.get<bool>();
    } else if (v.is_number_unsigned()) {
        out.kind = Kind::Unsigned;
        out.unsignedValue = v.get<uint64_t>();
        // number is filled for every numeric kind, so a reader can always take the value as a
        // double.
        out.number = v.get<double>();
    } else if (v.is_number_integer()) {
        out.kind = Kind::Signed;
        out.signedValue = v.get<int64_t>();
        out.number = v.get<double>();
    } else if (v.is_number()) {
        out.kind = Kind::Double;
        out.number = v.get<double>();
    } else if (v.is_string()) {
        out.kind = Kind::String;
        out.text = v.get<std::string>();
    } else if (v.is_array()) {
        out.kind = Kind::Array;
        // Members are kept one level deep only: items of an inner array or object carry just their
        // kind and shown text.
        if (!nested) {
            for (const Json& item : v)
                out.items.push_back(ToValue(item, true));
        }
    } else if (v.is_object()) {
        out.kind = Kind::Object;
        if (!nested) {
            for (const auto& [key, member] : v.items())
                out.members.push_back(ScenarioMember{key, ToValue(member, true)});
        }
    }
    return out;
}

// Deeper nesting than any scenario needs is refused before the document is parsed: the JSON
// library, and what walks its values, recurse once per level.
constexpr size_t kMaxNesting = 1000;

// Where the text first opens its (kMaxNesting + 1)-th level, skipping brackets inside strings;
// npos when it never does. Syntax is left to the parser.
size_t FindTooDeep(const std::string& text) {
    // Counts both bracket kinds together and does not check that they pair up; mismatches are left
    // for the parser to report.
    size_t depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // A backslash skips the next byte, so an escaped quote does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // With kMaxNesting at 1000, the index of the 1001st unclosed opening bracket is
            // returned.
            if (++depth > kMaxNesting)
                return i;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::string::npos;
}

// Builds the document (the JSON library's own DOM builder, fed event by event) and finds
// duplicate keys, which the library would silently collapse. The library's callback parser
// is not used: it walks its whole container at the end of every object, quadratic in an
// array of many objects.
class DuplicateKeyFinder {
  public:
    using Dom = nlohmann::detail::json_sax_dom_parser<Json>;

    // The true flag makes the DOM builder throw on a parse error, which Parse catches.
    explicit DuplicateKeyFinder(Json& root) : m_dom(root, true) {}

    // Holds only the first duplicate found; it stays empty when every object has distinct keys.
    std::string duplicatePath;

    // Path of the value being parsed: the member after the last key, or the next element.
    std::string PathOfValue() const {
        if (m_stack.empty())
            return std::string();
        const Frame& top = m_stack.back();
        // The enclosing container's path is extended by the current index for an array, or by the
        // last key seen for an object.
        return top.array ? Index(PathOfTop(), top.index) : Key(PathOfTop(), top.key);
    }

    // Each scalar goes through Done, so an enclosing array's index moves past it.
    bool null() { return Done(m_dom.null()); }
    bool boolean(bool v) { return Done(m_dom.boolean(v)); }
    bool number_integer(Json::number_integer_t v) { return Done(m_dom.number_integer(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return Done(m_dom.number_unsigned(v)); }
    bool number_float(Json::number_float_t v, const Json::string_t& text) {
        return Done(m_dom.number_float(v, text));
    }
    bool string(Json::string_t& v) { return Done(m_dom.string(v)); }
    bool binary(Json::binary_t& v) { return Done(m_dom.binary(v)); }
    // No Done here: a nested container counts as one element of its parent only when it closes.
    bool start_object(std::size_t n) {
        m_stack.push_back(Frame{});
        return m_dom.start_object(n);
    }
    bool key(Json::string_t& k) {
        Frame& top = m_stack.back();
        top.key = k;
        // Keys are tracked per object, so the same key in sibling objects is fine. Parsing carries
        // on after a duplicate, and Parse fails once the parse has finished.
        if (!top.keys.insert(top.key).second && duplicatePath.empty())
            duplicatePath = Key(PathOfTop(), top.key);
        return m_dom.key(k);
    }
    bool end_object() {
        // The frame is popped before Done, so Done advances the parent array's index rather than
        // the closed one's.
        m_stack.pop_back();
        return Done(m_dom.end_object());
    }
    bool start_array(std::size_t n) {
        // An array frame whose index starts at element 0.
        m_stack.push_back(Frame{true, 0, {}, {}});
        return m_dom.start_array(n);
    }
    bool end_array() {
        m_stack.pop_back();
        return Done(m_dom.end_array());
    }
    // Forwarded unchanged; with exceptions enabled the DOM builder throws here.
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& e) {
        return m_dom.parse_error(position, token, e);
    }

  private:
    // One per open container: array frames use index, object frames use key (the latest) and keys
    // (every key seen so far).
    struct Frame {
        bool array = false;
        size_t index = 0;
        std::string key;
        std::set<std::string> keys;
    };

    // Built from every frame except the innermost, each adding its own key or index, which gives
    // the path of the innermost container itself.
    std::string PathOfTop() const {
        std::string path;
        for (size_t i = 0; i + 1 < m_stack.size(); ++i)
            path = m_stack[i].array ? Index(path, m_stack[i].index) : Key(path, m_stack[i].key);
        return path;
    }
    // A value of the innermost array or object is complete.
    bool Done(bool ok) {
        // Only array frames count elements; objects are addressed by key.
        if (!m_stack.empty() && m_stack.back().array)
            ++m_stack.back().index;
        return ok;
    }

    Dom m_dom;
    std::vector<Frame> m_stack;
};

class Reader {
  public:
    // An empty base directory becomes ".", which happens when ReadFile gets a bare file name with
    // no parent directory.
    Reader(std::string source, std::string baseDirectory) {
        m_result.source = std::move(source);
        m_result.baseDirectory = baseDirectory.empty() ? "." : std::move(baseDirectory);
    }

    // m_result is moved out, so each Reader is meant for a single Read.
    ScenarioDescription Read(const std::string& text) {
        Json root = Parse(text);
        ReadAll(root);
        return std::move(m_result);
    }

  private:
    [[noreturn]] void Fail(const std::string& path, const std::string& reason) const {
        throw ScenarioError(m_result.source, path, reason);
    }

    Json Parse(const std::string& text) const {
        // Line and column are 1-based, and the column counts bytes from the start of the line.
        if (const size_t at = FindTooDeep(text); at != std::string::npos) {
            int line = 1;
            size_t lineStart = 0;
            for (size_t i = 0; i < at; ++i) {
                if (text[i] == '\n') {
                    ++line;
                    lineStart = i + 1;
                }
            }
            throw ScenarioError(
                m_result.source, "",
                "JSON nested deeper than " + std::to_string(kMaxNesting) + " levels", line,
                static_cast<int>(at - lineStart) + 1);
        }
        Json root;
        DuplicateKeyFinder finder(root);
        try {
            Json::sax_parse(text, &finder);
        } catch (const Json::parse_error& e) {
            // Line and column of the offending byte.
            size_t end = std::min<size_t>(e.byte == 0 ? 0 : e.byte - 1, text.size());
            int line = 1;
            size_t lineStart = 0;
            for (size_t i = 0; i < end; ++i) {
                if (text[i] == '\n') {
                    ++line;
                    lineStart = i + 1;
                }
            }
            // The library's message carries its own position. Only the text after the ": " that
            // follows "column " is kept, and the whole message is kept when that pattern is
            // absent.
            std::string what = e.what();
            size_t at = what.find("column ");
            size_t colon = at == std::string::npos ? std::string::npos : what.find(": ", at);
            std::string detail = colon == std::string::npos ? what : what.substr(colon + 2);
            throw ScenarioError(m_result.source, "", "JSON syntax error: " + detail, line,
                                static_cast<int>(end - lineStart) + 1);
        } catch (const Json::exception& e) {
            // A number beyond a double's range ("1e999"): the library gives no position, the
            // parse so far gives the path.
            std::string what = e.what();
            // Keeps the message from its first quote on, so the number's text starts the detail.
            const size_t quote = what.find('\'');
            std::string detail = quote == std::string::npos ? what : what.substr(quote);
            if (detail.size() > 60)
                detail = detail.substr(0, 57) + "...";
            throw ScenarioError(m_result.source, finder.PathOfValue(),
                                "JSON number out of range: " + detail);
        }
        // A duplicate is reported only after a clean parse, so a syntax error later in the text
        // takes precedence.
        if (!finder.duplicatePath.empty())
            Fail(finder.duplicatePath, "duplicate key");
        // The top level must be an object; an array or scalar document is refused.
        if (!root.is_object())
            Fail("", "expected a JSON object at the top level");
        return root;
    }

    const std::string& String(const Json& v, const std::string& path) const {
        if (!v.is_string())
            Fail(path, "expected a string, got " + Describe(v));
        // Returns a reference into the parsed tree, so it stays valid only while that tree lives.
        return v.get_ref<const std::string&>();
    }

    void ReadAll(const Json& root) {
        const Json* modules = nullptr;
        const Json* objects = nullptr;
        const Json* hosts = nullptr;
        // simulationMode and description are stored at once; the three lists are only noted, and a
        // repeated top-level key was already refused by Parse.
        for (const auto& [key, value] : root.items()) {
            if (key == "simulationMode") {
                if (!value.is_boolean())
                    Fail(key, "expected a bool, got " + Describe(value));
                m_result.simulationMode = value.get<bool>();
            } else if (key == "modules") {
                if (!value.is_array())
                    Fail(key, "expected an array, got " + Describe(value));
                modules = &value;
            } else if (key == "objects") {
                if (!value.is_array())
                    Fail(key, "expected an array, got " + Describe(value));
                objects = &value;
            } else if (key == "hosts") {
                // hosts gets no type check here; its contents are handed to ReadHosts as they are.
                hosts = &value;
            } else if (key == "description") {
                m_result.description = String(value, key);
            } else {
                Fail(key,
                     "unknown key (expected simulationMode, modules, objects, hosts or "
                     "description)");
            }
        }
        // Modules are always read before objects whatever the key order. ReadModule checks names
        // against the modules already pushed, so each module must be appended before the next one
        // is read.
        if (modules) {
            for (size_t i = 0; i < modules->size(); ++i)
                m_result.modules.push_back(ReadModule((*modules)[i], Index("modules", i)));
        }
        if (objects) {
            for (size_t i = 0; i < objects->size(); ++i)
                m_result.objects.push_back(ReadObject((*objects)[i], Index("objects", i), 0));
        }
        // Each host becomes a Probe under its port, after the port's own children.
        if (hosts) {
            for (const HostDeclaration& h : ReadHosts(*hosts, m_result.source)) {
                // Only top-level objects are searched, and the first Port with the host's port
                // name is used.
                auto port = std::find_if(m_result.objects.begin(), m_result.objects.end(),
                                         [&h](const ObjectDescription& o) {
                                             return o.className == "Port" && o.name == h.port;
                                         });
                // The error points at the host's own port key.
                if (port == m_result.objects.end())
                    Fail(Key(h.path, "port"), "\"" + h.port + "\" is no Port of \"objects\"");
                // Appended after whatever children the Port already has in the file.
                port->children.push_back(ExpandHost(h));
            }
        }
    }

    // A module's "il": an endpoint, or {"endpoint": ..., "serverKey": ...} for a frild that
    // serves with CURVE keys.
    orx::transport::IlEndpoint Il(const Json& value, const std::string& path) const {
        orx::transport::IlEndpoint il;
        // Shared by the plain form and the object form, so both apply the same address check.
        auto endpoint = [&](const Json& v, const std::string& at) {
            il.address = String(v, at);
            if (std::string why = orx::transport::CheckIlAddress(il.address); !why.empty())
                Fail(at, why + ", got \"" + il.address + "\"");
        };
        // Any non-object is taken as the plain form, and String rejects it unless it is a string.
        if (!value.is_object()) {
            endpoint(value, path);
            return il;
        }
        bool hasEndpoint = false;
        for (const auto& [key, v] : value.items()) {
            std::string at = Key(path, key);
            if (key == "endpoint") {
                endpoint(v, at);
                hasEndpoint = true;
            } else if (key == "serverKey") {
                il.serverKey = String(v, at);
                if (std::string why = orx::transport::CheckCurveKey(il.serverKey); !why.empty())
                    Fail(at, why);
            } else {
                Fail(at, "unknown il key (expected endpoint or serverKey)");
            }
        }
        // Checked after the loop, so an object with only serverKey still fails.
        if (!hasEndpoint)
            Fail(path, "an il object needs an \"endpoint\"");
        // Tested after all keys are read, so the result does not depend on whether serverKey comes
        // before endpoint.
        if (il.IsInProc() && !il.serverKey.empty())
            Fail(Key(path, "serverKey"), "a serverKey needs a tcp:// or ipc:// endpoint");
        return il;
    }

    ModuleDescription ReadModule(const Json& m, const std::string& path) const {
        if (!m.is_object())
            Fail(path, "expected a module object, got " + Describe(m));
        ModuleDescription module;
        module.path = path;
        for (const auto& [key, value] : m.items()) {
            std::string at = Key(path, key);
            if (key == "name") {
                module.name = String(value, at);
                if (module.name.empty())
                    Fail(at, "a module name cannot be empty");
                // Compared against earlier modules only, so a duplicate is reported at its second
                // occurrence.
                for (const ModuleDescription& other : m_result.modules) {
                    if (other.name == module.name)
                        Fail(at, "duplicate module name \"" + module.name + "\"");
                }
            } else if (key == "equipment") {
                module.equipment = String(value, at);
            } else if (key == "model") {
                module.model = String(value, at);
            } else if (key == "il") {
                module.il = Il(value, at);
            } else if (key == "capabilities") {
                // Capabilities keep their file order as name and value pairs.
                if (!value.is_object())
                    Fail(at, "expected an object, got " + Describe(value));
                for (const auto& [capName, capValue] : value.items())
                    module.capabilities.emplace_back(capName, Capability(capName, capValue, at));
            } else {
                Fail(at,
                     "unknown module key (expected name, equipment, model, capabilities or il)");
            }
        }
        // Catches both a missing name key and a module object that never reached the name check.
        if (module.name.empty())
            Fail(path, "a module needs a \"name\"");
        return module;
    }

    ScenarioValue Capability(const std::string& name, const Json& value,
                             const std::string& capabilitiesPath) const {
        std::string at = Key(capabilitiesPath, name);
        if (name.empty())
            Fail(at, "a capability needs a name");
        // Read as nested, so arrays and objects would carry no members, but they are refused below
        // anyway.
        ScenarioValue out = ToValue(value, true);
        // Capabilities hold signed integers: a larger one would change its value.
        const bool integer = value.is_number_integer() &&
                             (!value.is_number_unsigned() || value.get<uint64_t>() <= INT64_MAX);
        if (integer) {
            out.kind = ScenarioValue::Kind::Signed;
            out.signedValue = value.get<int64_t>();
        } else if (!value.is_boolean() && !value.is_string() && !value.is_null()) {
            Fail(at, "expected a bool, an integer, a string or null, got " + Describe(value));
        }
        return out;
    }

    ObjectDescription ReadObject(const Json& o, const std::string& path, int depth) const {
        // This bounds the recursion on hostile input.
        if (depth > kMaxObjectDepth) {
            Fail(path, "objects nested deeper than " + std::to_string(kMaxObjectDepth) + " levels");
        }
        if (!o.is_object())
            Fail(path, "expected an object, got " + Describe(o));
        ObjectDescription object;
        object.path = path;
        // class and name are read before the loop, so their errors come first wherever they
        // appear, and the loop skips them.
        auto cls = o.find("class");
        if (cls == o.end())
            Fail(path, "an object needs a \"class\"");
        object.className = String(*cls, Key(path, "class"));
        if (auto n = o.find("name"); n != o.end()) {
            std::string at = Key(path, "name");
            object.name = String(*n, at);
            if (object.name.empty())
                Fail(at, "an object name cannot be empty");
        }
        const Json* children = nullptr;
        for (const auto& [key, value] : o.items()) {
            std::string at = Key(path, key);
            if (key == "class" || key == "name")
                continue;
            if (key == "children") {
                if (!value.is_array())
                    Fail(at, "expected an array, got " + Describe(value));
                children = &value;
            } else if (key == "Name") {
                Fail(at, "give the object name with \"name\"");
            } else {
                // Every other key becomes an attribute in file order, with one level of array or
                // object members kept.
                object.attributes.push_back(ScenarioAttribute{key, ToValue(value), at});
            }
        }
        // Children are read after all attributes, whatever the key order, each with a path under
        // this object's children.
        if (children) {
            for (size_t i = 0; i < children->size(); ++i) {
                object.children.push_back(
                    ReadObject((*children)[i], Index(Key(path, "children"), i), depth + 1));
            }
        }
        return object;
    }

    ScenarioDescription m_result;
};

std::string ErrorText(const std::string& source, const std::string& path, const std::string& reason,
                      int line, int column) {
    std::string text = source;
    if (line > 0)
        text += ":" + std::to_string(line) + ":" + std::to_string(column);
    if (!path.empty())
        text += (text.empty() ? "" : ": ") + path;
    return text + (text.empty() ? "" : ": ") + reason;
}

}  // namespace

// Keeps each part separately as well as the combined message passed to the base class.
ScenarioError::ScenarioError(std::string source, std::string jsonPath, std::string reason, int line,
                             int column)
    : COrxRunTimeError(ErrorText(source, jsonPath, reason, line, column)),
      m_source(std::move(source)),
      m_jsonPath(std::move(jsonPath)),
      m_reason(std::move(reason)),
      m_line(line),
      m_column(column) {}

// Returns the first attribute with that key, or nullptr when there is none.
const ScenarioAttribute* ObjectDescription::Find(const std::string& key) const {
    for (const ScenarioAttribute& a : attributes) {
        if (a.key == key)
            return &a;
    }
    return nullptr;
}

ScenarioDescription ScenarioReader::ReadFile(const std::string& path) {
    std::string text, why;
    // A read failure uses the file path as its source and has no JSON path.
    if (!orx::text::ReadFile(path, text, why))
        throw ScenarioError(path, "", why);
    // The file's directory becomes the base directory, and the file path becomes the source named
    // in errors.
    return ReadText(text, fs::path(path).parent_path().string(), path);
}

ScenarioDescription ScenarioReader::ReadText(const std::string& text,
                                             const std::string& baseDirectory,
                                             const std::string& source) {
    // A fresh Reader per call, so no state carries over between reads.
    return Reader(source, baseDirectory).Read(text);
}

}  // namespace orx::scenario
