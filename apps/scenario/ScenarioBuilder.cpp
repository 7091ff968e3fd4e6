/*
 * Turns a read scenario description into live objects: first the test modules with their port
 * groups, then the object tree under the project, then the "@NAME" references, and last a check
 * that no two frame-response configurations answer alike. Builder does this in one pass. It
 * records each object it makes, each capability key it writes and any simulation mode it replaces,
 * so that a failure undoes all of it before the error leaves Build. References are collected while
 * objects are built and resolved only once every named object exists, so a reference may name an
 * object that comes later in the file. A modifier that names fields is rewritten to the Offset,
 * Mask, From and Value its configuration's parsed FrameConfig gives.
 */
#include <orx/scenario/ScenarioBuilder.h>

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include <orx/core/Capabilities.h>
#include <orx/core/HostClasses.h>
#include <orx/framework/HandleRegistry.h>
#include <orx/framework/MetaClass.h>
#include <orx/framework/NamedLogger.h>
#include <orx/framework/ScriptableCreator.h>
#include <orx/text/Text.h>
#include "HostClaims.h"
#include "ModifierFields.h"
#include "ScenarioPaths.h"

namespace orx::scenario {

using namespace orx::framework;
using namespace orx::core;
namespace fs = std::filesystem;

namespace {

using Kind = ScenarioValue::Kind;

// Receives the debug lines for resolved field names and the errors raised while undoing a load.
constinit orx::framework::NamedLogger g_scenarioLog{"framework.scenario"};

// What a modifier's field name was resolved to, for the debug log.
std::string ResolvedLine(const std::string& path, const FrameField& target,
                         const std::vector<ScenarioAttribute>& resolved) {
    std::string line = path + ": \"" + target.path + "\" is Offset " +
                       std::to_string(target.byteOffset) + " Mask " + FieldMask(target);
    for (const ScenarioAttribute& a : resolved) {
        // Only From and Value are appended. Their shown text is the form NumberValue or TextValue
        // gave them, or the form written in the file.
        if (a.key == "From" || a.key == "Value")
            line += " " + a.key + " " + a.value.shown;
    }
    return line;
}

std::string TypeDescription(const CMetaProperty& meta) {
    switch (meta.GetType()) {
        case PropertyType::Bool:
            return "bool";
        case PropertyType::Double:
            return "number";
        case PropertyType::String:
            return "string";
        case PropertyType::Handle:
            return "reference \"@NAME\"";
        default:
            break;
    }
    // Integer properties are described by their type name, plus their named values when they have
    // any, so the error lists the names accepted.
    std::string text = std::string(PropertyTypeName(meta.GetType())) + " integer";
    if (!meta.GetNamedValues().empty())
        text += " or " + meta.NamedValuesText();
    return text;
}

// An integer in a string, read as everywhere else: non-negative ones unsigned.
bool ParseIntegerText(const std::string& text, PropertyScalar& out) {
    // Tries unsigned first, so "5" comes out unsigned and only negative text such as "-5" comes
    // out signed.
    if (std::optional<uint64_t> u = orx::text::ParseUnsigned(text)) {
        out = *u;
        return true;
    }
    if (std::optional<int64_t> v = orx::text::ParseSigned(text)) {
        out = *v;
        return true;
    }
    return false;
}

// Whether objects of the class are of the named class (false when no class has that name).
bool IsA(const CMetaClass& mc, const char* name) {
    // A class name that does not exist gives false rather than an error, so checks that depend on
    // it simply do not apply.
    const CMetaClass* base = CMetaClassManager::Instance().GetClass(name);
    return base && mc.IsTypeOf(base->GetId());
}

// Builds a number attribute for a rewritten Offset or From; `shown` is what logs and errors print.
ScenarioValue NumberValue(uint64_t n) {
    ScenarioValue v;
    v.kind = Kind::Unsigned;
    v.unsignedValue = n;
    v.number = static_cast<double>(n);
    v.shown = std::to_string(n);
    return v;
}

// Builds a string attribute for a rewritten Mask or Value, shown quoted as the file would write
// it.
ScenarioValue TextValue(const std::string& text) {
    ScenarioValue v;
    v.kind = Kind::String;
    v.text = text;
    v.shown = "\"" + text + "\"";
    return v;
}

// "more than one object is named "x": objects[0], objects[1] and objects[2].children[0]"
std::string SharedName(const std::string& name,
                       std::multimap<std::string, ScenarioObject>::const_iterator first,
                       std::multimap<std::string, ScenarioObject>::const_iterator last) {
    // A multimap keeps equal keys in the order they were inserted, so the paths are listed in
    // build order.
    std::string text = "more than one object is named \"" + name + "\": ";
    for (auto it = first; it != last; ++it) {
        if (it != first)
            text += std::next(it) == last ? " and " : ", ";
        text += it->second.path;
    }
    return text;
}

class Builder {
  public:
    explicit Builder(const ScenarioDescription& description) : m_description(description) {
        m_result.source = description.source;
    }

