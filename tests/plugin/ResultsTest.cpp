// Frame-response results: the SQL each port's IL runs, which ports an object's counters live on,
// the traits the host reads and the subscriptions the handler keeps; and the host's result views
// over the provider, against a real in-process software test port whose ports take frames.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>

#include <orx/core/ResultAssistant.h>
#include <orx/core/ResultViews.h>
#include <orx/core/Results.h>
#include <orx/framework/MetaClass.h>
#include <orx/il/IlServer.h>
#include <orx/msglib/Message.h>
#include <orx/text/Text.h>
#include <orx/transport/InProcIlTransport.h>
#include "FrameResponseResultProviderHandler.h"
#include "FrameResponseResults.h"
#include "FrameResponseStartCommand.h"
#include "LogLines.h"
#include "PluginTestModel.h"
#include "RecordingTransport.h"
#include "ResponderResultLocator.h"
#include "ResponderResultQueryInterface.h"
#include "ResponderResultTraits.h"
#include "ResponderResultsHandler.h"
#include "dynamicview/DynamicViewRegistry.h"

using namespace plugintest;
namespace fs = std::filesystem;

namespace {

// The plug-in's development logger; QueryTest captures its debug lines and the subscription test
// captures its info lines.
const char* kDevLogger = "content.traffic.responder";
// Result type of probe configurations. The handler test files subscriptions of this type under its
// first id, 0x96002000, and files the device type next to it under 0x96003000.
const ResultType kProbeResults(0x96002000, 0x96004000);

// Runs CResponderResultQueryInterface::BuildIlQuery on a subscription record whose port map and
// property list the test fills in directly. The SQL per port key lands in `queries`.
class QueryTest : public ::testing::Test {
  protected:
    static CMetaProperty Prop(PropId id, const std::string& name) {
        // Every property made here is a non-host U64 counter with default "0" and owner class
        // 0x96004000, the same id as the second half of kProbeResults.
        return CMetaProperty(id, name, PropertyType::U64, false, "0", 0x96004000);
    }
    // Parents by handle on a port; the result object's handle does not enter the query.
    void AddParents(uint32_t portKey, const std::vector<Handle>& parents) {
        // operator[] creates the port entry when it is missing, so AddParents(1, {}) leaves port 1
        // in the map with an empty parent map.
        auto& map = record.GetPortResultsMap()[portKey].GetParentMap();
        // The second field is h + 1000, so it always differs from the handle: parent 7 carries
        // 1007, yet only 7 shows up in the IN list.
        for (Handle h : parents)
            map[h] = ResultData{h, h + 1000};
    }
    std::vector<std::string> Commands(uint32_t portKey) const {
        // at() throws when BuildIlQuery made no query for the port. The cast is null when the
        // query is not a CIlSqlQuery, and the marker text then makes the comparison fail visibly.
        auto sql = std::dynamic_pointer_cast<CIlSqlQuery>(queries.at(portKey));
        return sql ? sql->GetCommands() : Names{"not an SQL query"};
    }
    static std::string Select(const std::string& columns, const std::string& handles) {
        // `columns` is either empty or starts with ", ", and `handles` is a comma list such as
        // "12,15". The trailing space after GROUP BY is part of the expected text.
        return "SELECT PrimaryHandle" + columns +
               " FROM ResponderProfileResults WHERE (StatsLastModified > %LastNotificationTime%) "
               "AND PrimaryHandle IN (" +
               handles + ") GROUP BY PrimaryHandle ";
    }

