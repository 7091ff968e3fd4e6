// The host's result machinery with traits and a locator of the test's own, against scripted
// test ports: what each port is asked, how notification rows reach result objects, and the
// end-of-test file read back with SQLite.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include <orx/core/HostClasses.h>
#include <orx/core/ResultAssistant.h>
#include <orx/core/Results.h>
#include <orx/framework/Logger.h>
#include <orx/framework/Result.h>
#include <orx/framework/Rpc.h>
#include <orx/framework/ScriptableCreator.h>
#include <orx/msglib/Codec.h>
#include <orx/msgsets/responder_1.h>
#include "SqlRows.h"

using namespace orx::framework;
using namespace orx::core;

namespace {

constexpr ClassId PARENT = 0x57001000;
constexpr ClassId RESULTS = 0x57002000;

const char* kModel = R"(<dataModel id="0x57000000" name="resultstest">
  <class id="0x57001000" name="TestResultParent" base="Scriptable"/>
  <class id="0x57002000" name="TestResults" base="Result">
    <property id="0x57002001" name="Matched" type="u64" default="0" transient="true"/>
    <property id="0x57002002" name="Sent" type="u64" default="0" transient="true">
      <attribute type="0x100003e" text="TxFrameCount"/>
    </property>
    <property id="0x57002003" name="Note" type="string" default="kept" transient="true">
      <attribute type="0x1000041" flag="true"/>
    </property>
  </class>
</dataModel>)";

// A scripted test port: logs each request as "Request <id>", "Delete <id>" or "DoSQL" and keeps
// the last SQL it was sent; answers the names in `refuse` with a failed response, DoSQLFaster
// with `rows`.
class ScriptedPort : public IlTransport {
  public:
    bool Send(std::vector<uint8_t> bytes, ResponseCallback done) override {
        Message request = orx::msglib::decode(bytes), response;
        const std::string name = request.get_request_name().substr(sizeof("responder_1.") - 1);
        uint32_t id = 0, interval = 0;
        if (name == "DoSQLFaster")
            Stats_1_bll::parse_req_DoSQLFaster(&request, &sql);
        else if (name == "RequestDoSQLNotificationFaster")
            Stats_1_bll::parse_req_RequestDoSQLNotificationFaster(&request, &id, &interval, &sql);
        else
            Stats_1_bll::parse_req_DeleteDoSQLNotificationFaster(&request, &id);
        log += (log.empty() ? "" : "; ") + name.substr(0, name.find("DoSQL")) +
               (id ? " " + std::to_string(id) : "DoSQL");
        Stats_1_bll::create_resp_DoSQLFaster(&response, {rows}, true);  // only its type is read
        response.set_seq_num(request.get_seq_num());
        if (refuse.count(name)) {
            response.set_msg_type(TMT_FAILED_RESPONSE);
            response.add_member(TMG_MEMBERS, "faultString", std::string("no room for it"));
        }
        done(orx::msglib::encode(response));
        return true;
    }
    void SetNotificationCallback(NotificationCallback) override {}
    std::string Describe() const override { return "scripted"; }
    std::string Log() { return std::exchange(log, ""); }  // what was asked since the last call

    std::string log;
    std::vector<std::string> sql;
    std::set<std::string> refuse;
    Stats_1_bll::commandResultFaster_s rows;
};

// Results live on the port their parent is a child of; a subscription without roots is the
// project's.
class TestLocator : public CResultLocatorForAssistant {
  public:
    void GetPortsForObj(const CScriptable* object, ScriptableVec& ports) const override {
        ports.push_back(object->GetParent());
    }
    bool ValidateSubscriptionRoots(ResultSubscription& s) const override {
        if (s.GetRootHandles().empty())
            s.GetRootHandles().push_back(ORX_PROJECT_HANDLE);
        return true;
    }
};

// Asks each port for the rows of its parents.
class TestQueries : public CIlResultQueryInterface {
  public:
    bool BuildIlQuery(const CSubscriptionRecord& record, ResultQueryMap& queries) override {
        for (const auto& [port, info] : record.GetPortResultsMap()) {
            std::string in;
            // Appended, not "," + std::to_string(...): GCC 12 at -O3 reports a false -Wrestrict.
            for (const auto& [parent, data] : info.GetParentMap())
                in.append(in.empty() ? "" : ",").append(std::to_string(parent));
            auto query = std::make_shared<CIlSqlQuery>();
            query->SetCommands({"SELECT * FROM T WHERE PrimaryHandle IN (" + in + ")"});
            queries[port] = query;
        }
        return true;
    }
    std::string GetAdditionalWhereClause(const CSubscriptionRecord&) override { return ""; }
};