    Scenario Build() {
        try {
            // ScenarioError passes through unchanged. Any other exception becomes a ScenarioError
            // at m_where, the path of the step in progress. Rollback runs before either is thrown.
            BuildAll();
        } catch (const ScenarioError&) {
            Rollback();
            throw;
        } catch (const std::exception& e) {
            Rollback();
            throw ScenarioError(m_description.source, m_where, e.what());
        } catch (...) {
            Rollback();
            throw ScenarioError(m_description.source, m_where, "unknown exception");
        }
        return std::move(m_result);
    }

  private:
    // A use of "@NAME" waiting until every named object exists. It keeps the object's handle
    // rather than a pointer, so Resolve can tell if the object was destroyed in the meantime.
    struct Reference {
        // PROPERTY is a Handle property (single or collection) whose id is `property`; MEMBERS is
        // the port list of an aggregate port; DEVICE_PORT is a device's relation to its port.
        enum Kind { PROPERTY, MEMBERS, DEVICE_PORT } kind;
        Handle object;
        PropId property = 0;
        std::string path;                                        // of the key
        std::vector<std::pair<std::string, std::string>> names;  // (name, path) of each "@NAME"
    };

    [[noreturn]] void Fail(const std::string& path, const std::string& reason) const {
        throw ScenarioError(m_description.source, path, reason);
    }

    void BuildAll() {
        if (m_description.simulationMode) {
            m_where = "simulationMode";
            // The old mode is saved only when the description sets one, so Rollback restores it
            // only in that case.
            m_oldSimulation = COrxSystem::Instance().GetInSimulationMode();
            COrxSystem::Instance().SetInSimulationMode(*m_description.simulationMode);
        }
        // Modules are built before objects, so PlacePort can find them by name.
        for (const ModuleDescription& module : m_description.modules)
            BuildModule(module);
        CScriptable& project = CProject::Instance();
        for (const ObjectDescription& object : m_description.objects)
            BuildObject(object, project);
        // References are resolved only after all objects are built, so a reference may name an
        // object that comes later in the file.
        for (const Reference& ref : m_references)
            Resolve(ref);
        // Cleared so that an exception thrown by FindDoubleAnswer is not reported at the last
        // reference's path.
        m_where.clear();
        if (std::optional<DoubleAnswer> twice = FindDoubleAnswer(m_configurations))
            Fail(twice->path, twice->reason);
    }

    [[noreturn]] void WrongType(const CMetaProperty& meta, const ScenarioValue& v,
                                const std::string& path) const {
        Fail(path, "expected a " + TypeDescription(meta) + ", got " + v.shown);
    }

