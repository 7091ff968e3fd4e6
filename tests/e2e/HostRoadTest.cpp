// The host's roads in one process, with the plug-in, the host's apply flow and real software
// test ports: a host that lives on through many applies (each IL's own view compared with what
// the host says it applied), and the results road against the counts the test ports hold.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include <orx/core/Apply.h>
#include <orx/core/HostClasses.h>
#include <orx/core/Protocol.h>
#include <orx/core/Results.h>
#include <orx/framework/Command.h>
#include <orx/framework/HandleRegistry.h>
#include <orx/framework/Logger.h>
#include <orx/framework/MetaClass.h>
#include <orx/framework/PluginLoader.h>
#include <orx/framework/ScriptableCreator.h>
#include <orx/il/IlServer.h>
#include <orx/il/PortEngine.h>
#include <orx/scenario/ScenarioBuilder.h>
#include "Captures.h"
#include "Churn.h"
#include "IlWiring.h"
#include "Programs.h"
#include "RecordingTransport.h"
#include "SqlRows.h"

using namespace orx::framework;
using namespace orx::core;
using namespace orx::scenario;
using testsupport::ArpRequest;
using testsupport::Frame;
using testsupport::UdpDatagram;

namespace {

constexpr ClassId kBaseConfigClass = 0x96001000;
constexpr ClassId kProbeConfigClass = 0x96002000;
constexpr ClassId kResultClass = 0x96004000;
constexpr uint32_t kIntervalMs = 20;

// Two modules, each with its own IL: two ports on the first, one on the second, and empty
// probes. An IL holds a configuration's handle on one of its ports at a time; two ILs can hold
// the same handle.
constexpr const char* kTwoModules = R"({
  "modules": [{"name": "m1", "equipment": "//127.0.0.1/1", "model": "SW",
               "capabilities": {"supportsFrameResponder": true}},
              {"name": "m2", "equipment": "//127.0.0.1/2", "model": "SW",
               "capabilities": {"supportsFrameResponder": true}}],
  "objects": [
    {"class": "Port", "name": "port1", "module": "m1", "index": 0, "Online": true, "children": [
      {"class": "Probe", "name": "p1a"}, {"class": "Probe", "name": "p1b"}]},
    {"class": "Port", "name": "port2", "module": "m1", "index": 1, "Online": true, "children": [
      {"class": "Probe", "name": "p2a"}]},
    {"class": "Port", "name": "port3", "module": "m2", "index": 0, "Online": true, "children": [
      {"class": "Probe", "name": "p3a"}, {"class": "Probe", "name": "p3b"}]}]})";