class TestTraits : public SimpleResultHandlerAssistantTraits {
  public:
    ResultType GetResultType() const override { return ResultType(PARENT, RESULTS); }
    std::string GetMsgSetName() const override { return "responder_1"; }
    std::string GetBllEotTblName() const override { return "TestEot"; }
    std::string GetIlTblName() const override { return "T"; }
    DoSqlCb GetDoSqlCb() const override { return responder_1_bll::create_req_DoSQLFaster; }
    NtfyStartCb GetNtfyStartCb() const override {
        return responder_1_bll::create_req_RequestDoSQLNotificationFaster;
    }
    NtfyEndCb GetNtfyEndCb() const override {
        return responder_1_bll::create_req_DeleteDoSQLNotificationFaster;
    }
    CIlResultGenericProcessor* GetIlProcessor(CSubscriptionRecord& record, size_t n) override {
        return new CIlResultGenericProcessor(record, n, GetResultKeyGetter(), {});
    }
    void SetResultKey(CScriptable&, uint32_t, bool) override {}
    static uint32_t Key(CScriptable& result) { return result.GetParent()->GetObjectHandle(); }
    ResultKeyGetter GetResultKeyGetter() const override { return Key; }
    void NotifyStartSubscription(const ResultType&, uint32_t id) override { started.push_back(id); }
    void NotifyEndSubscription(const ResultType&, uint32_t id) override { ended.push_back(id); }
    void GetEotPortSet(EotPortSet& ports) override {
        ports.insert(eotPorts.begin(), eotPorts.end());
    }
    std::string GetEotIlUniqueColumnName() const override { return ""; }
    std::string GetCustomParentColumnSource() const override { return "PrimaryHandle"; }
    bool GetEoTSavePortHandleFlag() const override { return true; }
    CIlResultQueryInterface* GetQryInterfaceGetter() override { return new TestQueries(); }

    static inline std::vector<uint32_t> started, ended;
    static inline std::vector<CPort*> eotPorts;
};

CIlNotificationWrapper* Parse(Message& m) {
    return new CIlSqlResultNtfyMsgWrapper(m, responder_1_bll::parse_req_DoSQLNotifyFaster);
}

CSimpleResultHandlerAssistant* Assistant() {
    static CSimpleResultHandlerAssistant assistant(new TestTraits(), new TestLocator());
    return &assistant;
}