    void BuildModule(const ModuleDescription& m) {
        m_where = m.path;
        CScriptable* module = Make("PhysicalTestModule", COrxSystem::Instance(), m.path);
        module->SetName(m.name);
        module->Set(PROP_TEST_MODULE_MODEL, m.model);
        // Location is set only when the module's class has such a property.
        if (const CMetaProperty* location = module->GetMetaClass().FindProperty("Location")) {
            module->Set(location->GetId(), m.equipment);
        }
        CScriptable* group = Make("PhysicalPortGroup", *module, m.path);
        group->Set(PROP_PORT_GROUP_LOCATION, m.equipment);
        m_result.modules.push_back(
            ScenarioModule{m.name, module->GetObjectHandle(), group->GetObjectHandle(), m.il});
        m_result.paths.emplace(module->GetObjectHandle(), m.path);

        if (m.capabilities.empty())
            return;
        std::string dbKey;
        if (!RcmKeyMgr::GetLookupKey(module->GetObjectHandle(), "TestModule", dbKey)) {
            Fail(m.path, "no capability key for the module");
        }
        // The key is recorded before any value is written, so Rollback removes it even when a
        // later SetDBValue throws.
        m_capabilityKeys.push_back(dbKey);
        for (const auto& [name, value] : m.capabilities) {
            Capability capability;  // null: the capability exists without a value
            // Only Bool, Signed and String values carry a value into the capability; a value of
            // any other kind leaves it null.
            if (value.kind == Kind::Bool) {
                capability = Capability(value.boolean);
            } else if (value.kind == Kind::Signed) {
                capability = Capability(value.signedValue);
            } else if (value.kind == Kind::String) {
                capability = Capability(value.text);
            }
            RcmDBMgr::Instance().SetDBValue(dbKey, "TestModule/" + name, capability);
        }
    }

    CScriptable* Make(const std::string& className, CScriptable& parent, const std::string& path) {
        CScriptable* object = nullptr;
        try {
            // A creation failure is reported at the object's path. On success the handle goes into
            // m_made at once, so Rollback can destroy the object.
            object = CScriptableCreator::Create(className, &parent);
        } catch (const std::exception& e) {
            Fail(path, "cannot create " + className + ": " + e.what());
        }
        m_made.push_back(object->GetObjectHandle());
        return object;
    }

    void BuildObject(const ObjectDescription& o, CScriptable& parent) {
        const std::string& path = o.path;
        const CMetaClass* mc = CMetaClassManager::Instance().GetClass(o.className);
        if (!mc)
            Fail(path, "unknown class \"" + o.className + "\"");
        if (mc->IsAbstract())
            Fail(path, "class \"" + o.className + "\" is abstract");
        // Objects of these classes, or of classes derived from them, are made only from "modules"
        // or by PlacePort.
        for (ClassId reserved :
             {COrxSystem::CLASS_ID(), CProject::CLASS_ID(), CPhysicalTestModule::CLASS_ID(),
              CPhysicalPortGroup::CLASS_ID(), CPhysicalPort::CLASS_ID()}) {
            if (mc->IsTypeOf(reserved)) {
                Fail(path, "class \"" + o.className +
                               "\" is not made by objects (test modules come from \"modules\")");
            }
        }
        const bool isPort = mc->IsTypeOf(CPort::CLASS_ID());
        const bool isDevice = mc->IsTypeOf(CEmulatedDevice::CLASS_ID());

        m_where = path;
        CScriptable* object = Make(o.className, parent, path);
        const Handle handle = object->GetObjectHandle();
        m_result.paths.emplace(handle, path);
        // Names need not be unique here; only a reference to a shared name fails.
        if (!o.name.empty()) {
            m_where = Key(path, "name");
            object->SetName(o.name);
            m_result.objects.emplace(o.name, ScenarioObject{handle, path});
        }
        // The port is placed before its attributes are set, which is why the loop below skips
        // "module" and "index".
        if (isPort)
            PlacePort(o, *object);

        // A modifier that names fields gets the plain properties they stand for.
        std::vector<ScenarioAttribute> resolved;
        const std::vector<ScenarioAttribute>* attributes = &o.attributes;
        // Field and FromField are rewritten only for a FrameResponseModifier. For any other class
        // these keys go through SetProperty like any other key.
        if ((o.Find("Field") || o.Find("FromField")) && IsA(*mc, "FrameResponseModifier")) {
            resolved = ResolveFieldNames(o, *object);
            attributes = &resolved;
        }
        for (const ScenarioAttribute& a : *attributes) {
            const ScenarioValue& value = a.value;
            if (isPort && (a.key == "module" || a.key == "index")) {
                continue;  // placed above
            } else if (isPort && a.key == "portSet") {
                if (value.kind != Kind::Bool)
                    Fail(a.path, "expected a bool, got " + value.shown);
                m_where = a.path;
                object->Set(PROP_PORT_IS_PORT_SET, value.boolean);
            } else if (isPort && a.key == "members") {
                // Members are resolved later, once every port has been made.
                m_references.push_back(ReferenceList(value, a.path, Reference::MEMBERS, handle));
            } else if (isDevice && a.key == "port") {
                if (!value.IsReference()) {
                    Fail(a.path, "expected a reference \"@NAME\" to a port, got " + value.shown);
                }
                // A single-name reference, with the "@" stripped off.
                m_references.push_back(Reference{
                    Reference::DEVICE_PORT, handle, 0, a.path, {{value.text.substr(1), a.path}}});
            } else {
                SetProperty(*object, a.key, value, a.path);
            }
        }
        // Checked after the loop because "portSet" may come after "members" in the file. The
        // property is read back, so a port that never sets "portSet" is refused too.
        if (isPort && o.Find("members") && !object->GetT<bool>(PROP_PORT_IS_PORT_SET)) {
            Fail(Key(path, "members"), "only an aggregate port (\"portSet\": true) has members");
        }
        // Collected in file order for FindDoubleAnswer.
        if (IsA(*mc, "BaseFrameResponseConfig"))
            m_configurations.push_back(BuiltConfiguration{object, &o});
        // The object is pushed only while its children are built, so ConfigurationFrame sees the
        // modifier's parent and grandparent. A configuration's FrameConfig has already been set at
        // this point, before its modifiers are built.
        m_lineage.push_back(Ancestor{&o, object});
        for (const ObjectDescription& child : o.children)
            BuildObject(child, *object);
        m_lineage.pop_back();
    }