    CMetaProperty matched = Prop(0x96004001, "MatchedRxFrameCount");
    CMetaProperty tx = Prop(0x96004002, "TxFrameCount");
    // A record built from a default subscription. The test sets its properties and port map by
    // hand before each BuildIlQuery.
    CSubscriptionRecord record{ResultSubscription()};
    // Output of BuildIlQuery, keyed by port key. Entries survive between calls, which lets the
    // test check that an existing query is reused.
    ResultQueryMap queries;
    CResponderResultQueryInterface query{"ResponderProfileResults"};
    LogLines debug{kDevLogger, LOG_DEBUG};
};

TEST_F(QueryTest, OneSelectPerPortOverItsParentsInHandleOrder) {
    // Nothing to ask for: no properties, no ports, ports without parents.
    AddParents(1, {4});
    // With a port and a parent but no properties, the call returns false and logs the
    // empty-property line.
    EXPECT_FALSE(query.BuildIlQuery(record, queries));
    record.GetProperties() = {&matched, &tx};
    record.GetPortResultsMap().clear();
    // No ports is not a failure: the call returns true after logging that the map is empty.
    EXPECT_TRUE(query.BuildIlQuery(record, queries));
    AddParents(1, {});
    // A port with no parents also returns true, but it gets no query, so `queries` stays empty.
    // This run logs only the end line, which makes three lines in all.
    EXPECT_TRUE(query.BuildIlQuery(record, queries));
    EXPECT_TRUE(queries.empty());
    EXPECT_EQ(debug.lines, (Names{"BuildIlQuery: Empty prop vec. Nothing to do...",
                                  "BuildIlQuery: No ports in result map.", "BuildIlQuery: end."}));
    debug.lines.clear();
    // Parents 15 and 12 are added out of order. The SQL lists them sorted as "12,15".
    AddParents(300, {15, 12});
    AddParents(200, {7});
    // Port 200 already has a query object. BuildIlQuery keeps that same object, checked by pointer
    // below, and replaces both of its old commands with one SELECT.
    auto existing = std::make_shared<CIlSqlQuery>();  // a query already there is rewritten
    existing->SetCommands({"old", "older"});
    queries[200] = existing;
    ASSERT_TRUE(query.BuildIlQuery(record, queries));
    const std::string expected =
        "SELECT PrimaryHandle, MatchedRxFrameCount, TxFrameCount FROM ResponderProfileResults "
        "WHERE (StatsLastModified > %LastNotificationTime%) AND PrimaryHandle IN (12,15) "
        "GROUP BY PrimaryHandle ";
    EXPECT_EQ(Commands(300), Names{expected});
    EXPECT_EQ(queries[200], existing);
    EXPECT_EQ(Commands(200), Names{Select(", MatchedRxFrameCount, TxFrameCount", "7")});
    // Only the two ports that have parents get queries; port 1 was cleared earlier.
    EXPECT_EQ(queries.size(), 2u);
    // The texts are in the debug log, in port-key order, then the end line.
    EXPECT_EQ(debug.lines, (Names{Commands(200)[0], expected, "BuildIlQuery: end."}));
    // No extra filter is added for this record, so the WHERE clause stays as Select builds it.
    EXPECT_EQ(query.GetAdditionalWhereClause(record), "");
    // Host properties are left out and IL names replace the properties'; only host properties:
    // the key column alone.
    CMetaProperty host = Prop(0x96004010, "Elapsed");
    // Marked as a host property: this column leaves the SELECT.
    host.AddAttribute({AttributeResultPropertyMarkAsBllProperty, "", true});
    CMetaProperty notHost = Prop(0x96004011, "Dropped");
    // The same attribute set to false keeps the property, under its own name.
    notHost.AddAttribute({AttributeResultPropertyMarkAsBllProperty, "", false});
    CMetaProperty rate = Prop(0x96004003, "RxRate");
    // The IL counterpart name replaces the property name in the SELECT. The order of the list is
    // kept: matched, Dropped, then RxFrameRate.
    rate.AddAttribute({AttributeResultPropertyIlCounterpartName, "RxFrameRate", false});
    record.GetProperties() = {&host, &matched, &notHost, &rate};
    ASSERT_TRUE(query.BuildIlQuery(record, queries));
    EXPECT_EQ(Commands(200), Names{Select(", MatchedRxFrameCount, Dropped, RxFrameRate", "7")});
    record.GetProperties() = {&host};
    ASSERT_TRUE(query.BuildIlQuery(record, queries));
    // With only a host property, just the key column PrimaryHandle is selected.
    EXPECT_EQ(Commands(200), Names{Select("", "7")});
}

// Builds configurations on PluginModel's ports and asks the responder locator which ports hold an
// object's counters.
class ResultModelTest : public PluginModel {
  protected:
    ScriptableVec Ports(const CScriptable* object) const {
        ScriptableVec ports;
        // GetPortsForObj appends to the vector it is given; Ports starts it empty.
        locator.GetPortsForObj(object, ports);
        return ports;
    }
    CResponderResultLocator locator;
};

// Each case gives the expected ports in normal mode and in simulation mode. The loop runs both
// modes, and TearDown turns simulation back off.
TEST_F(ResultModelTest, CountersLiveOnTheUsablePortsOfTheConfigurationsBeneathAnObject) {
    auto* onA = ProbeConfig(portA, "onA");
    ProbeConfig(portA, "a2");
    DeviceConfig(portA, "devA");
    auto* off = ProbeConfig(portOff, "off");
    // portB carries configurations only through a device related to it.
    auto* dev = DeviceConfig(portB, "dev");
    // A probe with no configuration, so portB is reached only through the device related to it.
    Make<CProbe>(portB, "bareB");
    // A probe under the project rather than a port, so its configuration has no port above it.
    auto* loose = ProbeConfig(nullptr, "loose", Make<CProbe>(&CProject::Instance()));
    // Online port 3 on the same group, with a probe but no configuration.
    CPort* bare = MakePort("bare", group, 3, true);
    auto* bareProbe = Make<CProbe>(bare, "bare");
    // A profile under onA. It resolves to no port even though its configuration does.
    auto* profile = Make<Profile>(onA);
    const struct {
        const char* what;
        const CScriptable* object;
        ScriptableVec ports;
        ScriptableVec simulated;  // offline ports count in simulation mode
    } cases[] = {
        {"probe configuration", onA, {portA}, {portA}},
        {"configuration on an offline port", off, {}, {portOff}},
        {"device configuration", dev, {portB}, {portB}},
        {"configuration with no port above it", loose, {}, {}},
        {"probe", onA->GetParent(), {portA}, {portA}},
        {"probe on an offline port", off->GetParent(), {}, {portOff}},
        {"device", dev->GetParent(), {portB}, {portB}},
        {"probe without configurations", bareProbe, {}, {}},
        {"profile", profile, {}, {}},
        {"module", module, {}, {}},
        {"port with probe and device configurations, once", portA, {portA}, {portA}},
        {"port with a device configuration only", portB, {portB}, {portB}},
        {"offline port", portOff, {}, {portOff}},
        {"port without configurations", bare, {}, {}},
        {"project, each port once", &CProject::Instance(), {portA, portB}, {portA, portB, portOff}},
    };
    CResponderResultTraits traits;
    for (bool simulated : {false, true}) {
        // In simulation mode offline portOff counts; outside it the locator drops it.
        COrxSystem::Instance().SetInSimulationMode(simulated);
        for (const auto& c : cases)
            EXPECT_EQ(Ports(c.object), simulated ? c.simulated : c.ports) << c.what;
        // The end-of-test file takes the ports of the online configurations.
        EotPortSet ports;
        // Only online configurations' ports are returned, which is why the loose configuration
        // adds nothing. In simulation mode portOff joins portA and portB.
        traits.GetEotPortSet(ports);
        EXPECT_EQ(ports,
                  simulated ? (EotPortSet{portA, portB, portOff}) : (EotPortSet{portA, portB}));
    }
    ScriptableVec ports{portB};  // appended to what the caller has
    // portB is already in the vector, so onA's port is appended after it rather than replacing it.
    locator.GetPortsForObj(onA, ports);
    EXPECT_EQ(ports, (ScriptableVec{portB, portA}));
    // A null object raises COrxRunTimeError rather than returning no ports.
    EXPECT_THROW(Ports(nullptr), COrxRunTimeError);
}

TEST_F(ResultModelTest, SubscriptionRootsTraitsAndResultKeys) {
    // Info-level capture: a successful validation must log nothing, and a failing one logs one
    // line.
    LogLines info(kDevLogger, LOG_INFO);
    auto* config = ProbeConfig(portA, "a");
    ResultSubscription none(kProbeResults, {}, {}, 1000);
    // An empty root list is valid and is filled with the project handle.
    EXPECT_TRUE(locator.ValidateSubscriptionRoots(none));
    EXPECT_EQ(none.GetRootHandles(), std::vector<Handle>{ORX_PROJECT_HANDLE});
    ResultSubscription known(kProbeResults, {config->GetObjectHandle(), portOff->GetObjectHandle()},
                             {}, 1000);
    // Existing handles pass, the offline port's included, and both stay as roots.
    EXPECT_TRUE(locator.ValidateSubscriptionRoots(known));
    EXPECT_EQ(known.GetRootHandles().size(), 2u);
    EXPECT_TRUE(info.lines.empty());
    ResultSubscription unknown(kProbeResults, {config->GetObjectHandle(), 0x7fff0001}, {}, 1000);
    // One unknown handle fails the whole list, even though the configuration handle beside it is
    // valid.
    EXPECT_FALSE(locator.ValidateSubscriptionRoots(unknown));
    EXPECT_EQ(info.lines,
              Names{"ValidateSubscriptionRoots: Validation failure Invalid object handle"});
    CResponderResultTraits traits;
    Message sql, start, end;
    // Each callback from the traits writes its request name into the message. The test compares
    // the three names at once.
    traits.GetDoSqlCb()(&sql, {"SELECT 1"}, true);
    traits.GetNtfyStartCb()(&start, 5, 1000, {"SELECT 1"}, true);
    traits.GetNtfyEndCb()(&end, 5, true);
    EXPECT_EQ(
        sql.get_request_name() + " " + start.get_request_name() + " " + end.get_request_name(),
        "responder_1.DoSQLFaster responder_1.RequestDoSQLNotificationFaster "
        "responder_1.DeleteDoSQLNotificationFaster");
    // A result made under a configuration is keyed by that configuration's handle.
    EXPECT_EQ(CResponderResultTraits::GetResultKey(*Make<CFrameResponseResults>(config)),
              config->GetObjectHandle());
    auto* orphan = Make<CFrameResponseResults>(nullptr);
    // A result with no parent falls back to its own handle.
    EXPECT_EQ(CResponderResultTraits::GetResultKey(*orphan), orphan->GetObjectHandle());
    // The orphan sits under no parent, so the test destroys it itself.
    CScriptableCreator::Destroy(orphan);
}

// Uses the process-wide handler singleton without a fixture, so it clears the dirty list before
// and after its checks.
TEST(ResultHandler, SubscriptionsAreKeptPerConfigurationClassAndReachTheHandlerThroughTheTraits) {
    auto& handler = CResponderResultsHandler::Instance();
    CSimpleResultHandlerAssistant* assistant = CResponderResultsHandler::AssistantGetter();
    ASSERT_NE(assistant, nullptr);
    EXPECT_NE(dynamic_cast<CResponderResultLocator*>(&assistant->GetLocator()), nullptr);
    auto& traits = assistant->GetTraits();
    const ResultType device(0x96003000, 0x96004000);
    handler.GetPagedHandler().ClearDirtySubscriptions();
    // No subscription is live for 0x96002000 yet, so marking it leaves the dirty list empty.
    handler.MarkSubscriptionsDirty(0x96002000);  // nothing live: no call
    EXPECT_TRUE(handler.GetPagedHandler().GetDirtySubscriptions().empty());
    // Id 7 is started twice. Duplicates are kept, so marking dirty yields 7, 9, 7.
    for (uint32_t id : {7, 9, 7})
        traits.NotifyStartSubscription(kProbeResults, id);
    // The device type is filed under 0x96003000. Marking 0x96002000 dirty does not touch id 11.
    traits.NotifyStartSubscription(device, 11);
    handler.MarkSubscriptionsDirty(0x96002000);
    EXPECT_EQ(handler.GetPagedHandler().GetDirtySubscriptions(), (std::vector<uint32_t>{7, 9, 7}));
    traits.NotifyEndSubscription(kProbeResults, 7);  // every occurrence goes
    EXPECT_EQ(handler.GetSubscriptions().at(0x96002000), (std::vector<uint32_t>{9}));
    traits.NotifyEndSubscription(kProbeResults, 9);
    // When the last id of a class ends, its key is erased rather than left with an empty list.
    EXPECT_EQ(handler.GetSubscriptions().count(0x96002000), 0u);
    traits.NotifyEndSubscription(kProbeResults, 42);  // never registered: nothing happens
    traits.NotifyEndSubscription(device, 11);
    EXPECT_TRUE(handler.GetSubscriptions().empty());
    handler.GetPagedHandler().ClearDirtySubscriptions();
    // Running the set-up again on another handler replaces the assistant; on one that already
    // serves the types it fails.
    CPagedResultHandler other("other", true);
    // A fresh handler accepts the result types and installs a new assistant. A second call on the
    // same handler returns false.
    EXPECT_TRUE(handler.InitResultTypes(other));
    EXPECT_NE(CResponderResultsHandler::AssistantGetter(), nullptr);
    EXPECT_FALSE(handler.InitResultTypes(other));
}

// A frame from its hex text, padded to the 60-byte minimum.
std::vector<uint8_t> Frame(const std::string& hex) {
    std::vector<uint8_t> frame;
    // Two hex digits per byte, so 120 digits make 60 bytes. The 84-digit kUdp text gets 36 zeros
    // appended.
    orx::text::HexDecode(hex + std::string(120 - hex.size(), '0'), frame);
    return frame;
}
const std::vector<uint8_t> kArp = Frame(
    "ffffffffffff02000000000108060001080006040001020000000001"
    "0a0000010000000000000a000002");
// IPv4 UDP 10.0.0.1:1234 -> 10.0.0.2:5678.
const std::vector<uint8_t> kUdp = Frame(
    "02000000000202000000000108004500001c00000000401100000a00"
    "00010a00000204d2162e00080000");

// Uses a real in-process IL server for ports 0 to 2, wrapped in a transport that counts requests.
// Views are built through the registered providers.
class ResultViewsTest : public PluginModel {
  protected:
    // Description files of the tests go to a directory of their own on the data-model path.
    static void SetUpTestSuite() {
        // The directory name carries the process id, so test processes running at the same time do
        // not share files.
        dir = fs::temp_directory_path() / ("orx-views-" + std::to_string(getpid()));
        fs::create_directories(dir);
        // Puts the directory on the data-model path, where the provider registered below finds its
        // description file by bare name.
        CMetaClassManager::Instance().AddDataModelPath(dir.string());
        auto& registry = CResultProviderRegistry::Instance();
        registry.RegisterResultProviderRegistration(MakeDelegate(&RegisterResultProvider));
        // Registers the plug-in's provider once for the whole suite. The extra provider below then
        // shares its source class and its message set.
        registry.RunRegistrations();
        // A provider over the same source as ours asking for a column the IL does not have.
        WriteFile("NoSuchColumnProvider.xml",
                  R"(<resultProvider name="NoSuchColumnProvider" msgSet="responder_1" )"
                  R"(ilTable="ResponderProfileResults" source="ProbeFrameResponseConfig">)"
                  R"(<column name="PrimaryHandle" ilColumn="PrimaryHandle" type="u64" )"
                  R"(key="true"/><column name="Lost" ilColumn="LostFrameCount" type="u64"/>)"
                  R"(</resultProvider>)");
        // The handler is created with new and passed to the registry, which the test never frees.
        registry.RegisterResultProvider("NoSuchColumnProvider", "NoSuchColumnProvider.xml",
                                        new CFrameResponseResultProviderHandler());
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        // The error_code overload reports failure in `ec` instead of throwing during suite
        // teardown.
        fs::remove_all(dir, ec);
    }
    static std::string WriteFile(const std::string& name, const std::string& text) {
        // The temporary stream is flushed and closed at the end of this statement, before the path
        // is returned.
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    }
    std::shared_ptr<IlTransport> Transport() override {
        // Called from SetUp through SetIlTransport, so each test gets a fresh server. Its ports 0,
        // 1 and 2 match the indices of portA, portB and portOff.
        realIl = std::make_shared<orx::il::IlServer>(std::vector<uint16_t>{0, 1, 2});
        transport = std::make_shared<testsupport::RecordingTransport>(
            std::make_shared<orx::transport::InProcIlTransport>(realIl));
        return transport;
    }
    // A probe configuration whose profiles each answer on the probe's own port.
    Config* Answering(CProbe* probe, const std::string& name, const std::string& filter,
                      int profiles = 1) {
        // ProbeConfig sets filter "arp", and the next line overwrites it. With a probe given, no
        // new probe is made.
        Config* config = ProbeConfig(nullptr, name, probe);
        config->Set(Config::PROP_FILTER, filter);
        for (int i = 0; i < profiles; ++i)
            AddProfile(config, dynamic_cast<CPort*>(probe->GetParent()));
        return config;
    }
    // Frames received on a port within one second of its clock.
    void Receive(uint16_t port, const std::vector<uint8_t>& frame, int count) {
        std::vector<orx::il::RxFrame> frames;
        for (int i = 0; i < count; ++i)
            frames.push_back({frame.data(), static_cast<uint32_t>(frame.size()),
                              1000000000 + (m_time[port]++) * 1000000});
        orx::il::TxBatch out;
        // The engine matches the frames and counts them. The replies it puts in `out` are
        // discarded; the counters are read back through views.
        realIl->Engine(port)->Process(frames.data(), frames.size(), out);
    }
    ProviderView Build(const std::string& rootClass,
                       const std::string& provider = "FrameResponseResultProvider") {
        // Resets the request count so that each Build is counted on its own.
        transport->sent = 0;
        return CResultViews::Build(provider, rootClass);
    }
    // The view's rows as "name sources sums...", in the order of their roots' handles.
    static std::string Rows(const ProviderView& view) {
        std::string out;
        Handle last = 0;
        for (const auto& row : view.rows) {
            // Roots must come in strictly rising handle order; a repeated or out-of-order root
            // fails here.
            EXPECT_LT(last, row.root) << row.name;
            last = row.root;
            out += (out.empty() ? "" : ", ") + row.name + " " + std::to_string(row.sources);
            for (uint64_t sum : row.sums)
                out += " " + std::to_string(sum);
        }
        return out;
    }

