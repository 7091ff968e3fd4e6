// Frame-response results: the SQL each port's IL runs, which ports an object's counters live on,
// the traits the host reads and the subscriptions the handler keeps.
#include <gtest/gtest.h>

#include <orx/core/ResultAssistant.h>
#include <orx/core/Results.h>
#include <orx/framework/MetaClass.h>
#include <orx/msglib/Message.h>
#include "FrameResponseResults.h"
#include "LogLines.h"
#include "PluginTestModel.h"
#include "ResponderResultLocator.h"
#include "ResponderResultQueryInterface.h"
#include "ResponderResultTraits.h"
#include "ResponderResultsHandler.h"

using namespace plugintest;

namespace {

const char* kDevLogger = "content.traffic.responder";
const ResultType kProbeResults(0x96002000, 0x96004000);

class QueryTest : public ::testing::Test {
  protected:
    static CMetaProperty Prop(PropId id, const std::string& name) {
        return CMetaProperty(id, name, PropertyType::U64, false, "0", 0x96004000);
    }
    // Parents by handle on a port; the result object's handle does not enter the query.
    void AddParents(uint32_t portKey, const std::vector<Handle>& parents) {
        auto& map = record.GetPortResultsMap()[portKey].GetParentMap();
        for (Handle h : parents)
            map[h] = ResultData{h, h + 1000};
    }
    std::vector<std::string> Commands(uint32_t portKey) const {
        auto sql = std::dynamic_pointer_cast<CIlSqlQuery>(queries.at(portKey));
        return sql ? sql->GetCommands() : Names{"not an SQL query"};
    }
    static std::string Select(const std::string& columns, const std::string& handles) {
        return "SELECT PrimaryHandle" + columns +
               " FROM ResponderProfileResults WHERE (StatsLastModified > %LastNotificationTime%) "
               "AND PrimaryHandle IN (" +
               handles + ") GROUP BY PrimaryHandle ";
    }