    // A modifier's "Field" and "FromField" (names of fields of its configuration's FrameConfig)
    // made into the Offset, Mask, From and Value they stand for; the other attributes as they
    // are, in file order. The modifier's Opcode is set here already.
    std::vector<ScenarioAttribute> ResolveFieldNames(const ObjectDescription& o,
                                                     CScriptable& modifier) {
        const ScenarioAttribute* field = o.Find("Field");
        const ScenarioAttribute* fromField = o.Find("FromField");
        // Reaching this point without Field means only FromField was given.
        if (!field) {
            Fail(fromField->path,
                 "\"FromField\" goes with \"Field\": a copy by name names both "
                 "fields");
        }
        for (const char* key : {"Offset", "Mask"}) {
            if (const ScenarioAttribute* place = o.Find(key))
                Fail(place->path, "give either \"Field\" or \"Offset\" and \"Mask\", not both");
        }
        if (const ScenarioAttribute* from = o.Find("From"); from && fromField)
            Fail(from->path, "give either \"FromField\" or \"From\", not both");

        const CMetaProperty* opcodeMeta = modifier.GetMetaClass().FindProperty("Opcode");
        if (!opcodeMeta)
            Fail(field->path, "the class " + o.className + " has no Opcode");
        // Opcode is set first because COPY and ADD change how FromField and Value are read.
        // Without an Opcode in the file, the class's default is read back.
        if (const ScenarioAttribute* a = o.Find("Opcode"))
            SetProperty(modifier, a->key, a->value, a->path);
        // Read back as uint16_t and widened to uint64_t, the alternative that OpcodeText reads
        // with std::get.
        const PropertyScalar opcode = uint64_t{modifier.GetT<uint16_t>(opcodeMeta->GetId())};
        auto is = [&](const char* name) {
            const NamedValue* named = opcodeMeta->FindNamedValue(name);
            return named && named->value == opcode;
        };
        if (fromField && !is("COPY")) {
            Fail(fromField->path,
                 "\"FromField\" names the field a COPY reads; this modifier's "
                 "Opcode is " +
                     OpcodeText(*opcodeMeta, opcode));
        }

        // The frame is parsed once per configuration and shared by all of that configuration's
        // modifiers.
        FrameFields& frame = ConfigurationFrame(field->path);
        const FrameField target = FindField(frame, *field);
        std::vector<ScenarioAttribute> out;
        // Rebuilds the attribute list in file order, with each named attribute replaced where it
        // stood.
        for (const ScenarioAttribute& a : o.attributes) {
            if (&a == field) {
                out.push_back(ScenarioAttribute{"Offset", NumberValue(target.byteOffset), a.path});
                out.push_back(ScenarioAttribute{"Mask", TextValue(FieldMask(target)), a.path});
            } else if (&a == fromField) {
                const FrameField source = FindField(frame, a);
                if (source.bits != target.bits) {
                    Fail(a.path, "\"" + source.path + "\" has " + std::to_string(source.bits) +
                                     " bits and \"" + target.path + "\" " +
                                     std::to_string(target.bits) +
                                     ": a copy takes a field of the same width");
                }
                // From is only a byte offset and Field's Mask covers the source too, so the bit
                // positions must match. Example: a target at firstBit 4 with 12 bits needs a
                // source at firstBit 4 with 12 bits.
                if (source.firstBit != target.firstBit) {
                    Fail(a.path, "\"" + source.path + "\" starts at bit " +
                                     std::to_string(source.firstBit) + " of its byte and \"" +
                                     target.path + "\" at bit " + std::to_string(target.firstBit) +
                                     ": a copy moves whole bytes under the mask, so both must "
                                     "start at the same bit");
                }
                out.push_back(ScenarioAttribute{"From", NumberValue(source.byteOffset), a.path});
            } else if (a.key == "Value" && !is("COPY")) {
                // A COPY's Value is left as written, for validation to refuse.
                std::string hex, why;
                // An ADD gets its number right-aligned; any other opcode gets it shifted under the
                // mask.
                if (!FieldValue(target, is("ADD"), a.value, hex, why))
                    Fail(a.path, why);
                out.push_back(ScenarioAttribute{"Value", TextValue(hex), a.path});
            } else if (&a != o.Find("Opcode")) {
                out.push_back(a);
            }
        }
        ORX_LOG_DEBUG(g_scenarioLog, ResolvedLine(o.path, target, out));
        return out;
    }

