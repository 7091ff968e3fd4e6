// The scenario loader against the host's classes and a small model of typed test properties.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <orx/core/Capabilities.h>
#include <orx/core/HostClasses.h>
#include <orx/core/PortSetUtils.h>
#include <orx/framework/HandleRegistry.h>
#include <orx/framework/MetaClass.h>
#include <orx/scenario/ScenarioBuilder.h>
#include <pcap/pcap.h>
#include "Programs.h"

namespace {

using namespace orx::core;
using namespace orx::scenario;
using namespace orx::framework;
namespace fs = std::filesystem;

// Exercises the scenario loader end to end, from JSON text to built modules, ports, objects and
// capability database entries. The fixture loads a small data model once per suite: a Holder class
// whose typed properties cover handles, integers, a double, a bool and collections. It resets the
// project before and after every test so objects do not carry over. Failure tests go through
// LoadFails, which checks that a refused scenario leaves the handle count, simulation mode and
// module capabilities as they were, then hands the error back for its path and reason to be
// checked. A separate suite checks that ScenarioReader expands host declarations into filter
// configurations that libpcap compiles.
constexpr PropId kTarget = 0x7e001001;
constexpr PropId kTargets = 0x7e001002;
constexpr PropId kDelay = 0x7e001003;
// These ids match the properties of the same names in kTestModel; Small has no constant because
// only the error test uses it, by its JSON key.
constexpr PropId kSigned = 0x7e001005;
constexpr PropId kRatio = 0x7e001006;
constexpr PropId kFlag = 0x7e001007;
constexpr PropId kNumbers = 0x7e001008;

// Typed properties of every kind.
constexpr const char* kTestModel = R"(<dataModel id="0x7e000000" name="scenario test">
  <class id="0x7e001000" name="Holder" base="PduContainer">
    <property id="0x7e001001" name="Target" type="handle" default="0"/>
    <property id="0x7e001002" name="Targets" type="handle" collection="true" default=""/>
    <property id="0x7e001003" name="Delay" type="u32" default="0"/>
    <property id="0x7e001004" name="Small" type="u16" default="0"/>
    <property id="0x7e001005" name="Signed" type="s8" default="0"/>
    <property id="0x7e001006" name="Ratio" type="double" default="0"/>
    <property id="0x7e001007" name="Flag" type="bool" default="false"/>
    <property id="0x7e001008" name="Numbers" type="u32" collection="true" default=""/>
  </class>
</dataModel>)";

// Shares the suite-wide data model and gives each test its own directory, which Load passes as the
// base for relative FrameConfig file paths.
class ScenarioLoaderTest : public ::testing::Test {
  protected:
    // The Holder class must exist in the meta-class manager before any scenario names it.
    // Registering make and destroy lets the loader create class 0x7e001000 as a plain CScriptable,
    // which is why tests read Holders through Object's default CScriptable type.
    static void SetUpTestSuite() {
        auto& classes = CMetaClassManager::Instance();
        std::string error;
        ASSERT_TRUE(classes.LoadDataModel(kTestModel, "scenario test model", &error)) << error;
        classes.RegisterMakeDestroy(
            0x7e001000, +[]() -> CScriptable* { return new CScriptable(); },
            +[](CScriptable* o) { delete o; });
    }
    // Resetting on both sides means each test starts with an empty project and leaves none of its
    // objects to the next.
    void SetUp() override { CProject::Instance().Reset(); }
    void TearDown() override { CProject::Instance().Reset(); }

    // The directory is the base for relative file references, and "test.json" is the name that
    // prefixes every error message, as the what() checks show.
    Scenario Load(const std::string& json) const {
        return ScenarioLoader::LoadText(json, dir.Path().string(), "test.json");
    }