// Two ports, portA with parents p1 and p2, portB with p3, each port served by its own
// scripted test port.
class ResultMachineryTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        BLLLoggerFactory::GetInstance()->SetConsoleEnabled(false);
        CMetaClass::InitMakeDestroyFuncs(
            PARENT, [] { return new CScriptable(); }, [](CScriptable* o) { delete o; });
        CMetaClass::InitMakeDestroyFuncs(
            RESULTS, []() -> CScriptable* { return new CResult(); },
            [](CScriptable* o) { delete o; });
        std::string error;
        ASSERT_TRUE(CMetaClassManager::Instance().LoadDataModel(kModel, "test", &error)) << error;
        handler = boost::shared_ptr<CPagedResultHandler>(new CPagedResultHandler("test", true));
        ResultTypeInfo info;
        info.assistantGetter = Assistant;
        ASSERT_TRUE(handler->AddResultType(ResultType(PARENT, RESULTS), info));
        CResultModule::Instance().RegisterResultHandler(handler, true);
        CCoreIlResultsNotificationManager::Instance().RegisterParser(
            "responder_1.DoSQLNotifyFaster", NotificationParser(&Parse));
    }

    void SetUp() override {
        TestTraits::started.clear();
        TestTraits::ended.clear();
        for (int i = 0; i < 2; ++i) {
            auto* module = dynamic_cast<CPhysicalTestModule*>(
                CScriptableCreator::Create("PhysicalTestModule", &COrxSystem::Instance()));
            CScriptable* physical = CScriptableCreator::Create(
                "PhysicalPort", CScriptableCreator::Create("PhysicalPortGroup", module));
            ports[i] =
                dynamic_cast<CPort*>(CScriptableCreator::Create("Port", &CProject::Instance()));
            ports[i]->SetName(i == 0 ? "portA" : "portB");
            physical->AddObject(*ports[i], RelationType(PHYSICAL_PORT_TO_PORT));
            module->SetIlTransport(scripted[i] = std::make_shared<ScriptedPort>());
        }
        TestTraits::eotPorts = {ports[0], ports[1]};
        p1 = CScriptableCreator::Create(PARENT, ports[0]);
        p2 = CScriptableCreator::Create(PARENT, ports[0]);
        p3 = CScriptableCreator::Create(PARENT, ports[1]);
    }

    void TearDown() override {
        handler->UnsubscribeAll();
        handler->ClearDirtySubscriptions();
        CProject::Instance().Reset();
    }

    uint32_t Subscribe() {
        return handler->Subscribe(ResultSubscription(ResultType(PARENT, RESULTS), {}, {}, 100));
    }
    // The notification id each port was given for the subscription, as text.
    std::string Id(uint32_t subscription, int port) {
        return std::to_string(
            handler->GetNotificationIds(subscription).at(ports[port]->GetObjectHandle()));
    }
    static Stats_1_bll::commandResultFaster_s Rows(
        const std::vector<std::vector<int64_t>>& values) {
        Stats_1_bll::commandResultFaster_s r;
        for (uint32_t c = 0; c < 3; ++c)
            r.columnOrder.push_back({Stats_1_bll::columnVal_t::INT64, c});
        for (const auto& v : values)
            r.rows.push_back({{}, v, {}});
        return r;
    }

    static inline boost::shared_ptr<CPagedResultHandler> handler;
    std::shared_ptr<ScriptedPort> scripted[2];
    CPort* ports[2] = {};
    CScriptable* p1 = nullptr;
    CScriptable* p2 = nullptr;
    CScriptable* p3 = nullptr;
};