    static std::string OpcodeText(const CMetaProperty& meta, const PropertyScalar& opcode) {
        for (const NamedValue& named : meta.GetNamedValues()) {
            if (named.value == opcode)
                return named.name;
        }
        // When no named value matches, the opcode is shown as a number.
        return std::to_string(std::get<uint64_t>(opcode));
    }

    // The parsed FrameConfig of the configuration the modifier being built belongs to (its
    // profile's parent); `path` names the key that needs it in errors.
    FrameFields& ConfigurationFrame(const std::string& path) {
        // The modifier itself is not in m_lineage, so the last entry is its parent (the profile)
        // and the one before it is the configuration.
        const size_t n = m_lineage.size();
        if (n < 2 || !IsA(m_lineage[n - 1].object->GetMetaClass(), "FrameResponseProfile") ||
            !IsA(m_lineage[n - 2].object->GetMetaClass(), "BaseFrameResponseConfig")) {
            Fail(path,
                 "a field name is looked up in the FrameConfig of the modifier's "
                 "configuration: the modifier must be a child of a FrameResponseProfile "
                 "under a ProbeFrameResponseConfig or DeviceFrameResponseConfig");
        }
        const Ancestor& config = m_lineage[n - 2];
        // The FrameConfig must be written in the configuration's description; a class default does
        // not count.
        const ScenarioAttribute* frameConfig = config.description->Find("FrameConfig");
        if (!frameConfig) {
            Fail(path, "the configuration " + config.description->path +
                           " has no FrameConfig to look the field up in");
        }
        // Cached by the configuration's handle. A reference into a std::map stays valid as other
        // entries are added.
        std::unique_ptr<FrameFields>& parsed = m_frames[config.object->GetObjectHandle()];
        if (!parsed) {
            auto fields = std::make_unique<FrameFields>();
            std::string why;
            // Parses the property as it was set, so text read from {"file": PATH} is what gets
            // parsed here.
            if (!fields->Parse(config.object->GetT<std::string>(PROP_PDU_FRAME_CONFIG), why)) {
                Fail(path, "the configuration's FrameConfig (" + frameConfig->path +
                               ") does not parse: " + why);
            }
            parsed = std::move(fields);
        }
        return *parsed;
    }

    FrameField FindField(const FrameFields& frame, const ScenarioAttribute& a) const {
        if (a.value.kind != Kind::String)
            Fail(a.path, "expected a field name such as \"ip1.destAddr\", got " + a.value.shown);
        FrameField field;
        std::string why;
        if (!frame.Find(a.value.text, field, why))
            Fail(a.path, why);
        return field;
    }