// The two modules loaded with their ILs, each behind a recording transport.
class HostRoad : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        BLLLoggerFactory::GetInstance()->SetConsoleEnabled(false);
        std::string error;
        ASSERT_TRUE(PluginLoader::Instance().Load(ORX_PLUGIN_PATH, &error)) << error;
    }
    void SetUp() override {
        m_scenario =
            ScenarioLoader::LoadText(kTwoModules, ORX_EXAMPLES_DIR "/scenarios", "road.json");
        m_ils = frhost::ConnectIls(m_scenario);
        for (auto& il : m_ils) {
            transports.push_back(std::make_shared<testsupport::RecordingTransport>(il.transport));
            dynamic_cast<CPhysicalTestModule*>(CHandleRegistry::Instance().Find(il.module))
                ->SetIlTransport(transports.back());
        }
        ports = {Find<CPort>("port1"), Find<CPort>("port2"), Find<CPort>("port3")};
        for (const char* name : {"p1a", "p1b", "p2a", "p3a", "p3b"})
            probes.push_back(Find(name));
    }
    void TearDown() override {
        Results().UnsubscribeAll();
        CResultModule::Instance().SetEndOfTestFile("");
        CProject::Instance().Reset();
        CRpcManager::Instance().ProcessNotifications();
    }

    template <class T = CScriptable>
    T* Find(const std::string& name) const {
        return dynamic_cast<T*>(CHandleRegistry::Instance().Find(m_scenario.FindObject(name)));
    }
    static PropId PropOf(ClassId classId, const std::string& name) {
        const CMetaClass* meta = CMetaClassManager::Instance().GetClass(classId);
        const CMetaProperty* p = meta ? meta->FindProperty(name) : nullptr;
        if (!p)
            throw std::runtime_error("no property " + name);
        return p->GetId();
    }
    static void Apply() {
        const ApplyResult result = ProjectApply::Apply();
        ASSERT_TRUE(result.ok) << result.error;
    }
    static void Start() { CScriptableCreator::CreateAPT<CProtocolStartCommand>()->Execute(); }

    // The configuration's profile answers on `port` (none: a port that does not exist, whose
    // responses the IL drops).
    static void AnswerOn(CScriptable* config, const CPort* port) {
        ScriptableVec profiles;
        config->GetObjects(profiles);
        for (CScriptable* profile : profiles) {
            profile->SetFromString(PropOf(profile->GetClassId(), "TxPort"),
                                   std::to_string(port ? port->GetObjectHandle() : 0));
        }
    }
    // A configuration under the probe, answering with one frame on the probe's port.
    static CScriptable* NewConfig(CScriptable* probe, const std::string& filter = "arp") {
        CScriptable* config = CScriptableCreator::Create(kProbeConfigClass, probe);
        config->SetFromString(PropOf(kProbeConfigClass, "Filter"), filter);
        CScriptableCreator::Create("FrameResponseProfile", config);
        AnswerOn(config, dynamic_cast<CPort*>(probe->GetParent()));
        return config;
    }

    // The ILs come in module order: port3 is on the second module.
    orx::il::IlServer& IlOf(const CPort* port) const { return *m_ils.at(port == ports[2]).il; }
    // Frames received on the port, one millisecond apart; gives how many it sent in answer.
    size_t Receive(const CPort* port, const std::vector<Frame>& frames) {
        std::vector<orx::il::RxFrame> rx;
        for (const auto& f : frames) {
            m_clockNs += 1000000;
            rx.push_back(orx::il::RxFrame{f.data(), static_cast<uint32_t>(f.size()), m_clockNs});
        }
        orx::il::TxBatch out;
        IlOf(port)
            .Engine(static_cast<uint16_t>(port->GetPortIndex()))
            ->Process(rx.data(), rx.size(), out);
        return out.Size();
    }

    static CPagedResultHandler& Results() {
        CPagedResultHandler* h =
            CResultModule::Instance().FindHandler(ResultType(kProbeConfigClass, kResultClass));
        if (!h)
            throw std::runtime_error("the plug-in registered no handler for probe results");
        return *h;
    }

    Scenario m_scenario;
    std::vector<frhost::ModuleIl> m_ils;
    std::vector<std::shared_ptr<testsupport::RecordingTransport>> transports;
    int64_t m_clockNs = 0;
    std::vector<CPort*> ports;
    std::vector<CScriptable*> probes;
};

// --- a host that lives on ------------------------------------------------------------------

class LongLivedHostTest : public HostRoad {
  protected:
    using Holdings = std::map<std::string, std::set<Handle>>;  // by port name

    // What each port holds: its IL's own diagnostic view.
    Holdings IlHolds() const {
        Holdings held;
        for (CPort* port : ports) {
            for (const auto& r : IlOf(port).Describe(port->GetPortIndex()))
                held[port->GetName()].insert(r.handle);
        }
        return held;
    }
    // What the host says is applied on each port: configurations not deleted, active under an
    // active parent, unchanged since the last apply.
    static Holdings HostApplied() {
        Holdings applied;
        for (CScriptable* o : CHandleRegistry::Instance().GetAll()) {
            if (!o->IsTypeOf(kBaseConfigClass) || o->IsDeleted() || !o->GetActive() ||
                o->IsObjectDirty(true) || !o->GetParent() || !o->GetParent()->GetActive()) {
                continue;
            }
            if (auto* port = dynamic_cast<CPort*>(o->GetParent()->GetParent()))
                applied[port->GetName()].insert(o->GetObjectHandle());
        }
        return applied;
    }
    // Every online port holds exactly what the host says is applied there.
    ::testing::AssertionResult IlAgrees() const {
        Holdings held = IlHolds();
        Holdings applied = HostApplied();
        for (CPort* port : ports) {
            const std::string& name = port->GetName();
            if (port->GetOnline() && held[name] != applied[name]) {
                return ::testing::AssertionFailure()
                       << name << " holds " << ::testing::PrintToString(held[name])
                       << ", the host says " << ::testing::PrintToString(applied[name]);
            }
        }
        return ::testing::AssertionSuccess();
    }
    static std::set<Handle> Only(const CScriptable* config) { return {config->GetObjectHandle()}; }
    // The configuration, moved from port1 to port3, is held and answers there only.
    void ExpectAnswersOnlyOnPort3(const CScriptable* config) {
        EXPECT_TRUE(IlHolds()["port1"].empty());
        EXPECT_EQ(IlHolds()["port3"], Only(config));
        EXPECT_TRUE(IlAgrees());
        Start();
        EXPECT_EQ(Receive(ports[0], {ArpRequest()}), 0u);
        EXPECT_EQ(Receive(ports[2], {ArpRequest()}), 1u);
    }
};