    // Loads a scenario that must fail, checks that nothing of it remains, returns the error.
    ScenarioError LoadFails(const std::string& json) const {
        const size_t before = CHandleRegistry::Instance().Count();
        // Handles made by the failed load are expected from this value on, so the capability check
        // below scans the 50 handle values that start here.
        const Handle firstNew = CHandleRegistry::Instance().GenerateHandle();
        const bool simulation = COrxSystem::Instance().GetInSimulationMode();
        try {
            Load(json);
        } catch (const ScenarioError& e) {
            EXPECT_EQ(CHandleRegistry::Instance().Count(), before) << e.what();
            EXPECT_EQ(COrxSystem::Instance().GetInSimulationMode(), simulation) << e.what();
            // A module built by the load gets a TestModule/<handle> key, and cases that build
            // modules set supportsFrameResponder. Any value found at one of these keys means the
            // failed load left a capability behind.
            for (Handle h = firstNew; h < firstNew + 50; ++h) {
                EXPECT_FALSE(RcmDBMgr::Instance().GetDBValue("TestModule/" + std::to_string(h),
                                                             "TestModule/supportsFrameResponder"))
                    << "capability left behind by: " << e.what();
            }
            return e;
        }
        // Reached only if Load returned normally. The failure is recorded and an empty error is
        // returned, so the caller's later checks fail instead of crashing.
        ADD_FAILURE() << "loaded: " << json;
        return ScenarioError("", "", "");
    }

    // Find's result is dereferenced unchecked, so the name must exist; dynamic_cast on a reference
    // throws std::bad_cast if the object is not a T.
    template <class T = CScriptable>
    T& Object(const Scenario& s, const std::string& name) const {
        return dynamic_cast<T&>(*CHandleRegistry::Instance().Find(s.FindObject(name)));
    }

    // Owned by each test; FrameConfig files are written into it and read back by relative path.
    testsupport::TestDir dir;
};

// Builds modules, capabilities, ports, a port set and a device in one load. It also checks that
// handles are handed out in file order, with children numbered before the next sibling.
TEST_F(ScenarioLoaderTest, BuildsModulesPortsAndObjectsInFileOrder) {
    Scenario s = Load(R"({
      "simulationMode": true,
      "modules": [
        {"name": "mod1", "equipment": "//10.0.0.1/1", "model": "SW-RESPONDER",
         "capabilities": {"supportsFrameResponder": true, "ports": 4, "family": "sw", "bare": null},
         "il": "tcp://frild.example:5555"},
        {"name": "mod2", "equipment": "//10.0.0.1/2"},
        {"name": "mod3", "il": {"endpoint": "tcp://10.0.0.2:47311",
                                "serverKey": "rq:rM>}U?@Lns47E1%kR.o@n%FcmmsL/@{H8]yf7"}}
      ],
      "objects": [
        {"class": "Port", "name": "port1", "module": "mod1", "index": 3, "Online": true,
         "children": [{"class": "Probe", "name": "probe1"}, {"class": "Probe", "name": "probe2"}]},
        {"class": "Port", "name": "port2", "module": "mod2", "index": 0},
        {"class": "Port", "name": "agg", "portSet": true, "members": ["@port1", "@port2"]},
        {"class": "EmulatedDevice", "name": "dev1", "port": "@port2", "DeviceCount": 10}
      ]})");

    EXPECT_TRUE(COrxSystem::Instance().GetInSimulationMode());
    std::vector<std::pair<std::string, std::string>> ils;
    // A module without "il" gets "inproc" and no key; a string "il" sets only the address, while
    // an object sets both the endpoint and the serverKey.
    for (const auto& m : s.modules)
        ils.emplace_back(m.il.address, m.il.serverKey);
    EXPECT_EQ(
        ils, (decltype(ils){{"tcp://frild.example:5555", ""},
                            {"inproc", ""},
                            {"tcp://10.0.0.2:47311", "rq:rM>}U?@Lns47E1%kR.o@n%FcmmsL/@{H8]yf7"}}));
    auto* module =
        dynamic_cast<CPhysicalTestModule*>(CHandleRegistry::Instance().Find(s.modules[0].handle));
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->GetParent(), &COrxSystem::Instance());
    EXPECT_EQ(module->GetName() + " " + module->GetT<std::string>(PROP_TEST_MODULE_MODEL),
              "mod1 SW-RESPONDER");

    std::string key;
    // Capabilities go to the RCM database under the module's TestModule lookup key. There, true
    // becomes a bool, 4 an int64, "sw" a string, and null an entry with no value.
    ASSERT_TRUE(RcmKeyMgr::GetLookupKey(module->GetObjectHandle(), "TestModule", key));
    auto& db = RcmDBMgr::Instance();
    EXPECT_TRUE(db.GetDBValue(key, "TestModule/supportsFrameResponder")->GetBool());
    EXPECT_EQ(std::get<int64_t>(*db.GetDBValue(key, "TestModule/ports")->GetValue()), 4);
    EXPECT_EQ(std::get<std::string>(*db.GetDBValue(key, "TestModule/family")->GetValue()), "sw");
    EXPECT_FALSE(db.GetDBValue(key, "TestModule/bare")->HasValue());
    ASSERT_TRUE(RcmKeyMgr::GetLookupKey(s.modules[1].handle, "TestModule", key));
    // mod2 declared no capabilities, so its key has no entry at all rather than an entry set to
    // false.
    EXPECT_EQ(db.GetDBValue(key, "TestModule/supportsFrameResponder"), nullptr);

    auto& port1 = Object<CPort>(s, "port1");
    // Ports hang from the project, not from their module; the link to the module and its equipment
    // string goes through the port group.
    EXPECT_EQ(port1.GetParent(), &CProject::Instance());
    EXPECT_TRUE(port1.GetOnline());
    EXPECT_FALSE(Object<CPort>(s, "port2").GetOnline());
    EXPECT_EQ(port1.GetPortIndex(), 3u);
    ASSERT_NE(port1.GetPortGroup(), nullptr);
    EXPECT_EQ(port1.GetPortGroup()->GetTestModule(), module);
    EXPECT_EQ(port1.GetPortGroup()->GetEquipmentString(), "//10.0.0.1/1");

    // Handles in file order.
    EXPECT_LT(port1.GetObjectHandle(), s.FindObject("probe1"));
    // The order port1 < probe1 < probe2 < port2 shows depth-first numbering: both probes get
    // handles before the next top-level object.
    EXPECT_LT(s.FindObject("probe1"), s.FindObject("probe2"));
    EXPECT_LT(s.FindObject("probe2"), s.FindObject("port2"));

    auto& agg = Object<CPort>(s, "agg");
    EXPECT_TRUE(PortSetUtils::IsPortSet(&agg));
    // A port set has no port group of its own. Its members are linked by PORT_SET_MEMBER
    // relations, checked here from both the set and the member side.
    EXPECT_EQ(agg.GetPortGroup(), nullptr);
    EXPECT_TRUE(agg.HasRelation(port1, RelationType(PORT_SET_MEMBER)));
    EXPECT_TRUE(PortSetUtils::IsPortSetMember(&Object<CPort>(s, "port2")));

    auto& dev = Object(s, "dev1");
    // The device's "port" reference becomes a DEVICE_TO_PORT relation, and DeviceCount is read
    // back by its property id.
    EXPECT_EQ(dev.GetObject(CPort::CLASS_ID(), RelationType(DEVICE_TO_PORT)), &Object(s, "port2"));
    EXPECT_EQ(dev.GetT<uint32_t>(0x01170001), 10u);
    // Six objects: the four top-level ones plus the two probes; modules are kept apart in
    // s.modules.
    EXPECT_EQ(s.objects.size(), 6u);
}