    // A port with "module" and "index" sits on a physical port of that module's port group.
    void PlacePort(const ObjectDescription& o, CScriptable& port) {
        const ScenarioAttribute* module = o.Find("module");
        const ScenarioAttribute* index = o.Find("index");
        // A port with neither key is not put on any physical port.
        if (!module && !index)
            return;
        if (!module)
            Fail(index->path, "\"index\" needs \"module\"");
        if (!index)
            Fail(module->path, "\"module\" needs \"index\"");
        if (module->value.kind != Kind::String)
            Fail(module->path, "expected a string, got " + module->value.shown);
        const std::string& moduleName = module->value.text;
        const ScenarioModule* m = m_result.FindModule(moduleName);
        if (!m)
            Fail(module->path, "unknown module \"" + moduleName + "\"");
        if (index->value.kind != Kind::Unsigned || index->value.unsignedValue > 0xFFFF) {
            Fail(index->path, "expected a port index (0 to 65535), got " + index->value.shown);
        }
        const auto portIndex = static_cast<uint16_t>(index->value.unsignedValue);
        auto slot = std::make_pair(m->handle, portIndex);
        // Each physical slot takes one port; the error names the path of the port that claimed it
        // first.
        if (auto used = m_usedPorts.find(slot); used != m_usedPorts.end()) {
            Fail(index->path, "port " + std::to_string(portIndex) + " of module \"" + moduleName +
                                  "\" is already used by " + used->second);
        }
        m_usedPorts.emplace(slot, o.path);
        m_where = o.path;
        // The group handle was recorded in BuildModule, and the group is found again through the
        // registry.
        CScriptable* group = CHandleRegistry::Instance().Find(m->portGroup);
        CScriptable* physical = Make("PhysicalPort", *group, o.path);
        physical->Set(PROP_PHYSICAL_PORT_INDEX, portIndex);
        physical->AddObject(port, RelationType(PHYSICAL_PORT_TO_PORT));
    }

    Reference ReferenceList(const ScenarioValue& value, const std::string& path,
                            Reference::Kind kind, Handle object, PropId property = 0) const {
        if (value.kind != Kind::Array)
            Fail(path, "expected an array of \"@NAME\", got " + value.shown);
        Reference ref{kind, object, property, path, {}};
        for (size_t i = 0; i < value.items.size(); ++i) {
            std::string at = Index(path, i);
            if (!value.items[i].IsReference()) {
                Fail(at, "expected a reference \"@NAME\", got " + value.items[i].shown);
            }
            // IsReference was checked just above; the "@" is stripped off.
            ref.names.emplace_back(value.items[i].text.substr(1), at);
        }
        return ref;
    }

    void SetProperty(CScriptable& object, const std::string& key, const ScenarioValue& value,
                     const std::string& path) {
        const CMetaProperty* meta = object.GetMetaClass().FindProperty(key);
        if (!meta) {
            Fail(path,
                 "unknown property \"" + key + "\" of class " + object.GetMetaClass().GetName());
        }
        // Handle properties are never set here. They wait in m_references until Resolve.
        if (meta->GetType() == PropertyType::Handle) {
            if (meta->IsCollection()) {
                m_references.push_back(ReferenceList(value, path, Reference::PROPERTY,
                                                     object.GetObjectHandle(), meta->GetId()));
            } else {
                if (!value.IsReference()) {
                    Fail(path, "expected a reference \"@NAME\", got " + value.shown);
                }
                m_references.push_back(Reference{Reference::PROPERTY,
                                                 object.GetObjectHandle(),
                                                 meta->GetId(),
                                                 path,
                                                 {{value.text.substr(1), path}}});
            }
            return;
        }
        std::vector<PropertyScalar> values;
        if (meta->IsCollection()) {
            if (value.kind != Kind::Array) {
                Fail(path,
                     "expected an array of " + TypeDescription(*meta) + ", got " + value.shown);
            }
            for (size_t i = 0; i < value.items.size(); ++i) {
                values.push_back(Scalar(*meta, value.items[i], Index(path, i)));
            }
        } else if (meta->GetName() == "FrameConfig" && value.kind == Kind::Object) {
            values.push_back(ReadFrameConfig(value, path));
        } else {
            values.push_back(Scalar(*meta, value, path));
        }
        // m_where is set before SetValues, so an exception raised by the host carries this key's
        // path.
        m_where = path;
        object.SetValues(meta->GetId(), std::move(values));
    }