TEST_F(LongLivedHostTest, AConfigurationAppliedWhileItsPortWasOfflineAnswersOnceItIsBack) {
    ports[0]->Set(PROP_PORT_ONLINE, false);
    CScriptable* config = NewConfig(probes[0]);
    Apply();
    EXPECT_TRUE(IlHolds()["port1"].empty());

    ports[0]->Set(PROP_PORT_ONLINE, true);
    Apply();
    EXPECT_EQ(IlHolds()["port1"], Only(config));
    EXPECT_TRUE(IlAgrees());
    Start();
    EXPECT_EQ(Receive(ports[0], {ArpRequest()}), 1u);
}

TEST_F(LongLivedHostTest, AMovedProbeWhoseRemovalTheOldIlRefusedIsRemovedByTheNextApply) {
    CScriptable* config = NewConfig(probes[0]);
    Apply();

    transports[0]->refuseRemovalOn = {0};
    probes[0]->SetParent(ports[2]);  // to the other module's port
    AnswerOn(config, ports[2]);
    ApplyResult result = ProjectApply::Apply();
    ASSERT_FALSE(result.ok);
    EXPECT_EQ(result.error,
              "CResponderMsgSetClnt::RpcResponseHandler: Response failed for Delete State");
    EXPECT_EQ(IlHolds()["port1"], Only(config));
    EXPECT_EQ(IlHolds()["port3"], Only(config));

    transports[0]->refuseRemovalOn.clear();
    Apply();
    ExpectAnswersOnlyOnPort3(config);
}

// The filter the test port cannot compile fails the apply with libpcap's text, and what the
// other IL accepted is on it all the same, counted as applied, and removed once deleted.
TEST_F(LongLivedHostTest, AConfigurationAcceptedInAFailedApplyIsRemovedOnceDeleted) {
    CScriptable* good = NewConfig(probes[0]);
    CScriptable* bad = NewConfig(probes[3], "tcp port banana");  // on the other IL
    ApplyResult result = ProjectApply::Apply();
    ASSERT_FALSE(result.ok);
    EXPECT_EQ(result.error.rfind("Port port3 Frame response on p3a: ", 0), 0u) << result.error;
    EXPECT_NE(result.error.find("banana"), std::string::npos) << result.error;
    EXPECT_EQ(IlHolds()["port1"], Only(good));
    EXPECT_TRUE(IlAgrees());  // the host counts it as applied too

    good->MarkDelete();
    bad->SetFromString(PropOf(kProbeConfigClass, "Filter"), "udp");
    Apply();
    EXPECT_TRUE(IlHolds()["port1"].empty());
    EXPECT_TRUE(IlAgrees());
}

TEST_F(LongLivedHostTest, AReparentedConfigurationAnswersOnItsNewPortOnly) {
    CScriptable* config = NewConfig(probes[0]);
    Apply();
    config->SetParent(probes[3]);  // a probe of the other module's port
    AnswerOn(config, ports[2]);
    Apply();
    ExpectAnswersOnlyOnPort3(config);
}

TEST_F(LongLivedHostTest, AThousandAppliesOfConfigurationsComingAndGoingOnPortsComingAndGoing) {
    testsupport::Churn churn(16);
    std::vector<Handle> live;
    for (int cycle = 0; cycle < 1000; ++cycle) {
        std::vector<CScriptable*> configs;
        for (Handle h : live) {
            if (CScriptable* o = CHandleRegistry::Instance().Find(h); o && !o->IsDeleted())
                configs.push_back(o);
        }
        churn.Step(configs, ports, probes, [&](CScriptable* probe) {
            // Answering on no port: it may move to any module's port and stay valid.
            CScriptable* config = NewConfig(probe);
            AnswerOn(config, nullptr);
            live.push_back(config->GetObjectHandle());
        });
        const ApplyResult result = ProjectApply::Apply();
        ASSERT_TRUE(result.ok) << "cycle " << cycle << ": " << result.error;
        ASSERT_TRUE(IlAgrees()) << "cycle " << cycle;
    }

    // Every port back: each IL holds exactly what is applied, and the host keeps command
    // statuses only for live configurations.
    for (CPort* port : ports)
        port->Set(PROP_PORT_ONLINE, true);
    Apply();
    EXPECT_TRUE(IlAgrees());
    size_t held = 0;
    for (const auto& [port, handles] : IlHolds())
        held += handles.size();
    size_t alive = 0;
    for (CScriptable* o : CHandleRegistry::Instance().GetAll())
        alive += o->IsTypeOf(kBaseConfigClass) ? 1 : 0;
    EXPECT_LE(held, alive);
    EXPECT_LE(CCommandStatusManager::Instance().Size(), 4 * alive);
}