TEST_F(ScenarioLoaderTest, TypesValuesByTheModelAndResolvesForwardReferences) {
    // A FrameConfig given as {"file": ...} is read relative to the scenario directory, so the file
    // must exist there before loading.
    fs::create_directories(dir.Path() / "frames");
    std::ofstream(dir.Path() / "frames" / "f.xml")
        << "<frame><pdu name=\"e\" type=\"ethernet:EthernetII\"/></frame>";
    Scenario s = Load(R"({"objects": [
        {"class": "Holder", "name": "h1", "Target": "@later", "Targets": ["@later", "@h1"],
         "Delay": "0x10", "Signed": -5, "Ratio": 2, "Flag": "true", "Numbers": [1, "2", 4294967295],
         "FrameConfig": {"file": "frames/f.xml"}, "Active": false},
        {"class": "Holder", "name": "h2", "FrameConfig": "<frame/>", "Ratio": 0.25, "Flag": true},
        {"class": "Port", "name": "later"}
      ]})");
    auto& h1 = Object(s, "h1");
    const Handle later = s.FindObject("later");
    // "@later" names an object that comes after h1 in the file; it resolves because references are
    // filled in once every object exists.
    EXPECT_EQ(h1.GetT<Handle>(kTarget), later);
    std::vector<Handle> targets;
    h1.GetCollection(kTargets, targets);
    // Targets keeps its written order and may include the object that holds it.
    EXPECT_EQ(targets, (std::vector<Handle>{later, h1.GetObjectHandle()}));
    // The string "0x10" is parsed as hexadecimal for the u32, giving 16; likewise the string
    // "true" becomes a bool and the integer 2 becomes the double 2.0.
    EXPECT_EQ(h1.GetT<uint32_t>(kDelay), 16u);
    EXPECT_EQ(h1.GetT<int>(kSigned), -5);
    EXPECT_DOUBLE_EQ(h1.GetT<double>(kRatio), 2.0);
    EXPECT_TRUE(h1.GetT<bool>(kFlag));
    std::vector<uint32_t> numbers;
    h1.GetCollection(kNumbers, numbers);
    // The string "2" becomes 2, and 4294967295, the largest u32, still fits.
    EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2, 4294967295u}));
    EXPECT_EQ(h1.GetT<std::string>(PROP_PDU_FRAME_CONFIG),
              "<frame><pdu name=\"e\" type=\"ethernet:EthernetII\"/></frame>");
    EXPECT_FALSE(h1.GetActive());
    auto& h2 = Object(s, "h2");
    // A plain FrameConfig string is stored as given, not treated as a path.
    EXPECT_EQ(h2.GetT<std::string>(PROP_PDU_FRAME_CONFIG), "<frame/>");
    EXPECT_DOUBLE_EQ(h2.GetT<double>(kRatio), 0.25);
}