    PropertyScalar Scalar(const CMetaProperty& meta, const ScenarioValue& v,
                          const std::string& path) const {
        PropertyScalar s;
        switch (meta.GetType()) {
            case PropertyType::String:
                if (v.kind != Kind::String)
                    WrongType(meta, v, path);
                return v.text;
            case PropertyType::Bool:
                if (v.kind == Kind::Bool)
                    return v.boolean;
                if (v.kind == Kind::String) {
                    std::string why;
                    if (meta.ParseScalar(v.text, s, &why))
                        return s;
                }
                // WrongType never returns, so control does not fall into the next case.
                WrongType(meta, v, path);
            case PropertyType::Double:
                if (v.IsNumber())
                    return v.number;
                if (v.kind == Kind::String) {
                    std::string why;
                    if (meta.ParseScalar(v.text, s, &why))
                        return s;
                }
                WrongType(meta, v, path);
            default:
                break;
        }
        // Integer properties accept an unsigned or signed number, a named value, or integer text,
        // in that order. Coerce may then refuse the value with its own reason.
        if (v.kind == Kind::Unsigned) {
            s = v.unsignedValue;
        } else if (v.kind == Kind::Signed) {
            s = v.signedValue;
        } else if (v.kind == Kind::String && meta.FindNamedValue(v.text)) {
            s = meta.FindNamedValue(v.text)->value;
        } else if (v.kind != Kind::String || !ParseIntegerText(v.text, s)) {
            WrongType(meta, v, path);
        }
        std::string why;
        if (!meta.Coerce(s, &why))
            Fail(path, why);
        return s;
    }

    std::string ReadFrameConfig(const ScenarioValue& value, const std::string& path) const {
        // The object must hold exactly one member, and that member must be named "file".
        if (value.members.size() != 1 || value.members.front().key != "file") {
            Fail(path, "expected frame-description text or {\"file\": PATH}");
        }
        std::string at = Key(path, "file");
        const ScenarioValue& file = value.members.front().value;
        if (file.kind != Kind::String)
            Fail(at, "expected a string, got " + file.shown);
        const std::string& name = file.text;
        // A relative path is resolved against the description's base directory, not the process's
        // working directory.
        fs::path resolved = fs::path(name).is_absolute()
                                ? fs::path(name)
                                : fs::path(m_description.baseDirectory) / name;
        std::string text, why;
        if (!orx::text::ReadFile(resolved.string(), text, why))
            Fail(at, "cannot read \"" + name + "\" (" + resolved.string() + "): " + why);
        return text;
    }

    CScriptable& Target(const std::string& name, const std::string& path) const {
        auto [first, last] = m_result.objects.equal_range(name);
        // Two or more objects share the name.
        if (first != last && std::next(first) != last)
            Fail(path, "ambiguous reference \"@" + name + "\": " + SharedName(name, first, last));
        // A name whose handle no longer resolves is reported as unknown, just like a missing name.
        CScriptable* object =
            first == last ? nullptr : CHandleRegistry::Instance().Find(first->second.handle);
        if (!object)
            Fail(path, "unknown reference \"@" + name + "\"");
        return *object;
    }

    void Resolve(const Reference& ref) {
        CScriptable* object = CHandleRegistry::Instance().Find(ref.object);
        if (!object)
            Fail(ref.path, "the object was destroyed while the scenario was loading");
        m_where = ref.path;
        switch (ref.kind) {
            case Reference::PROPERTY: {
                std::vector<PropertyScalar> handles;
                for (const auto& [name, at] : ref.names) {
                    handles.emplace_back(uint64_t{Target(name, at).GetObjectHandle()});
                }
                object->SetValues(ref.property, std::move(handles));
                break;
            }
            case Reference::DEVICE_PORT: {
                // The error path is the key's path, which is the same as the single name's path.
                CScriptable& port = Target(ref.names.front().first, ref.path);
                if (!port.IsTypeOf(CPort::CLASS_ID())) {
                    Fail(ref.path, "\"@" + ref.names.front().first + "\" is a " +
                                       port.GetMetaClass().GetName() + ", not a Port");
                }
                object->AddObject(port, RelationType(DEVICE_TO_PORT));
                break;
            }
            case Reference::MEMBERS: {
                // Catches the same port listed twice under different entries.
                std::set<CScriptable*> seen;
                for (const auto& [name, at] : ref.names) {
                    CScriptable& member = Target(name, at);
                    if (!member.IsTypeOf(CPort::CLASS_ID())) {
                        Fail(at, "\"@" + name + "\" is a " + member.GetMetaClass().GetName() +
                                     ", not a Port");
                    }
                    if (&member == object)
                        Fail(at, "a port cannot be a member of itself");
                    if (!seen.insert(&member).second)
                        Fail(at, "\"@" + name + "\" is listed twice");
                    object->AddObject(member, RelationType(PORT_SET_MEMBER));
                }
                break;
            }
        }
    }

