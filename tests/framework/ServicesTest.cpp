#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <orx/core/HostClasses.h>
#include <orx/framework/Command.h>
#include <orx/framework/Exceptions.h>
#include <orx/framework/HandleRegistry.h>
#include <orx/framework/Logger.h>
#include <orx/framework/Resources.h>
#include <orx/framework/Rpc.h>
#include <orx/framework/ScriptableCreator.h>

using namespace orx::framework;
using namespace orx::core;

namespace {

class ServicesTest : public ::testing::Test {
  protected:
    void TearDown() override {
        CProject::Instance().Reset();
        CCommandStatusManager::Instance().Clear();
    }
    template <class T>
    T* Make(CScriptable* parent) {
        return dynamic_cast<T*>(CScriptableCreator::Create(T::CLASS_ID(), parent));
    }
};

// --- resources and assertion texts ------------------------------------------------------------

TEST(Resources, FormatterFillsPlaceholdersInAnyOrderWithDecimalNumbers) {
    auto& resources = CResourceManager::Instance();
    resources.AddStringResource(0x55000001, "Port {1} has {2} errors on {1}");
    resources.AddStringResource(0x55000002, "{2} before {1}; {3} stays; {0} stays; {x} stays; {");
    resources.AddStringResource(0x55000003, "{1}|{2}|{3}|{4}|{5}|{6}|{7}");

    EXPECT_EQ((ResourceFormatter(0x55000001) << "p1" << 3).ToString(),
              "Port p1 has 3 errors on p1");
    EXPECT_EQ((ResourceFormatter(0x55000002) << std::string("a") << "b").ToString(),
              "b before a; {3} stays; {0} stays; {x} stays; {");
    uint8_t small = 7;
    int8_t negative = -5;
    uint32_t handle = 4000000000u;
    uint64_t big = 18446744073709551615ull;
    EXPECT_EQ((ResourceFormatter(0x55000003)
               << small << negative << handle << big << true << 0.25 << 1234567.5)
                  .ToString(),
              "7|-5|4000000000|18446744073709551615|true|0.25|1234567.5");
    EXPECT_EQ(ResourceFormatter(0x55FFFFFF).ToString(), "<unknown resource 1442840575>");
}

TEST(Exceptions, AssertionTextHasTheHostFormat) {
    EXPECT_EQ(
        AssertionText("Did not properly retrieve parent object", "parent", "src/Config.cpp", 42),
        "Assertion Failed: Did not properly retrieve parent object Expression: parent "
        "File: src/Config.cpp Line: 42");
    int line = 0;
    try {
        const void* parent = nullptr;
        line = __LINE__ + 1;
        ORX_ASSERT(parent, "no parent");
        FAIL() << "ORX_ASSERT did not raise";
    } catch (const COrxLogicError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Assertion Failed: no parent Expression: parent File: " + std::string(__FILE__) +
                      " Line: " + std::to_string(line));
    }
    EXPECT_NO_THROW(ORX_ASSERT(line > 0, "unused"));
}

// --- loggers -----------------------------------------------------------------------------

class LoggerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        factory = BLLLoggerFactory::GetInstance();
        factory->SetConsoleEnabled(false);
        listener = factory->AddListener([this](const LogRecord& r) { records.push_back(r); });
    }
    void TearDown() override { factory->RemoveListener(listener); }

    BLLLoggerFactory* factory = nullptr;
    int listener = 0;
    std::vector<LogRecord> records;
};

TEST_F(LoggerTest, LevelsAreInheritedFromTheNearestDottedPrefix) {
    factory->SetLevel("lt1", LOG_DEBUG);
    factory->SetLevel("lt1.quiet", LOG_OFF);
    BLLLogger* a = factory->GetLogger("lt1.a.b");
    EXPECT_EQ(factory->GetLogger("lt1.a.b"), a);
    EXPECT_TRUE(a->IsEnabledFor(LOG_DEBUG));
    EXPECT_FALSE(factory->GetLogger("lt1.quiet.x")->IsEnabledFor(LOG_ERROR));
    EXPECT_EQ(factory->GetLogger("lt1quiet")->GetLevel(), LOG_INFO);  // not under "lt1" by a dot
    // Levels set later reach loggers made earlier; severity is debug < info < warn < error.
    factory->SetLevel("lt1.a", LOG_WARN);
    EXPECT_FALSE(a->IsEnabledFor(LOG_INFO));
    EXPECT_TRUE(a->IsEnabledFor(LOG_WARN));
    factory->SetLevel("lt1.a", LOG_ERROR);
    EXPECT_FALSE(a->IsEnabledFor(LOG_WARN));
    EXPECT_TRUE(a->IsEnabledFor(LOG_ERROR));
    EXPECT_FALSE(a->IsEnabledFor(LOG_OFF));
}