TEST_F(ResultMachineryTest, EachPortIsAskedForItsOwnParentsAndAFailedPortWithdrawsTheRest) {
    const uint32_t id = Subscribe();
    const std::string a = Id(id, 0), b = Id(id, 1);
    EXPECT_NE(a, b);
    EXPECT_EQ(scripted[0]->Log() + " | " + scripted[1]->Log(), "Request " + a + " | Request " + b);
    EXPECT_EQ(scripted[0]->sql.at(0), "SELECT * FROM T WHERE PrimaryHandle IN (" +
                                          std::to_string(p1->GetObjectHandle()) + "," +
                                          std::to_string(p2->GetObjectHandle()) + ")");
    EXPECT_EQ(TestTraits::started, (std::vector<uint32_t>{id}));
    // One result object under each parent; the parents stay clean for the next apply.
    p1->MarkClean();
    ASSERT_NE(p1->GetObject(RESULTS), nullptr);
    EXPECT_LT(p1->GetObject(RESULTS)->GetObjectHandle(), p2->GetObject(RESULTS)->GetObjectHandle());
    EXPECT_FALSE(p1->IsObjectDirty(true));

    handler->Unsubscribe(id);
    EXPECT_EQ(scripted[1]->Log(), "Delete " + b);
    EXPECT_EQ(TestTraits::ended, (std::vector<uint32_t>{id}));

    // Port B refuses: nothing is kept and port A, already asked, is told to stop.
    scripted[0]->Log();
    scripted[1]->refuse = {"RequestDoSQLNotificationFaster"};
    try {
        Subscribe();
        FAIL() << "a refused port must fail the subscription";
    } catch (const COrxRunTimeError& e) {
        EXPECT_NE(std::string(e.what()).find("portB refused"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("no room for it"), std::string::npos) << e.what();
    }
    const std::string log = scripted[0]->Log(), n = log.substr(8, log.find(';') - 8);
    EXPECT_EQ(log, "Request " + n + "; Delete " + n);
    EXPECT_TRUE(handler->GetSubscriptionIds().empty());
    EXPECT_EQ(TestTraits::started.size(), 1u);
}

TEST_F(ResultMachineryTest, ARebuildAsksOnlyChangedPortsAndAResetEndsTheSubscription) {
    const uint32_t id = Subscribe();
    const std::string a = Id(id, 0), b = Id(id, 1);
    scripted[0]->Log();
    scripted[1]->Log();

    p3->SetParent(ports[0]);  // port B is left with nothing
    CScriptable* p4 = CScriptableCreator::Create(PARENT, ports[0]);
    handler->MarkSubscriptionDirty(id);
    handler->MarkSubscriptionDirty(id);
    handler->RefreshDirtySubscriptions();
    // Port A is asked once more under the notification it has; port B is released.
    EXPECT_EQ(scripted[0]->Log() + " | " + scripted[1]->Log(), "Request " + a + " | Delete " + b);
    EXPECT_NE(scripted[0]->sql.at(0).find(std::to_string(p4->GetObjectHandle())),
              std::string::npos);
    EXPECT_NE(p4->GetObject(RESULTS), nullptr);
    EXPECT_TRUE(handler->GetDirtySubscriptions().empty());

    // Nothing changed: nobody is asked.
    handler->MarkSubscriptionDirty(id);
    handler->RefreshDirtySubscriptions();
    EXPECT_EQ(scripted[0]->Log(), "");

    // A port that refuses the new query leaves the subscription dirty, to be tried again.
    CScriptableCreator::Create(PARENT, ports[0]);
    scripted[0]->refuse = {"RequestDoSQLNotificationFaster"};
    handler->MarkSubscriptionDirty(id);
    handler->RefreshDirtySubscriptions();
    EXPECT_EQ(handler->GetDirtySubscriptions(), (std::vector<uint32_t>{id}));
    scripted[0]->refuse.clear();
    handler->RefreshDirtySubscriptions();
    EXPECT_TRUE(handler->GetDirtySubscriptions().empty());

    // A project reset ends the subscription, dirty or not, while its port still exists.
    scripted[0]->Log();
    handler->MarkSubscriptionDirty(id);
    CProject::Instance().Reset();
    EXPECT_EQ(scripted[0]->Log(), "Delete " + a);
    EXPECT_TRUE(handler->GetSubscriptionIds().empty() && handler->GetDirtySubscriptions().empty());
    EXPECT_EQ(TestTraits::ended, (std::vector<uint32_t>{id}));
}

TEST_F(ResultMachineryTest, NotificationRowsReachTheirObjectsAndStrayOrMisshapenRowsHarmNothing) {
    const uint32_t id = Subscribe();
    const auto ids = handler->GetNotificationIds(id);
    const int64_t h1 = p1->GetObjectHandle(), h2 = p2->GetObjectHandle();
    auto notify = [&](const Stats_1_bll::commandResultFaster_s& rows) {
        Message m;
        responder_1_bll::create_req_DoSQLNotifyFaster(&m, ids.at(ports[0]->GetObjectHandle()),
                                                      {rows}, true);
        Message onWire = orx::msglib::decode(orx::msglib::encode(m));
        return CCoreIlResultsNotificationManager::Instance().Dispatch(onWire);
    };
    CScriptable* result2 = p2->GetObject(RESULTS);
    // Matched, Sent and the host's own Note (not read from the IL) of both results.
    auto values = [&] {
        std::string out;
        for (CScriptable* r : {p1->GetObject(RESULTS), result2})
            for (const char* name : {"Matched", "Sent", "Note"})
                out +=
                    r->GetProperty(r->GetMetaClass().FindProperty(name)->GetId()).GetValueText() +
                    " ";
        return out;
    };
    // A row of an object destroyed meanwhile is skipped; the others are written.
    ASSERT_TRUE(notify(Rows({{h1, 5, 4}, {987654, 1, 1}, {h2, 7, 6}})));
    EXPECT_EQ(values(), "5 4 kept 7 6 kept ");

    // A row of an object deleted but not yet destroyed is skipped too, and rows that do not
    // fit the record or the property are refused whole.
    p2->MarkDelete();
    ASSERT_TRUE(notify(Rows({{h2, 99, 99}})));
    auto twoColumns = Rows({{h1, 9, 9}});
    twoColumns.columnOrder.pop_back();
    EXPECT_FALSE(notify(twoColumns));
    EXPECT_FALSE(notify(Rows({{h1, -1, 9}})));
    EXPECT_EQ(values(), "5 4 kept 7 6 kept ");

    Message unknown;
    responder_1_bll::create_req_DoSQLNotifyFaster(&unknown, 424242, {Rows({{h1, 1, 1}})}, true);
    EXPECT_FALSE(CCoreIlResultsNotificationManager::Instance().Dispatch(unknown));
    Message garbage;
    garbage.set_request_name("responder_1.DoSQLNotifyFaster");
    EXPECT_FALSE(CCoreIlResultsNotificationManager::Instance().Dispatch(garbage));

    // A refresh writes every row the port answers.
    scripted[0]->rows = Rows({{h1, 11, 10}, {h2, 13, 12}});
    handler->Refresh(id);
    EXPECT_EQ(values(), "11 10 kept 7 6 kept ");
}

TEST_F(ResultMachineryTest, TheEndOfTestFileHasARowPerParentWithItsPortAndAFailedSaveKeepsTheOld) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("orx-eot-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "results.db").string();
    const std::string partial = ".partial-" + std::to_string(::getpid());
    std::filesystem::remove(path);
    auto saved = [&] {
        return testsupport::SqlRows(path, "SELECT * FROM TestEot ORDER BY ParentHandle");
    };
    auto row = [](CScriptable* parent, CPort* port, const char* values) {
        return std::to_string(parent->GetObjectHandle()) + "|" +
               std::to_string(port->GetObjectHandle()) + values;
    };
    // One IL serving both ports answers with every row, its own and the other port's.
    scripted[0]->rows = Rows({{p1->GetObjectHandle(), 5, 4}, {p3->GetObjectHandle(), 2, 1}});
    scripted[1]->rows = scripted[0]->rows;
    EXPECT_EQ(CResultModule::Instance().SaveEndOfTest(path), 2u);
    EXPECT_EQ(scripted[0]->sql,
              (std::vector<std::string>{"SELECT PrimaryHandle, Matched, TxFrameCount FROM T"}));
    const std::vector<std::string> both{row(p1, ports[0], "|5|4"), row(p3, ports[1], "|2|1")};
    EXPECT_EQ(saved(), both);
    // Each row's parent by name, with the port it sits on (here also its parent in the tree).
    EXPECT_EQ(
        testsupport::SqlRows(path,
                             "SELECT n.Name, n.ParentName, n.PortName FROM TestEot t "
                             "JOIN Names n ON n.Handle = t.ParentHandle ORDER BY n.Handle"),
        (std::vector<std::string>{p1->GetName() + "|portA|portA", p3->GetName() + "|portB|portB"}));

    // The caller's own tables go into the same file: one that cannot be written fails the
    // save whole, said as any other failure, and the last good file stays.
    try {
        CResultModule::Instance().SaveEndOfTest(
            path, [](sqlite3*) { throw std::runtime_error("the table Run: disk I/O error"); });
        ADD_FAILURE() << "a table that cannot be written did not fail the save";
    } catch (const CEndOfTestNotSaved& e) {
        EXPECT_EQ(std::string(e.what()), "The end-of-test results could not be saved to " + path +
                                             ": the table Run: disk I/O error");
    }
    EXPECT_EQ(saved(), both);
    EXPECT_FALSE(std::filesystem::exists(path + partial));

    // Only end-of-test ports are saved; a port that refuses fails the save, and the file of
    // the last good save stays as it was.
    TestTraits::eotPorts = {ports[1]};
    scripted[1]->refuse = {"DoSQLFaster"};
    try {
        CResultModule::Instance().SaveEndOfTest(path);
        ADD_FAILURE() << "a port that refuses did not fail the save";
    } catch (const CEndOfTestNotSaved& e) {
        // Said as what it is: the results were not saved, and why.
        EXPECT_TRUE(std::string(e.what()).starts_with(
            "The end-of-test results could not be saved to " + path + ": "))
            << e.what();
    }
    EXPECT_EQ(saved(), both);
    EXPECT_FALSE(std::filesystem::exists(path + partial));
    scripted[1]->refuse.clear();
    EXPECT_EQ(CResultModule::Instance().SaveEndOfTest(path), 1u);
    EXPECT_EQ(saved(), std::vector<std::string>{both[1]});
    std::filesystem::remove_all(dir);
}

}  // namespace