    // Undoes everything, newest first; an object's descendants go with it.
    void Rollback() noexcept {
        for (auto it = m_made.rbegin(); it != m_made.rend(); ++it) {
            try {
                CScriptableCreator::Destroy(CHandleRegistry::Instance().Find(*it));
            } catch (const std::exception& e) {
                // An error is logged and the loop goes on, so one failure does not stop the rest
                // of the undo.
                ORX_LOG_ERROR(g_scenarioLog, "Undoing a scenario load: object " +
                                                 std::to_string(*it) + " raised: " + e.what());
            }
        }
        // Capability keys are removed after the objects are destroyed.
        for (const std::string& key : m_capabilityKeys)
            RcmDBMgr::Instance().RemoveKey(key);
        if (m_oldSimulation) {
            try {
                COrxSystem::Instance().SetInSimulationMode(*m_oldSimulation);
            } catch (const std::exception&) {
            }
        }
    }

    const ScenarioDescription& m_description;
    Scenario m_result;
    std::string m_where;  // path of the step in progress, for errors raised by the host
    // Every object Make created, in creation order, for Rollback.
    std::vector<Handle> m_made;
    // The capability database keys BuildModule wrote.
    std::vector<std::string> m_capabilityKeys;
    // The simulation mode in place before the load; empty when the description set none.
    std::optional<bool> m_oldSimulation;
    // References in the order they were met, resolved in that order.
    std::vector<Reference> m_references;
    // Maps (module handle, port index) to the path of the port on that slot.
    std::map<std::pair<Handle, uint16_t>, std::string> m_usedPorts;
    // The objects whose children are being built, outermost first.
    struct Ancestor {
        const ObjectDescription* description;
        CScriptable* object;
    };
    std::vector<Ancestor> m_lineage;
    // Configurations' frame descriptions parsed for field names, by the configuration's handle.
    std::map<Handle, std::unique_ptr<FrameFields>> m_frames;
    // Every frame-response configuration made, in file order.
    std::vector<BuiltConfiguration> m_configurations;
};

}  // namespace

const ScenarioModule* Scenario::FindModule(const std::string& name) const {
    // Returns the first module with the name, found by a linear search.
    for (const ScenarioModule& m : modules) {
        if (m.name == name)
            return &m;
    }
    return nullptr;
}

Handle Scenario::FindObject(const std::string& name) const {
    auto [first, last] = objects.equal_range(name);
    // Returns NULL_HANDLE for an unknown name. A shared name throws with an empty path. The handle
    // is not checked against the registry.
    if (first == last)
        return NULL_HANDLE;
    if (std::next(first) != last)
        throw ScenarioError(source, "", SharedName(name, first, last));
    return first->second.handle;
}

Scenario ScenarioBuilder::Build(const ScenarioDescription& description) {
    // Each call uses a fresh Builder, whose state lasts only for that one build.
    return Builder(description).Build();
}

Scenario ScenarioLoader::LoadFile(const std::string& path) {
    // Reading errors are raised before anything is built.
    return ScenarioBuilder::Build(ScenarioReader::ReadFile(path));
}

Scenario ScenarioLoader::LoadText(const std::string& text, const std::string& baseDirectory,
                                  const std::string& source) {
    return ScenarioBuilder::Build(ScenarioReader::ReadText(text, baseDirectory, source));
}

}  // namespace orx::scenario