TEST_F(LoggerTest, ConfigureAppliesAWholeSpecOrNothing) {
    BLLLogger* a = factory->GetLogger("lt2.a");
    BLLLogger* b = factory->GetLogger("lt2.b.c");
    std::string error;
    EXPECT_TRUE(factory->Configure(" lt2.a = debug , lt2.b=off,", &error)) << error;
    EXPECT_EQ(std::pair(a->GetLevel(), b->GetLevel()), std::pair(int(LOG_DEBUG), int(LOG_OFF)));
    for (const char* bad : {"lt2.a=info,lt2.b", "lt2.a=info,=debug", "lt2.a=info,lt2.b=loud",
                            "lt2.a=info,lt2.b=", "lt2.a=verbose"}) {
        error.clear();
        EXPECT_FALSE(factory->Configure(bad, &error)) << bad;
        EXPECT_NE(error.find("expected LOGGER=LEVEL"), std::string::npos) << error;
        EXPECT_EQ(std::pair(a->GetLevel(), b->GetLevel()), std::pair(int(LOG_DEBUG), int(LOG_OFF)));
    }
    EXPECT_NE(error.find("\"lt2.a=verbose\""), std::string::npos) << error;
    EXPECT_TRUE(factory->Configure("lt2.a=4,lt2.b=warning", nullptr));
    EXPECT_EQ(std::pair(a->GetLevel(), b->GetLevel()), std::pair(int(LOG_WARN), int(LOG_WARN)));
}

TEST_F(LoggerTest, ListenersReceiveOnlyEnabledRecords) {
    factory->SetLevel("lt3", LOG_WARN);
    BLLLogger* log = factory->GetLogger("lt3.x");
    log->Debug("d", "f.cpp", 1);
    log->Info("i", "f.cpp", 2);
    log->Warn("w", "f.cpp", 3);
    log->Error("e", "f.cpp", 4);
    log->Log(LOG_OFF, "never", "f.cpp", 5);
    factory->RemoveListener(listener);
    log->Error("after", nullptr, 0);
    std::string seen;
    for (const LogRecord& r : records)
        seen += r.logger + " " + std::to_string(r.level) + " " + r.text + " " + r.file + ":" +
                std::to_string(r.line) + "; ";
    EXPECT_EQ(seen, "lt3.x " + std::to_string(LOG_WARN) + " w f.cpp:3; lt3.x " +
                        std::to_string(LOG_ERROR) + " e f.cpp:4; ");
    int level = 0;
    EXPECT_TRUE(ParseLogLevel("warning", level));
    EXPECT_EQ(level, LOG_WARN);
    EXPECT_FALSE(ParseLogLevel("Warning!", level));
}

// --- commands ------------------------------------------------------------------------------