// --- results ---------------------------------------------------------------------------------

// "matched|transmitted|rate", by configuration name.
using Shown = std::map<std::string, std::string>;

std::string Row(uint64_t matched, uint64_t transmitted, uint64_t rate) {
    return std::to_string(matched) + "|" + std::to_string(transmitted) + "|" + std::to_string(rate);
}

class ResultsRoadTest : public HostRoad {
  protected:
    // Port 1 holds an ARP and a UDP configuration, port 2 an ARP one; they are applied and
    // started, and the project subscribed to.
    void SetUp() override {
        HostRoad::SetUp();
        for (const auto& [name, probe, filter] :
             {std::tuple{"arp1", 0, "arp"}, {"udp1", 1, "udp"}, {"arp2", 2, "arp"}}) {
            configs[name] = NewConfig(probes[probe], filter);
            configs[name]->SetName(name);
        }
        Apply();
        Start();
        subscription = Results().Subscribe(ResultSubscription(
            ResultType(kProbeConfigClass, kResultClass), {ORX_PROJECT_HANDLE}, {}, kIntervalMs));
    }
    int Sent(const std::string& name) {
        const auto names = transports.at(0)->Names();
        return static_cast<int>(std::count(names.begin(), names.end(), "responder_1." + name));
    }
    int Notifications() const { return transports.at(0)->notifications; }

    // What the result object under each configuration holds.
    static Shown ResultObjects() {
        Shown shown;
        for (CScriptable* o : CHandleRegistry::Instance().GetAll()) {
            if (CScriptable* r =
                    o->IsTypeOf(kProbeConfigClass) ? o->GetObject(kResultClass) : nullptr) {
                shown[o->GetName()] =
                    Row(r->GetT<uint64_t>(PropOf(kResultClass, "MatchedRxFrameCount")),
                        r->GetT<uint64_t>(PropOf(kResultClass, "TxFrameCount")),
                        r->GetT<uint64_t>(PropOf(kResultClass, "RxFrameRate")));
            }
        }
        return shown;
    }
    // What the test port counted for each configuration it holds.
    Shown PortCounts() const {
        Shown counted;
        for (const auto& c : m_ils.at(0).il->Counters()) {
            const CScriptable* o = CHandleRegistry::Instance().Find(c.handle);
            counted[o ? o->GetName() : std::to_string(c.handle)] =
                Row(c.counts.matched, c.counts.transmitted, c.rate);
        }
        return counted;
    }
    // Delivers notifications until `done` holds or two seconds have passed.
    template <class Done>
    static bool DeliverUntil(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (; !done(); std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            CRpcManager::Instance().ProcessNotifications();
        }
        return true;
    }
    uint32_t subscription = 0;
    std::map<std::string, CScriptable*> configs;
};