// For each malformed property, class, port link or key, checks the JSON path, a substring of the
// reason, and that what() starts with "test.json: PATH: ".
TEST_F(ScenarioLoaderTest, EveryErrorNamesItsJsonPathAndLeavesNothingBehind) {
    // Each case builds a module with a capability and a port first, so that the undo is seen;
    // its object is objects[0].children[1] (`at` "" and ".KEY" stand for it and its keys).
    const std::string head = R"({"simulationMode": true, "modules": [{"name": "mod1",
        "capabilities": {"supportsFrameResponder": true}}], "objects": [
        {"class": "Port", "name": "p", "module": "mod1", "index": 0, "children": [
          {"class": "Holder", "name": "h"}, )";
    // json is the text appended to head; reason need only be a substring of the full reason. The
    // duplicate-name case renames the Holder "h", so "@h" matches both children and is refused as
    // ambiguous.
    const struct {
        const char *json, *at, *reason;  // a part of the reason
    } cases[] = {
        {R"("Delay": "abc"}]}]})", ".Delay", "expected a u32 integer, got \"abc\""},
        {R"("Delay": 1.5}]}]})", ".Delay", "expected a u32 integer, got 1.5"},
        {R"("Small": 70000}]}]})", ".Small", "does not fit a u16"},
        {R"("Flag": 1}]}]})", ".Flag", "expected a bool, got 1"},
        {R"("Numbers": 5}]}]})", ".Numbers", "expected an array of u32 integer"},
        {R"("Numbers": [1, -1]}]}]})", ".Numbers[1]", "negative"},
        {R"("Target": "@nope"}]}]})", ".Target", "unknown reference \"@nope\""},
        {R"("Targets": ["@h", 7]}]}]})", ".Targets[1]", "expected a reference \"@NAME\", got 7"},
        {R"("FrameConfig": {"file": "frames/none.xml"}}]}]})", ".FrameConfig.file", "no such file"},
        {R"("FrameConfig": {"path": "x"}}]}]})", ".FrameConfig", "{\"file\": PATH}"},
        {R"("Colour": 1}]}]})", ".Colour", "unknown property \"Colour\" of class Holder"},
        {R"("name": "h", "Target": "@h"}]}]})", ".Target",
         "ambiguous reference \"@h\": more than one object is named \"h\": "
         "objects[0].children[0] and objects[0].children[1]"},
        {R"({"class": "Foo"}]}]})", "", "unknown class \"Foo\""},
        {R"({"class": "PduContainer"}]}]})", "", "abstract"},
        {R"({"class": "PhysicalPort"}]}]})", "", "modules"},
        {R"({"name": "x"}]}]})", "", "needs a \"class\""},
        {R"({"class": "Probe"}]}, {"class": "Port", "module": "mod9", "index": 1}]})",
         "objects[1].module", "unknown module \"mod9\""},
        {R"({"class": "Probe"}]}, {"class": "Port", "module": "mod1", "index": 0}]})",
         "objects[1].index", "port 0 of module \"mod1\" is already used by objects[0]"},
        {R"({"class": "Probe"}]}, {"class": "Port", "module": "mod1", "index": -1}]})",
         "objects[1].index", "expected a port index"},
        {R"({"class": "Probe"}]}, {"class": "Port", "module": "mod1"}]})", "objects[1].module",
         "\"module\" needs \"index\""},
        {R"({"class": "Probe"}]}, {"class": "Port", "members": ["@p"]}]})", "objects[1].members",
         "portSet"},
        {R"({"class": "Probe"}]}, {"class": "Port", "portSet": true, "members": ["@h"]}]})",
         "objects[1].members[0]", "\"@h\" is a Holder, not a Port"},
        {R"({"class": "Probe"}]}, {"class": "EmulatedDevice", "port": "@h"}]})", "objects[1].port",
         "not a Port"},
        {R"({"class": "Probe"}]}], "extra": 1})", "extra", "unknown key"},
        {R"({"class": "Probe", "Delay": 1, "Delay": 2}]}]})", ".Delay", "duplicate key"},
    };
    for (const auto& c : cases) {
        const std::string json(c.json);
        // For example, at ".Numbers[1]" gives "objects[0].children[1].Numbers[1]", at "" gives the
        // object's own path, and "objects[1].index" is used as is.
        const std::string path =
            c.at[0] == '.' || !c.at[0] ? "objects[0].children[1]" + std::string(c.at) : c.at;
        // A tail that starts with '{' is a whole object, a sibling or another class. Otherwise it
        // is the rest of a Holder, whose opening text is supplied here.
        ScenarioError e =
            LoadFails(head + (json[0] == '{' ? "" : R"({"class": "Holder", )") + json);
        EXPECT_EQ(e.GetJsonPath(), path) << e.what();
        EXPECT_NE(e.GetReason().find(c.reason), std::string::npos) << e.what();
        // rfind from position 0 is a prefix test: it returns 0 only when what() begins with the
        // file name and path.
        EXPECT_EQ(std::string(e.what()).rfind("test.json: " + path + ": ", 0), 0u) << e.what();
    }
}

// Covers the document's top-level shape, module keys, il endpoints and server keys, capability
// values, nesting limits, and syntax errors reported by line and column.
TEST_F(ScenarioLoaderTest, DocumentAndModuleErrors) {
    // This is the 40-character server key the first test accepts. Bad keys below are made from it
    // by cutting it short or overwriting characters.
    const std::string key = "rq:rM>}U?@Lns47E1%kR.o@n%FcmmsL/@{H8]yf7";
    // A module "a" whose "il" is `il`.
    auto Twice = [](const std::string& referrer) {
        // The referrer becomes objects[0], followed by objects[1] named "x" and
        // objects[2].children[0] also named "x", so "@x" matches two objects.
        return R"({"objects": [)" + referrer + R"(, {"class": "Port", "name": "x"},
            {"class": "Port", "name": "y", "children": [{"class": "Probe", "name": "x"}]}]})";
    };
    const char* kTwice =
        "ambiguous reference \"@x\": more than one object is named \"x\": "
        "objects[1] and objects[2].children[0]";
    // The text is spliced in raw, so callers pass JSON-quoted strings or objects.
    auto Il = [](const std::string& il) {
        return R"({"modules": [{"name": "a", "il": )" + il + "}]}";
    };
    // path is absolute here. The prefix check adds no ": " after it, because the first case's path
    // is empty.
    const struct {
        std::string json;
        const char *path, *reason;
    } cases[] = {
        {"[]", "", "expected a JSON object"},
        {R"({"simulationMode": "yes"})", "simulationMode", "expected a bool"},
        {R"({"modules": [{"equipment": "x"}]})", "modules[0]", "needs a \"name\""},
        {R"({"modules": [{"name": "a"}, {"name": "a"}]})", "modules[1].name", "duplicate module"},
        {Il(R"("tcp://host")"), "modules[0].il", "tcp://HOST:PORT"},
        {Il(R"("tcp://h:99999")"), "modules[0].il", "port number"},
        {Il(R"("udp://h:1")"), "modules[0].il", "ZeroMQ endpoint"},
        {Il(R"({"serverKey": "x"})"), "modules[0].il.serverKey",
         "40 characters of Z85 text, got 1 characters"},
        {Il(R"({"serverKey": ")" + key + "\"}"), "modules[0].il", "needs an \"endpoint\""},
        {Il(R"({"endpoint": "ipc://x", "serverKey": ")" + key.substr(0, 39) + "~\"}"),
         "modules[0].il.serverKey", "'~' at position 40 is not a Z85 character"},
        {Il(R"({"endpoint": "ipc://x", "serverKey": "#####)" + key.substr(5) + "\"}"),
         "modules[0].il.serverKey", "characters 1 to 5 do not encode 4 bytes"},
        {Il(R"({"endpoint": "inproc", "serverKey": ")" + key + "\"}"), "modules[0].il.serverKey",
         "needs a tcp:// or ipc:// endpoint"},
        {Il(R"({"endpoint": "ipc://x", "key": "k"})"), "modules[0].il.key",
         "unknown il key (expected endpoint or serverKey)"},
        {Il(R"("ipc://")"), "modules[0].il", "an ipc endpoint needs a path"},
        {Il(R"("tcp://*:5555")"), "modules[0].il", "\"*\" is not a host to connect to"},
        {R"({"modules": [{"name": "a", "capabilities": {"supportsFrameResponder": true}},
             {"name": "b", "capabilities": {"speed": 1.5}}]})",
         "modules[1].capabilities.speed", "expected a bool, an integer, a string or null"},
        {R"({"modules": [{"name": "a", "colour": "red"}]})", "modules[0].colour",
         "unknown module key"},
        // Beyond a double: the JSON library's own exception used to escape the loader.
        {R"({"modules": [{"name": "a", "capabilities": {"x": 1e999}}]})",
         "modules[0].capabilities.x", "JSON number out of range: '1e999'"},
        {R"({"colour": 1})", "colour", "unknown key"},
        {R"({"description": 3})", "description", "expected a string, got 3"},
        {R"({"objects": [{"class": "P", "name": ""}]})", "objects[0].name", "cannot be empty"},
        {R"({"objects": [{"class": "P", "Name": "a"}]})", "objects[0].Name", "with \"name\""},
        {R"({"objects": [{"class": "P", "children": [{"class": "Q", "children": {}}]}]})",
         "objects[0].children[0].children", "expected an array, got an object"},
        {R"({"modules": [{"name": "m", "capabilities": {"": 1}}]})", "modules[0].capabilities.",
         "a capability needs a name"},
        {R"({"modules": [{"name": "m", "capabilities": {"big": 18446744073709551615}}]})",
         "modules[0].capabilities.big", "expected a bool, an integer, a string or null"},
        // An ambiguous reference is refused wherever it stands; resolution happens after every
        // object exists, so a name given twice later in the file counts too.
        {Twice(R"({"class": "Holder", "Targets": ["@y", "@x"]})"), "objects[0].Targets[1]", kTwice},
        {Twice(R"({"class": "Port", "portSet": true, "members": ["@x"]})"), "objects[0].members[0]",
         kTwice},
        {Twice(R"({"class": "EmulatedDevice", "port": "@x"})"), "objects[0].port", kTwice},
    };
    for (const auto& c : cases) {
        ScenarioError e = LoadFails(c.json);
        EXPECT_EQ(e.GetJsonPath(), c.path) << e.what();
        EXPECT_NE(e.GetReason().find(c.reason), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).rfind("test.json: " + std::string(c.path), 0), 0u)
            << e.what();
    }

    // Forty levels of nested Probe children. Each level adds an object and an array, about 82 JSON
    // levels in all, far below the raw limit, so the refusal comes from the loader's
    // object-nesting check.
    std::string deep = R"({"objects": [)";
    for (int i = 0; i < 40; ++i)
        deep += R"({"class": "Probe", "children": [)";
    for (int i = 0; i < 40; ++i)
        deep += "]}";
    EXPECT_NE(LoadFails(deep + "]}").GetReason().find("nested deeper than"), std::string::npos);

    // Raw JSON nested 100,000 levels deep is refused where it passes the limit, before it is
    // parsed; brackets inside strings do not count, and 1,000 levels are still parsed.
    const std::string hundredK(100000, '[');
    ScenarioError tooDeep =
        LoadFails("{\"objects\":\n" + hundredK + std::string(100000, ']') + "}");
    EXPECT_EQ(tooDeep.GetReason(), "JSON nested deeper than 1000 levels") << tooDeep.what();
    EXPECT_EQ(tooDeep.GetLine(), 2);
    EXPECT_EQ(tooDeep.GetColumn(), 1000);
    // A string holding 2000 '[' and an escaped quote. If brackets inside strings counted, or the
    // escaped quote ended the string early, the depth would pass 1000.
    const std::string brackets = "\"" + std::string(2000, '[') + "\\\"{\"";
    // The outer object, the "extra" array and 998 more brackets make exactly 1000 levels. These
    // parse, so the load fails only on the unknown "extra" key.
    ScenarioError shallow = LoadFails(R"({"extra": [)" + brackets + ", " + std::string(998, '[') +
                                      std::string(998, ']') + "]}");
    EXPECT_EQ(shallow.GetJsonPath(), "extra") << shallow.what();

    ScenarioError syntax = LoadFails("{\n  \"objects\": [\n    {\"class\": \"Port\",}\n  ]\n}");
    EXPECT_EQ(syntax.GetLine(), 3);
    EXPECT_EQ(syntax.GetColumn(), 22);
    EXPECT_EQ(std::string(syntax.what()).rfind("test.json:3:22: JSON syntax error", 0), 0u)
        << syntax.what();
}

// Hosts declared by their addresses: what is wrong is refused with its path; what is right
// becomes configurations whose filters libpcap compiles, with the offsets of the host's tags.
TEST(HostDeclarationTest, RefusedWithTheirPathOrExpandedForTheirTags) {
    // Wraps host declarations in a document with one Port named port1 for them to refer to.
    auto Doc = [](const std::string& hosts) {
        return R"({"objects": [{"class": "Port", "name": "port1"}], "hosts": [)" + hosts + "]}";
    };
    // A single host on port1 tagged vlan 100, reused to provoke the duplicate-name and
    // overlapping-address errors.
    const std::string web1 =
        R"({"name": "web1", "port": "port1", "ipv4": "192.0.2.2", "vlan": 100, "answer": ["arp"]})";
    const struct {
        std::string hosts;
        const char *path, *reason;
    } cases[] = {
        {web1 + ", " + web1, "hosts[1].name", "host \"web1\" is declared twice on port1 vlan 100"},
        {web1 + R"(, {"name": "web2", "port": "port1", "ipv4": "192.0.2.0/30", "vlan": 100,
            "answer": ["ping"]})",
         "hosts[1].ipv4", "192.0.2.2 is already host \"web1\" on port1 vlan 100"},
        {R"({"name": "a", "port": "port1", "ipv4": "2001:db8::2", "answer": ["arp"]})",
         "hosts[0].ipv4", "\"2001:db8::2\": an IPv6 address belongs in \"ipv6\""},
        {R"({"name": "a", "port": "port1", "ipv4": "10.0.0.0/15", "answer": ["arp"]})",
         "hosts[0].ipv4", "a range of more than 65536 hosts"},
        {R"({"name": "a", "port": "port1", "ipv4": "10.0.0.0/24", "mac": "02:00:00:00:00:01",
            "answer": ["arp"]})",
         "hosts[0].mac", "a range of hosts takes MACs derived from their addresses"},
        {R"({"name": "a", "port": "port1", "ipv4": "10.0.0.1", "mac": "02:00:00:00:00",
            "answer": ["arp"]})",
         "hosts[0].mac", "expected a MAC address"},
        {R"({"name": "a", "port": "port1", "ipv4": "10.0.0.1", "vlan": 4095, "answer": ["arp"]})",
         "hosts[0].vlan", "expected a VLAN id (1 to 4094), got 4095"},
        {R"({"name": "a", "port": "port1", "ipv4": "10.0.0.1", "vlan": 5, "tpid": "0x8100",
            "answer": ["arp"]})",
         "hosts[0].tpid", "a tpid is for the outer tag"},
        {R"({"name": "a", "port": "port1", "ipv4": "10.0.0.1", "answer": ["nd"]})", "hosts[0]",
         "answering nd needs an \"ipv6\" address"},
        {R"({"name": "a", "port": "port1", "ipv4": "10.0.0.1", "tcp": {"open": [0]}})",
         "hosts[0].tcp.open[0]", "expected a port number (1 to 65535), got 0"},
        {R"({"name": "a", "port": "port9", "ipv4": "10.0.0.1", "answer": ["arp"]})",
         "hosts[0].port", "\"port9\" is no Port of \"objects\""},
    };
    for (const auto& c : cases) {
        try {
            // ReadText returns a ScenarioDescription and these checks look only at it, so this
            // suite needs no fixture.
            ScenarioReader::ReadText(Doc(c.hosts), ".", "test.json");
            ADD_FAILURE() << "read: " << c.hosts;
        } catch (const ScenarioError& e) {
            EXPECT_EQ(e.GetJsonPath(), c.path) << e.what();
            EXPECT_NE(e.GetReason().find(c.reason), std::string::npos) << e.what();
        }
    }

    // Behind two tags everything after the MACs moves by 8 bytes; a range answers with the
    // MAC its address gives.
    const ScenarioDescription d = ScenarioReader::ReadText(
        Doc(R"({"name": "q", "port": "port1", "ipv4": "198.51.100.0/24", "ipv6": "2001:db8::a",
                "vlan": [300, 100], "answer": ["arp", "ping", "nd", "ping6"],
                "tcp": {"open": [80, 443], "others": "reset"}, "udp": {"echo": [7]}})"),
        ".", "test.json");
    // The expanded configurations are the children of port1's first child.
    const ObjectDescription& probe = d.objects.at(0).children.at(0);
    std::vector<std::string> names;
    // A dead DLT_EN10MB handle lets pcap_compile check each filter against Ethernet framing
    // without opening a device.
    pcap_t* pcap = pcap_open_dead(DLT_EN10MB, 65535);
    for (const ObjectDescription& config : probe.children) {
        names.push_back(config.name);
        const std::string filter = config.Find("Filter")->value.text;
        // With two vlan entries, the first is the outer tag, matched by type 0x88a8 at byte 12
        // with id 300, and the second is the inner tag 100.
        EXPECT_EQ(filter.rfind("ether[12:2] = 0x88a8 and vlan 300 and vlan 100 and ", 0), 0u)
            << filter;
        // Each compiled program is freed at once, and the pcap handle is closed after the loop.
        bpf_program program{};
        EXPECT_EQ(pcap_compile(pcap, &program, filter.c_str(), 1, PCAP_NETMASK_UNKNOWN), 0)
            << filter << ": " << pcap_geterr(pcap);
        pcap_freecode(&program);
    }
    pcap_close(pcap);
    // Answers come first, in their given order, then TCP open, fin, data and reset and UDP echo,
    // once for IPv4 and again for IPv6, since both addresses are given.
    EXPECT_EQ(names,
              (std::vector<std::string>{"arp", "ping", "nd", "ping6", "tcp-open", "tcp-fin",
                                        "tcp-data", "tcp-reset", "udp-echo", "tcp6-open",
                                        "tcp6-fin", "tcp6-data", "tcp6-reset", "udp6-echo"}));
    // The arp filter compares the ARP target address field, bytes 24 to 27, against two bounds
    // that cover the /24 range.
    const ObjectDescription& arp = probe.children.at(0);
    EXPECT_NE(
        arp.Find("Filter")->value.text.find("arp[24:4] >= 0xC6336401 and arp[24:4] <= 0xC63364FE"),
        std::string::npos);
    // Each modifier prints as name, offset, mask, then either <- and the request offset it copies
    // from, or its fixed value.
    std::vector<std::string> mods;
    for (const ObjectDescription& m : arp.children.at(0).children) {
        const ScenarioAttribute* from = m.Find("From");
        const ScenarioAttribute* value = m.Find("Value");
        mods.push_back(
            m.name + " " + std::to_string(m.Find("Offset")->value.unsignedValue) + " " +
            m.Find("Mask")->value.text + " " +
            (from ? "<-" + std::to_string(from->value.unsignedValue) : value->value.text));
    }
    // Two 4-byte tags put the ARP header at byte 22 (14 + 8). That places the opcode at 28, sender
    // MAC at 30, sender IP at 36, target MAC at 40 and target IP at 46. The reply's MAC is 0200
    // followed by the asked-for address copied from 46. Its target fields take the asker's 10
    // bytes of MAC and IP from 30.
    EXPECT_EQ(
        mods,
        (std::vector<std::string>{
            "to-asker 0 FFFFFFFFFFFF <-6", "own-mac 6 FFFF 0200", "own-mac-address 8 FFFFFFFF <-46",
            "reply 28 FFFF 0002", "sender-mac 30 FFFF 0200", "sender-mac-address 32 FFFFFFFF <-46",
            "sender-ip 36 FFFFFFFF <-46", "target-is-asker 40 FFFFFFFFFFFFFFFFFFFF <-30"}));
}

}  // namespace