TEST_F(ServicesTest, CommandStatusesGoWithTheirObjectsAndAPruneDropsThoseOfHandlesNotLive) {
    auto& status = CCommandStatusManager::Instance();
    CProject& project = CProject::Instance();
    CPort* kept = Make<CPort>(&project);
    CPort* gone = Make<CPort>(&project);
    CPort* bare = Make<CPort>(&project);  // nothing recorded: its destruction finds nothing
    const Handle keptHandle = kept->GetObjectHandle();
    const Handle goneHandle = gone->GetObjectHandle();
    const Handle notLive = goneHandle + 100000;
    // The statuses of commands 0x96008000 and 0x96009000 of a handle: on, off or - (none).
    auto statuses = [&](Handle h) {
        std::string out;
        for (ClassId command : {0x96008000, 0x96009000}) {
            bool enabled = false;
            out += !status.GetCommandStatus(h, command, enabled) ? "-" : enabled ? "on" : "off";
            out += " ";
        }
        return out + std::to_string(status.Size());
    };
    for (Handle h : {keptHandle, goneHandle}) {
        status.SetCommandStatus(h, 0x96008000, true);
        status.SetCommandStatus(h, 0x96009000, false);
    }
    status.SetCommandStatus(notLive, 0x96008000, true);
    status.SetCommandStatus(keptHandle, 0x96009000, true);  // recorded per object and class
    EXPECT_EQ(statuses(keptHandle), "on on 5");
    EXPECT_EQ(statuses(goneHandle), "on off 5");
    bool enabled = true;
    EXPECT_FALSE(status.GetCommandStatus(keptHandle, 0x96007000, enabled));

    CScriptableCreator::Destroy(gone);
    CScriptableCreator::Destroy(bare);
    EXPECT_EQ(statuses(goneHandle), "- - 3");  // the neighbours' entries stay
    status.PruneDestroyed();
    EXPECT_EQ(statuses(notLive), "- - 2");
    EXPECT_EQ(statuses(keptHandle), "on on 2");
    status.PruneDestroyed();  // nothing new: nothing changes
    EXPECT_EQ(status.Size(), 2u);
    CScriptableCreator::Destroy(kept);
    EXPECT_EQ(status.Size(), 0u);
}

TEST_F(ServicesTest, ExpandInputHandleTagsReplacesTagsByTheirLiveObjects) {
    CProject& project = CProject::Instance();
    CTag* tag = Make<CTag>(&project);
    CTag* emptyTag = Make<CTag>(&project);
    CPort* p1 = Make<CPort>(&project);
    CPort* p2 = Make<CPort>(&project);
    CPort* p3 = Make<CPort>(&project);
    CPort* gone = Make<CPort>(&project);
    for (CPort* p : {p1, p2, gone})
        p->AddObject(*tag, RelationType(USER_TAG));
    gone->MarkDelete();
    std::vector<uint32_t> handles{p3->GetObjectHandle(), tag->GetObjectHandle(),
                                  emptyTag->GetObjectHandle(), 999999};
    Make<CCommand>(&project)->ExpandInputHandleTags(handles);
    EXPECT_EQ(handles, (std::vector<uint32_t>{p3->GetObjectHandle(), p1->GetObjectHandle(),
                                              p2->GetObjectHandle(), 999999}));
}

// --- ports and equipment -------------------------------------------------------------------

class NullTransport : public IlTransport {
  public:
    bool Send(std::vector<uint8_t>, ResponseCallback) override { return false; }
    void SetNotificationCallback(NotificationCallback) override {}
    std::string Describe() const override { return "null"; }
};

TEST_F(ServicesTest, PortReachesItsGroupIndexAndILThroughThePhysicalPort) {
    CPort* port = Make<CPort>(&CProject::Instance());
    auto* module = Make<CPhysicalTestModule>(&COrxSystem::Instance());
    auto* group = Make<CPhysicalPortGroup>(module);
    group->Set(PROP_PORT_GROUP_LOCATION, std::string("//10.1.1.1/2"));
    auto* physical = Make<CPhysicalPort>(group);
    physical->Set(PROP_PHYSICAL_PORT_INDEX, 3);
    physical->AddObject(*port, RelationType(PHYSICAL_PORT_TO_PORT));
    EXPECT_EQ(port->GetPortGroup(), group);
    EXPECT_EQ(group->GetTestModule(), module);
    EXPECT_EQ(port->GetMessenger(), nullptr);  // no IL attached yet

    auto transport = std::make_shared<NullTransport>();
    module->SetIlTransport(transport);
    ASSERT_NE(port->GetMessenger(), nullptr);
    EXPECT_EQ(port->GetMessenger()->GetTransport(), transport);
    EXPECT_EQ(port->GetMessenger()->GetDestination(), 3u);
    EXPECT_EQ(port->GetMessenger()->GetText(), "//10.1.1.1/2/4");
    physical->Set(PROP_PHYSICAL_PORT_INDEX, 0);
    EXPECT_EQ(port->GetMessenger()->GetText(), "//10.1.1.1/2/1");

    module->SetIlTransport(nullptr);
    EXPECT_EQ(port->GetMessenger(), nullptr);
    physical->MarkDelete();
    EXPECT_EQ(port->GetPhysicalPort(), nullptr);
    EXPECT_EQ(port->GetPortIndex(), 0xFFFFu);
}

}  // namespace
