/*
 * Checks framework services that live in process-wide singletons: string resources with numbered
 * placeholders, logger levels and their configuration, the logging macros, per-object command
 * statuses, tag expansion in command inputs, and how a port reaches its messenger through a
 * physical port. Objects come from CScriptableCreator by class id and hang under the project or
 * the system. The logger tests use their own name prefixes, lt1 and lt2. Each logger test removes
 * its listener before it checks what was heard, so later records cannot change the result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <orx/core/HostClasses.h>
#include <orx/framework/Command.h>
#include <orx/framework/HandleRegistry.h>
#include <orx/framework/Logger.h>
#include <orx/framework/NamedLogger.h>
#include <orx/framework/Resources.h>
#include <orx/framework/Rpc.h>
#include <orx/framework/ScriptableCreator.h>

using namespace orx::framework;
using namespace orx::core;

namespace {

class ServicesTest : public ::testing::Test {
  protected:
    // The project and the status manager outlive each test, so without this reset the objects and
    // status entries of one TEST_F would still be counted in the next.
    void TearDown() override {
        CProject::Instance().Reset();
        CCommandStatusManager::Instance().Clear();
    }
    template <class T>
    T* Make(CScriptable* parent) {
        // dynamic_cast gives nullptr if the creator returns an object that is not a T.
        return dynamic_cast<T*>(CScriptableCreator::Create(T::CLASS_ID(), parent));
    }
};

TEST(Resources, FormatterFillsPlaceholdersInAnyOrderWithDecimalNumbers) {
    auto& resources = CResourceManager::Instance();
    // Placeholders count from 1 in the order of the streamed arguments. Braces with no matching
    // argument, {0}, a non-number and an unclosed brace are all copied through as written.
    resources.AddStringResource(0x55000001, "{2} before {1} on {1}; {3} {0} {x} stay; {");
    resources.AddStringResource(0x55000002, "{1}|{2}|{3}|{4}|{5}|{6}|{7}");
    // {1} is "p1" and {2} is 3, so "{2} before {1} on {1}" becomes "3 before p1 on p1"; a
    // placeholder may be used twice.
    EXPECT_EQ((ResourceFormatter(0x55000001) << std::string("p1") << 3).ToString(),
              "3 before p1 on p1; {3} {0} {x} stay; {");
    // A uint8_t prints as the number 7, not a character, and a bool prints as "true". The doubles
    // print without an exponent or trailing zeros.
    EXPECT_EQ(
        (ResourceFormatter(0x55000002) << uint8_t{7} << int8_t{-5} << 4000000000u
                                       << 18446744073709551615ull << true << 0.25 << 1234567.5)
            .ToString(),
        "7|-5|4000000000|18446744073709551615|true|0.25|1234567.5");
    // An unknown id is named in decimal, since 0x55FFFFFF is 1442840575.
    EXPECT_EQ(ResourceFormatter(0x55FFFFFF).ToString(), "<unknown resource 1442840575>");
}

TEST(Logger, LevelsComeFromTheNearestDottedPrefixAndAConfigurationAppliesWholeOrNotAtAll) {
    BLLLoggerFactory* factory = BLLLoggerFactory::GetInstance();
    // With console output off, the listener alone sees the records.
    factory->SetConsoleEnabled(false);
    std::string heard;
    const int listener = factory->AddListener([&](const LogRecord& r) {
        heard += r.logger + " " + std::to_string(r.level) + " " + r.text + " " + r.file + ":" +
                 std::to_string(r.line) + "; ";
    });
    factory->SetLevel("lt1", LOG_DEBUG);
    factory->SetLevel("lt1.quiet", LOG_OFF);
    BLLLogger* a = factory->GetLogger("lt1.a.b");
    // The same name returns the same logger. lt1.a.b has no level of its own and takes DEBUG from
    // lt1.
    EXPECT_TRUE(a == factory->GetLogger("lt1.a.b") && a->IsEnabledFor(LOG_DEBUG));
    // The OFF set on lt1.quiet reaches lt1.quiet.x, so even ERROR is off there.
    EXPECT_FALSE(factory->GetLogger("lt1.quiet.x")->IsEnabledFor(LOG_ERROR));
    // INFO is the level a name gets when no set prefix applies.
    EXPECT_EQ(factory->GetLogger("lt1quiet")->GetLevel(), LOG_INFO);  // not under "lt1" by a dot
    // A level set later reaches the loggers made earlier; debug < info < warn < error.
    factory->SetLevel("lt1.a", LOG_WARN);
    // At WARN only the Warn and Error records pass. A record at LOG_OFF is never emitted.
    a->Debug("d", "f.cpp", 1);
    a->Info("i", "f.cpp", 2);
    a->Warn("w", "f.cpp", 3);
    a->Error("e", "f.cpp", 4);
    a->Log(LOG_OFF, "never", "f.cpp", 5);
    factory->RemoveListener(listener);
    // After removal the listener hears nothing more, even an error with a null file.
    a->Error("after", nullptr, 0);
    EXPECT_EQ(heard, "lt1.a.b " + std::to_string(LOG_WARN) + " w f.cpp:3; lt1.a.b " +
                         std::to_string(LOG_ERROR) + " e f.cpp:4; ");

    BLLLogger* b = factory->GetLogger("lt1.b.c");
    auto levels = [&] {
        return std::to_string(a->GetLevel()) + " " + std::to_string(b->GetLevel());
    };
    std::string error;
    // Spaces around names and levels, and a trailing comma, are accepted.
    EXPECT_TRUE(factory->Configure(" lt1.a = debug , lt1.b=off,", &error)) << error;
    const std::string set = levels();
    EXPECT_EQ(set, std::to_string(LOG_DEBUG) + " " + std::to_string(LOG_OFF));
    // Each string starts with a valid entry, then a broken one: a missing '=', an empty name, an
    // unknown level, an empty level, or an unknown level alone. The levels must stay exactly as
    // before each failure.
    for (const char* bad : {"lt1.a=info,lt1.b", "lt1.a=info,=debug", "lt1.a=info,lt1.b=loud",
                            "lt1.a=info,lt1.b=", "lt1.a=verbose"}) {
        EXPECT_FALSE(factory->Configure(bad, &error)) << bad;
        EXPECT_NE(error.find("expected LOGGER=LEVEL"), std::string::npos) << error;
        EXPECT_EQ(levels(), set) << bad;
    }
    // The message quotes the offending entry itself.
    EXPECT_NE(error.find("\"lt1.a=verbose\""), std::string::npos) << error;
    // As the expectation shows, the numeral 4 reads as LOG_WARN and "warning" is accepted beside
    // "warn". A null error pointer is allowed.
    EXPECT_TRUE(factory->Configure("lt1.a=4,lt1.b=warning", nullptr));
    EXPECT_EQ(levels(), std::to_string(LOG_WARN) + " " + std::to_string(LOG_WARN));
}

// constinit makes this object constant-initialized, so it holds before any dynamic initializer
// runs. The logger it stands for is the factory's, as checked further down.
constinit NamedLogger g_testLog{"lt2.named"};

TEST(Logger, TheLogMacroBuildsItsTextOnlyWhenTheLevelPassesAndNamesItsCallersLine) {
    BLLLoggerFactory* factory = BLLLoggerFactory::GetInstance();
    factory->SetConsoleEnabled(false);
    std::vector<LogRecord> heard;
    const int listener = factory->AddListener([&](const LogRecord& r) { heard.push_back(r); });
    // At WARN the INFO use below must not evaluate its text argument, and `built` records whether
    // it did.
    factory->SetLevel("lt2", LOG_WARN);
    int built = 0;
    auto text = [&](const char* t) {
        ++built;
        return std::string(t);
    };
    ORX_LOG_INFO(g_testLog, text("quiet"));
    ORX_LOG_WARN(g_testLog, text("heard"));
    // The record's line must be the macro's own line, not one inside the logger.
    const int line = __LINE__ - 1;
    BLLLogger* none = nullptr;
    // With a null logger nothing is logged and the argument is not built.
    ORX_LOG_ERROR(none, text("nobody"));
    // Each use of a name finds the same logger, whichever way it was asked for.
    EXPECT_EQ(g_testLog.Get(), factory->GetLogger("lt2.named"));
    factory->SetLevel("lt2", LOG_DEBUG);
    if (g_testLog.IsEnabledFor(LOG_DEBUG))
        ORX_LOG(factory->GetLogger("lt2.named"), LOG_DEBUG, "by pointer");
    factory->RemoveListener(listener);

    // Only "heard" was built. "quiet" and "nobody" were skipped, and "by pointer" is a literal
    // that does not go through text().
    EXPECT_EQ(built, 1);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].logger, "lt2.named");
    EXPECT_EQ(heard[0].level, LOG_WARN);
    EXPECT_EQ(heard[0].text, "heard");
    EXPECT_EQ(heard[0].line, line);
    EXPECT_NE(heard[0].file.find("ServicesTest.cpp"), std::string::npos) << heard[0].file;
    EXPECT_EQ(heard[1].text, "by pointer");
}

TEST_F(ServicesTest, CommandStatusesGoWithTheirObjectsAndAPruneDropsThoseOfHandlesNotLive) {
    auto& status = CCommandStatusManager::Instance();
    CProject& project = CProject::Instance();
    CPort* kept = Make<CPort>(&project);
    CPort* gone = Make<CPort>(&project);
    CPort* bare = Make<CPort>(&project);  // nothing recorded: its destruction finds nothing
    const Handle keptHandle = kept->GetObjectHandle();
    const Handle goneHandle = gone->GetObjectHandle();
    // A handle far past the ones just made, with no object behind it.
    const Handle notLive = goneHandle + 100000;
    // The statuses of commands 0x96008000 and 0x96009000 of a handle: on, off or - (none).
    auto statuses = [&](Handle h) {
        std::string out;
        for (ClassId command : {0x96008000, 0x96009000}) {
            bool enabled = false;
            // The result shows "-" when no status is recorded, then the total entry count, e.g.
            // "on off 5".
            out += !status.GetCommandStatus(h, command, enabled) ? "-" : enabled ? "on" : "off";
            out += " ";
        }
        return out + std::to_string(status.Size());
    };
    // Two entries each for kept and gone, plus one below for notLive, gives 5.
    for (Handle h : {keptHandle, goneHandle}) {
        status.SetCommandStatus(h, 0x96008000, true);
        status.SetCommandStatus(h, 0x96009000, false);
    }
    status.SetCommandStatus(notLive, 0x96008000, true);
    // Overwriting an existing pair keeps the count at 5.
    status.SetCommandStatus(keptHandle, 0x96009000, true);  // recorded per object and class
    EXPECT_EQ(statuses(keptHandle), "on on 5");
    EXPECT_EQ(statuses(goneHandle), "on off 5");
    bool enabled = true;
    EXPECT_FALSE(status.GetCommandStatus(keptHandle, 0x96007000, enabled));

    // Destroying gone drops its two entries, leaving 3. bare had none, so its destruction removes
    // nothing.
    CScriptableCreator::Destroy(gone);
    CScriptableCreator::Destroy(bare);
    EXPECT_EQ(statuses(goneHandle), "- - 3");  // the neighbours' entries stay
    // The prune drops the entry of notLive, which no object owns, leaving kept's two.
    status.PruneDestroyed();
    EXPECT_EQ(statuses(notLive), "- - 2");
    EXPECT_EQ(statuses(keptHandle), "on on 2");
    status.PruneDestroyed();  // nothing new: nothing changes
    EXPECT_EQ(status.Size(), 2u);
    // Destroying the last owner empties the manager.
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
    // p1, p2 and gone are tagged. emptyTag tags nothing.
    for (CPort* p : {p1, p2, gone})
        p->AddObject(*tag, RelationType(USER_TAG));
    // gone is marked for deletion, so it no longer counts as a live member of the tag.
    gone->MarkDelete();
    std::vector<uint32_t> handles{p3->GetObjectHandle(), tag->GetObjectHandle(),
                                  emptyTag->GetObjectHandle(), 999999};
    Make<CCommand>(&project)->ExpandInputHandleTags(handles);
    // The tag is replaced in place by its live members, p1 then p2. The empty tag disappears. The
    // plain port and the unknown handle 999999 stay where they were.
    EXPECT_EQ(handles, (std::vector<uint32_t>{p3->GetObjectHandle(), p1->GetObjectHandle(),
                                              p2->GetObjectHandle(), 999999}));
}

class NullTransport : public IlTransport {
  public:
    // Every send fails. The transport exists only to be attached and compared.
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
    EXPECT_EQ(port->GetMessenger(), nullptr);  // no IL attached yet

    auto transport = std::make_shared<NullTransport>();
    // The port finds a messenger only once the module above its physical port has a transport.
    module->SetIlTransport(transport);
    ASSERT_NE(port->GetMessenger(), nullptr);
    EXPECT_EQ(port->GetMessenger()->GetTransport(), transport);
    // The expectation shows the text as the group location plus the index plus one (index 3 gives
    // "/4"), while the destination is the index itself.
    EXPECT_EQ(port->GetMessenger()->GetText() + " " +
                  std::to_string(port->GetMessenger()->GetDestination()),
              "//10.1.1.1/2/4 3");
    module->SetIlTransport(nullptr);
    EXPECT_EQ(port->GetMessenger(), nullptr);
    // With its physical port marked for deletion, the port reports 0xFFFF as its index.
    physical->MarkDelete();
    EXPECT_EQ(port->GetPortIndex(), 0xFFFFu);
}

}  // namespace