// The notifications alone bring the counts; a refresh brings the test port's values of its
// moment; neither result objects nor the subscription make an unchanged project send anything
// again. Unsubscribed, each port is told and nothing more is delivered. Stopping the test
// writes one row per configuration, with its port, to the end-of-test file.
TEST_F(ResultsRoadTest, EachConfigurationsResultObjectHoldsWhatItsTestPortCounted) {
    EXPECT_EQ(ResultObjects(), (Shown{{"arp1", "0|0|0"}, {"arp2", "0|0|0"}, {"udp1", "0|0|0"}}));
    EXPECT_EQ(Sent("RequestDoSQLNotificationFaster"), 2) << "one request per port";

    const Frame arp = ArpRequest(), udp = UdpDatagram();
    Receive(ports[0], {arp, udp, arp, arp, udp});
    Receive(ports[1], {arp});
    const Shown expected{{"arp1", "3|3|3"}, {"arp2", "1|1|1"}, {"udp1", "2|2|2"}};
    ASSERT_EQ(PortCounts(), expected);
    EXPECT_TRUE(DeliverUntil([&] { return ResultObjects() == expected; }))
        << ::testing::PrintToString(ResultObjects());

    Receive(ports[0], {udp, udp});
    CRpcManager::Instance().ProcessNotifications();
    Results().RefreshAll();
    EXPECT_EQ(ResultObjects(), PortCounts());

    Apply();
    EXPECT_EQ(Sent("ConfigResponder"), 2);
    EXPECT_EQ(Sent("RemoveResponder"), 0);
    EXPECT_EQ(Sent("RequestDoSQLNotificationFaster"), 2);

    const Shown before = ResultObjects();
    Results().Unsubscribe(subscription);
    EXPECT_EQ(Sent("DeleteDoSQLNotificationFaster"), 2);
    EXPECT_EQ(Results().FindSubscription(subscription), nullptr);
    const int seen = Notifications();
    Receive(ports[0], {arp, arp});
    // Ten intervals in which the test port would have notified twice over.
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * kIntervalMs));
    CRpcManager::Instance().ProcessNotifications();
    EXPECT_EQ(Notifications(), seen);
    EXPECT_EQ(ResultObjects(), before);

    testsupport::TestDir dir;
    const std::string path = dir / "eot.db";
    CResultModule::Instance().SetEndOfTestFile(path);
    CScriptableCreator::CreateAPT<CProtocolStopCommand>()->Execute();
    std::vector<std::string> rows;
    for (const auto& [config, port] : {std::pair{"arp1", 0}, {"udp1", 0}, {"arp2", 1}})
        rows.push_back(std::to_string(configs[config]->GetObjectHandle()) + "|" +
                       std::to_string(ports[port]->GetObjectHandle()) + "|" +
                       PortCounts().at(config));
    EXPECT_EQ(testsupport::SqlRows(path,
                                   "SELECT ParentHandle, PortHandle, MatchedRxFrameCount, "
                                   "TxFrameCount, RxFrameRate FROM FrameResponseResults "
                                   "ORDER BY ParentHandle"),
              rows);
    EXPECT_FALSE(std::filesystem::exists(path + ".partial-" + std::to_string(::getpid())));
}

TEST_F(ResultsRoadTest, ALiveSubscriptionFollowsConfigurationsAddedAndRemoved) {
    // A UDP configuration on port 2.
    CScriptable* added = NewConfig(CScriptableCreator::Create(CProbe::CLASS_ID(), ports[1]), "udp");
    added->SetName("udp2");
    EXPECT_EQ(ResultObjects().count("udp2"), 0u);

    Apply();
    EXPECT_EQ(ResultObjects().count("udp2"), 1u) << "the apply rebuilds the subscription";
    Start();
    Receive(ports[1], {UdpDatagram(), UdpDatagram(), ArpRequest()});
    EXPECT_TRUE(DeliverUntil([&] { return ResultObjects()["udp2"] == "2|2|2"; }))
        << ::testing::PrintToString(ResultObjects());
    EXPECT_EQ(ResultObjects()["arp2"], "1|1|1");

    // Rows of a configuration that is gone: counted, notified, then the object removed while
    // its notification still waits to be delivered.
    const Handle removed = configs["udp1"]->GetObjectHandle();
    const int seen = Notifications();
    Receive(ports[0], {UdpDatagram(), ArpRequest()});
    for (int i = 0; i < 1000 && Notifications() == seen; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GT(Notifications(), seen);
    CHandleRegistry::Instance().Find(removed)->MarkDelete();
    Apply();
    EXPECT_EQ(CHandleRegistry::Instance().Find(removed), nullptr);
    CRpcManager::Instance().ProcessNotifications();
    Receive(ports[0], {ArpRequest()});
    Results().RefreshAll();
    EXPECT_EQ(ResultObjects(), PortCounts());
    EXPECT_EQ(ResultObjects()["arp1"], "2|2|2");
    const CSubscriptionRecord* record = Results().FindSubscription(subscription);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(
        record->GetPortResultsMap().at(ports[0]->GetObjectHandle()).GetParentMap().count(removed),
        0u);

    // A port left with no configuration is told to stop notifying.
    configs["arp2"]->MarkDelete();
    added->MarkDelete();
    Apply();
    EXPECT_EQ(Sent("DeleteDoSQLNotificationFaster"), 1);
    EXPECT_EQ(record->GetPortResultsMap().count(ports[1]->GetObjectHandle()), 0u);
    Results().RefreshAll();
    EXPECT_EQ(ResultObjects(), (Shown{{"arp1", "2|2|2"}}));
}

}  // namespace