    CMetaProperty matched = Prop(0x96004001, "MatchedRxFrameCount");
    CMetaProperty tx = Prop(0x96004002, "TxFrameCount");
    CSubscriptionRecord record{ResultSubscription()};
    ResultQueryMap queries;
    CResponderResultQueryInterface query{"ResponderProfileResults"};
    LogLines debug{kDevLogger, LOG_DEBUG};
};

TEST_F(QueryTest, OneSelectPerPortOverItsParentsInHandleOrder) {
    // Nothing to ask for: no properties, no ports, ports without parents.
    AddParents(1, {4});
    EXPECT_FALSE(query.BuildIlQuery(record, queries));
    record.GetProperties() = {&matched, &tx};
    record.GetPortResultsMap().clear();
    EXPECT_TRUE(query.BuildIlQuery(record, queries));
    AddParents(1, {});
    EXPECT_TRUE(query.BuildIlQuery(record, queries));
    EXPECT_TRUE(queries.empty());
    EXPECT_EQ(debug.lines, (Names{"BuildIlQuery: Empty prop vec. Nothing to do...",
                                  "BuildIlQuery: No ports in result map.", "BuildIlQuery: end."}));
    debug.lines.clear();
    AddParents(300, {15, 12});
    AddParents(200, {7});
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
    EXPECT_EQ(queries.size(), 2u);
    // The texts are in the debug log, in port-key order, then the end line.
    EXPECT_EQ(debug.lines, (Names{Commands(200)[0], expected, "BuildIlQuery: end."}));
    EXPECT_EQ(query.GetAdditionalWhereClause(record), "");
    // Host properties are left out and IL names replace the properties'; only host properties:
    // the key column alone.
    CMetaProperty host = Prop(0x96004010, "Elapsed");
    host.AddAttribute({AttributeResultPropertyMarkAsBllProperty, "", true});
    CMetaProperty notHost = Prop(0x96004011, "Dropped");
    notHost.AddAttribute({AttributeResultPropertyMarkAsBllProperty, "", false});
    CMetaProperty rate = Prop(0x96004003, "RxRate");
    rate.AddAttribute({AttributeResultPropertyIlCounterpartName, "RxFrameRate", false});
    record.GetProperties() = {&host, &matched, &notHost, &rate};
    ASSERT_TRUE(query.BuildIlQuery(record, queries));
    EXPECT_EQ(Commands(200), Names{Select(", MatchedRxFrameCount, Dropped, RxFrameRate", "7")});
    record.GetProperties() = {&host};
    ASSERT_TRUE(query.BuildIlQuery(record, queries));
    EXPECT_EQ(Commands(200), Names{Select("", "7")});
}

class ResultModelTest : public PluginModel {
  protected:
    ScriptableVec Ports(const CScriptable* object) const {
        ScriptableVec ports;
        locator.GetPortsForObj(object, ports);
        return ports;
    }
    CResponderResultLocator locator;
};

using Vec = ScriptableVec;

TEST_F(ResultModelTest, CountersLiveOnTheUsablePortsOfTheConfigurationsBeneathAnObject) {
    auto* onA = ProbeConfig(portA, "onA");
    ProbeConfig(portA, "a2");
    DeviceConfig(portA, "devA");
    auto* off = ProbeConfig(portOff, "off");
    // portB carries configurations only through a device related to it.
    auto* dev = DeviceConfig(portB, "dev");
    Make<CProbe>(portB, "bareB");
    auto* loose = ProbeConfig(nullptr, "loose", Make<CProbe>(&CProject::Instance()));
    CPort* bare = MakePort("bare", group, 3, true);
    auto* bareProbe = Make<CProbe>(bare, "bare");
    auto* profile = Make<Profile>(onA);
    const struct {
        const char* what;
        const CScriptable* object;
        Vec ports;
        Vec simulated;  // offline ports count in simulation mode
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
        COrxSystem::Instance().SetInSimulationMode(simulated);
        for (const auto& c : cases)
            EXPECT_EQ(Ports(c.object), simulated ? c.simulated : c.ports) << c.what;
        // The end-of-test file takes the ports of the online configurations.
        EotPortSet ports;
        traits.GetEotPortSet(ports);
        EXPECT_EQ(ports,
                  simulated ? (EotPortSet{portA, portB, portOff}) : (EotPortSet{portA, portB}));
    }
    ScriptableVec ports{portB};  // appended to what the caller has
    locator.GetPortsForObj(onA, ports);
    EXPECT_EQ(ports, (Vec{portB, portA}));
    EXPECT_THROW(Ports(nullptr), COrxRunTimeError);
}

TEST_F(ResultModelTest, SubscriptionRootsTraitsAndResultKeys) {
    LogLines info(kDevLogger, LOG_INFO);
    auto* config = ProbeConfig(portA, "a");
    ResultSubscription none(kProbeResults, {}, {}, 1000);
    EXPECT_TRUE(locator.ValidateSubscriptionRoots(none));
    EXPECT_EQ(none.GetRootHandles(), std::vector<Handle>{ORX_PROJECT_HANDLE});
    ResultSubscription known(kProbeResults, {config->GetObjectHandle(), portOff->GetObjectHandle()},
                             {}, 1000);
    EXPECT_TRUE(locator.ValidateSubscriptionRoots(known));
    EXPECT_EQ(known.GetRootHandles().size(), 2u);
    EXPECT_TRUE(info.lines.empty());
    ResultSubscription unknown(kProbeResults, {config->GetObjectHandle(), 0x7fff0001}, {}, 1000);
    EXPECT_FALSE(locator.ValidateSubscriptionRoots(unknown));
    EXPECT_EQ(info.lines,
              Names{"ValidateSubscriptionRoots: Validation failure Invalid object handle"});
    CResponderResultTraits traits;
    Message sql, start, end;
    traits.GetDoSqlCb()(&sql, {"SELECT 1"}, true);
    traits.GetNtfyStartCb()(&start, 5, 1000, {"SELECT 1"}, true);
    traits.GetNtfyEndCb()(&end, 5, true);
    EXPECT_EQ(
        sql.get_request_name() + " " + start.get_request_name() + " " + end.get_request_name(),
        "responder_1.DoSQLFaster responder_1.RequestDoSQLNotificationFaster "
        "responder_1.DeleteDoSQLNotificationFaster");
    EXPECT_EQ(CResponderResultTraits::GetResultKey(*Make<CFrameResponseResults>(config)),
              config->GetObjectHandle());
    auto* orphan = Make<CFrameResponseResults>(nullptr);
    EXPECT_EQ(CResponderResultTraits::GetResultKey(*orphan), orphan->GetObjectHandle());
    CScriptableCreator::Destroy(orphan);
}

TEST(ResultHandler, SubscriptionsAreKeptPerConfigurationClassAndReachTheHandlerThroughTheTraits) {
    auto& handler = CResponderResultsHandler::Instance();
    CSimpleResultHandlerAssistant* assistant = CResponderResultsHandler::AssistantGetter();
    ASSERT_NE(assistant, nullptr);
    EXPECT_NE(dynamic_cast<CResponderResultLocator*>(&assistant->GetLocator()), nullptr);
    auto& traits = assistant->GetTraits();
    const ResultType device(0x96003000, 0x96004000);
    handler.GetPagedHandler().ClearDirtySubscriptions();
    handler.MarkSubscriptionsDirty(0x96002000);  // nothing live: no call
    EXPECT_TRUE(handler.GetPagedHandler().GetDirtySubscriptions().empty());
    for (uint32_t id : {7, 9, 7})
        traits.NotifyStartSubscription(kProbeResults, id);
    traits.NotifyStartSubscription(device, 11);
    handler.MarkSubscriptionsDirty(0x96002000);
    EXPECT_EQ(handler.GetPagedHandler().GetDirtySubscriptions(), (std::vector<uint32_t>{7, 9, 7}));
    traits.NotifyEndSubscription(kProbeResults, 7);  // every occurrence goes
    EXPECT_EQ(handler.GetSubscriptions().at(0x96002000), (std::vector<uint32_t>{9}));
    traits.NotifyEndSubscription(kProbeResults, 9);
    EXPECT_EQ(handler.GetSubscriptions().count(0x96002000), 0u);
    traits.NotifyEndSubscription(kProbeResults, 42);  // never registered: nothing happens
    traits.NotifyEndSubscription(device, 11);
    EXPECT_TRUE(handler.GetSubscriptions().empty());
    handler.GetPagedHandler().ClearDirtySubscriptions();
    // Running the set-up again on another handler replaces the assistant; on one that already
    // serves the types it fails.
    CPagedResultHandler other("other", true);
    EXPECT_TRUE(handler.InitResultTypes(other));
    EXPECT_NE(CResponderResultsHandler::AssistantGetter(), nullptr);
    EXPECT_FALSE(handler.InitResultTypes(other));
}

}  // namespace