    std::shared_ptr<orx::il::IlServer> realIl;
    std::shared_ptr<testsupport::RecordingTransport> transport;
    // Per-port frame counters used for the timestamps in Receive, zero at the start of each test.
    int64_t m_time[3] = {};
    // Shared by the static suite set-up and teardown and by every test in the suite.
    static inline fs::path dir;
};

TEST_F(ResultViewsTest, CountersRollUpUnderProbesPortsAndTheProjectLeavingOutPortSets) {
    auto* probeA1 = Make<CProbe>(portA, "probeA1");
    Answering(probeA1, "a1", "arp");
    auto* a2 = Answering(probeA1, "a2", "udp", 2);
    auto* probeA2 = Make<CProbe>(portA, "probeA2");
    Answering(probeA2, "a3", "icmp");
    // An inactive configuration: probeA2 ends up with one source, a3.
    Answering(probeA2, "a4", "arp")->SetActive(false);
    Answering(Make<CProbe>(portB, "probeB"), "b1", "arp");
    // A probe without configurations gets no row in the views.
    Make<CProbe>(portB, "emptyProbe");
    // portOff is brought online so that Apply includes it; it becomes a port set only after the
    // frames arrive.
    portOff->Set(PROP_PORT_ONLINE, true);
    Answering(Make<CProbe>(portOff, "probeC"), "c1", "arp");
    // A device configuration on portA. The provider's source is probe configurations, so portA
    // still has only 3 sources.
    AddProfile(DeviceConfig(portA, "d1"), portA);
    ApplyResult applied = ProjectApply::Apply();
    ASSERT_TRUE(applied.ok) << applied.error;
    // Apply must succeed before the start command; only then do the engines count the frames
    // below.
    ASSERT_TRUE(CScriptableCreator::CreateAPT<CFrameResponseStartCommand>()->Execute());
    Receive(0, kArp, 3);
    Receive(0, kUdp, 1);
    Receive(1, kArp, 2);
    Receive(2, kArp, 4);
    // Made an aggregate only now, so that it was applied and counts like the others.
    portOff->Set(PROP_PORT_IS_PORT_SET, true);
    // Columns: matched, transmitted, rate. a1 3/3/3, a2 1/2/1, a3 nothing, b1 2/2/2.
    ProviderView probes = Build("Probe");
    EXPECT_EQ(probes.columns, (Names{"MatchedRxFrameCount", "TxFrameCount", "RxFrameRate"}));
    // probeA1 sums a1 and a2: 3+1=4 matched, 3+2=5 sent, 3+1=4 rate. probeC has no row because its
    // port is a port set.
    EXPECT_EQ(Rows(probes), "probeA1 2 4 5 4, probeA2 1 0 0 0, probeB 1 2 2 2");
    EXPECT_EQ(probes.rows[0].root, probeA1->GetObjectHandle());
    // Two requests, one each for portA and portB.
    EXPECT_EQ(transport->sent.load(), 2);  // one request per port; none for the port set
    EXPECT_EQ(Rows(Build("Port")), "portA 3 4 5 4, portB 1 2 2 2");
    ProviderView project = Build("Project");
    // Four sources: a1, a2, a3 and b1. Sums 4+2=6, 5+2=7, 4+2=6.
    EXPECT_EQ(Rows(project), CProject::Instance().GetName() + " 4 6 7 6");
    EXPECT_EQ(project.rows[0].root, ORX_PROJECT_HANDLE);
    EXPECT_EQ(Rows(Build("ProbeFrameResponseConfig")),
              "a1 1 3 3 3, a2 1 1 2 1, a3 1 0 0 0, b1 1 2 2 2");
    // A member of a port set is left out as well.
    portOff->Set(PROP_PORT_IS_PORT_SET, false);
    // Once no longer a port set, portOff shows its 4 frames in every column.
    EXPECT_EQ(Rows(Build("Port")), "portA 3 4 5 4, portB 1 2 2 2, portOff 1 4 4 4");
    auto* aggregate = MakePort("aggregate", group, 3, true);
    aggregate->Set(PROP_PORT_IS_PORT_SET, true);
    aggregate->AddObject(*portB, RelationType(PORT_SET_MEMBER));
    // The aggregate is a port set, and portB is now its member, so both are left out.
    EXPECT_EQ(Rows(Build("Port")), "portA 3 4 5 4, portOff 1 4 4 4");
    // Deleted configurations are gone from the view.
    aggregate->RemoveObject(*portB, RelationType(PORT_SET_MEMBER));
    // With a2 deleted, probeA1 keeps only a1's 3/3/3.
    a2->MarkDelete();
    EXPECT_EQ(Rows(Build("Probe")),
              "probeA1 1 3 3 3, probeA2 1 0 0 0, probeB 1 2 2 2, probeC 1 4 4 4");
    // Views that cannot be built raise, naming what is wrong.
    EXPECT_EQ(Raised<COrxRunTimeError>([&] { Build("DeviceFrameResponseConfig"); }),
              "Result provider FrameResponseResultProvider cannot roll up under class "
              "DeviceFrameResponseConfig");
    const struct {
        const char* root;
        const char* provider;
        std::vector<std::string> parts;
    } cases[] = {
        {"EmulatedDevice",
         "FrameResponseResultProvider",
         {"cannot roll up under class EmulatedDevice"}},
        {"NoSuchClass", "FrameResponseResultProvider", {"no class named NoSuchClass"}},
        {"Port", "NoSuchProvider", {"NoSuchProvider", "FrameResponseResultProvider"}},
        // The IL refuses a column its table does not have.
        {"Port", "NoSuchColumnProvider", {"port portA", "LostFrameCount"}},
    };
    for (const auto& c : cases) {
        // Each error must contain every listed part. The wrong-provider case also names the
        // provider that does exist.
        const std::string error = Raised<COrxRunTimeError>([&] { Build(c.root, c.provider); });
        for (const auto& part : c.parts)
            EXPECT_THAT(error, HasSubstr(part)) << c.provider << ": " << error;
    }
    // A port whose module has no IL.
    auto* bareGroup = Make<CPhysicalPortGroup>(Make<CPhysicalTestModule>(&COrxSystem::Instance()));
    bareGroup->Set(PROP_PORT_GROUP_LOCATION, std::string("//10.0.0.2/1"));
    Answering(Make<CProbe>(MakePort("lonely", bareGroup, 0, true), "probeL"), "l1", "arp");
    EXPECT_THAT(Raised<COrxRunTimeError>([&] { Build("Project"); }),
                HasSubstr("port lonely: the port has no IL"));
}

TEST_F(ResultViewsTest, BrokenDescriptionFilesAreRefusedNamingTheFileAndTheFault) {
    const std::string head =
        R"(<resultProvider name="P" msgSet="responder_1" ilTable="ResponderProfileResults" )"
        R"(source="ProbeFrameResponseConfig">)";
    const std::string key =
        R"(<column name="PrimaryHandle" ilColumn="PrimaryHandle" type="u64" key="true"/>)";
    const std::string count =
        R"(<column name="Matched" ilColumn="MatchedRxFrameCount" type="u64"/>)";
    const std::string end = "</resultProvider>";
    const struct {
        std::string file;
        std::string text;
        std::string fault;
    } cases[] = {
        {"no-table.xml",
         R"(<resultProvider name="P" msgSet="responder_1" source="S">)" + key + count + end,
         "<resultProvider> has no \"ilTable\" attribute"},
        {"no-key.xml", head + count + end, "no key column"},
        {"two-keys.xml",
         head + key +
             R"(<column name="Secondary" ilColumn="SecondaryHandle" type="u64" key="true"/>)" +
             count + end,
         "two key columns, PrimaryHandle and Secondary"},
        {"twice.xml", head + key + count + count + end, "column Matched appears twice"},
        {"unknown.xml", head + key + count + "<view name=\"v\"/>" + end, "unknown element <view>"},
        {"injection.xml",
         head + key + R"(<column name="M" ilColumn="1 FROM x; --" type="u64"/>)" + end,
         "is not a plain name"},
        {"text-type.xml", head + key + R"(<column name="M" ilColumn="M" type="string"/>)" + end,
         "unknown type \"string\""},
        {"truncated.xml", head + key, "XML error"},
        {"missing.xml", "", ": cannot be read"},  // not written
    };
    // Each file is loaded directly. The error must name the file's path and the specific fault.
    for (const auto& c : cases) {
        // An empty text means the file is never written, which is how the unreadable-file case
        // arises.
        const std::string path =
            c.text.empty() ? (dir / c.file).string() : WriteFile(c.file, c.text);
        const std::string error = Raised<COrxRunTimeError>([&] { LoadProviderDescription(path); });
        EXPECT_THAT(error, HasSubstr(path));
        EXPECT_THAT(error, HasSubstr(c.fault)) << c.file << ": " << error;
    }
}

}  // namespace
