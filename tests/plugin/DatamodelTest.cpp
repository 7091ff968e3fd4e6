// Frame-response configurations, profiles and modifiers in the host's object model: sets, ports,
// validation, the modifier operations, the convert command; and start, stop and clear: handle
// expansion, one request per port, the state and command availability they leave.
#include <gtest/gtest.h>

#include <algorithm>

#include <orx/core/Protocol.h>
#include <orx/framework/HandleRegistry.h>
#include <orx/framework/MetaClass.h>
#include <orx/msgsets/responder_1.h>
#include <orx/scenario/ScenarioBuilder.h>
#include <orx/text/Text.h>
#include "FrameConfigConvertCommand.h"
#include "FrameResponseCommand.h"
#include "FrameResponseStartCommand.h"
#include "FrameResponseStopCommand.h"
#include "LogLines.h"
#include "PluginTestModel.h"
#include "ResponderProtocol.h"

using namespace plugintest;

namespace {

const char* kTwelveBytes =
    "<frame><pdu name=\"c1\" type=\"custom:Custom\"><pattern>000102030405060708090a0b</pattern>"
    "</pdu></frame>";
const std::string kFailed = "Auto Frame Response validation failed for ";

class DataModelTest : public PluginModel {
  protected:
    std::vector<std::string> Validate(std::initializer_list<Config*> configs) {
        ValidationContext context;
        for (Config* c : configs)
            EXPECT_NO_THROW(c->ValidateConfig(context));
        return Texts(context.GetMessages());
    }
    // Where the configuration stands: its port, the class-wide sets it is in, and the port a
    // move left.
    static std::string Where(const Config* c) {
        auto name = [](const CScriptable* o) { return o ? o->GetName() : std::string("-"); };
        const Handle h = c->GetObjectHandle();
        std::string where = name(c->GetPort());
        where += Config::s_onlineSet.count(h) ? " online" : "";
        where += Config::s_offlineSet.count(h) ? " offline" : "";
        where += Config::s_movedSet.count(h) ? " moved" : "";
        if (Handle previous = c->GetPreviousPortHandle())
            where += " from " + name(CHandleRegistry::Instance().Find(previous));
        return where;
    }
};

TEST_F(DataModelTest, ConfigurationsFollowTheOnlineStateOfTheirPortOrTheirDevicesPort) {
    Config* onA = ProbeConfig(portA, "a");  // made on an online port: online at once
    Config* off = ProbeConfig(portOff, "off");
    EXPECT_EQ(Where(onA), "portA online");
    EXPECT_EQ(Where(off), "portOff offline");
    portA->Set(PROP_PORT_ONLINE, false);
    EXPECT_EQ(Where(onA), "portA offline");
    Config* onB = ProbeConfig(portB, "b");
    std::vector<Config*> list;
    EXPECT_TRUE(Config::GetOnlineConfigList(list, true));  // online first, then offline
    EXPECT_EQ(list, (std::vector<Config*>{onB, onA, off}));
    list.clear();
    EXPECT_TRUE(Config::GetOnlineConfigList(list, false));
    EXPECT_EQ(list, (std::vector<Config*>{onB}));
    portA->Set(PROP_PORT_ONLINE, true);
    EXPECT_EQ(Where(onA), "portA online");
    EXPECT_FALSE(Config::NoneCreated());
    // A device configuration has its device's port; a new port relation is a move.
    auto* device = DeviceConfig(nullptr, "dev");
    EXPECT_EQ(device->GetPortHandle(), 0u);
    EXPECT_EQ(Where(device), "- offline");
    device->GetParent()->SetObject(portB, RelationType(DEVICE_TO_PORT));
    EXPECT_EQ(Where(device), "portB online");
    device->GetParent()->SetObject(portOff, RelationType(DEVICE_TO_PORT));
    EXPECT_EQ(Where(device), "portOff offline moved from portB");
    // Deleted, a configuration no longer follows its port; destroyed, it leaves the sets.
    Config* gone = ProbeConfig(portOff, "gone");
    const Handle goneHandle = gone->GetObjectHandle();
    gone->MarkDelete();
    EXPECT_EQ(gone->GetObjectState(), ObjectState::DELETED_UNAPPLIED);
    portOff->Set(PROP_PORT_ONLINE, true);
    EXPECT_EQ(Where(gone), "portOff offline");
    EXPECT_EQ(Where(off), "portOff online");
    CScriptableCreator::Destroy(gone);  // what the host does once the deletion is applied
    EXPECT_EQ(Config::s_offlineSet.count(goneHandle), 0u);
    // A handle whose object went some other way is pruned by the next list call.
    Config::s_onlineSet = {goneHandle, portA->GetObjectHandle()};  // and one of a port
    list.clear();
    EXPECT_FALSE(Config::GetOnlineConfigList(list, false));
    EXPECT_TRUE(Config::s_onlineSet.empty());
    CProject::Instance().Reset();
    EXPECT_TRUE(Config::NoneCreated());
    EXPECT_TRUE(Config::s_movedSet.empty());
}

TEST_F(DataModelTest, AConfigurationPlacedUnderAnotherParentMovesWithIt) {
    Config* config = ProbeConfig(portA, "a");
    auto* probeB = Make<CProbe>(portB, "probeB");
    config->SetParent(probeB);
    EXPECT_EQ(Where(config), "portB online moved from portA");
    // It follows the new port's online flag and its new parent's moves, not the old ones.
    portA->Set(PROP_PORT_ONLINE, false);
    EXPECT_EQ(Where(config), "portB online moved from portA");
    portB->Set(PROP_PORT_ONLINE, false);
    EXPECT_EQ(Where(config), "portB offline moved from portA");
    probeB->SetParent(portOff);
    EXPECT_EQ(Where(config), "portOff offline moved from portA");
    std::vector<Config*> moved;
    EXPECT_TRUE(Config::GetMovedConfigList(moved));
    EXPECT_EQ(moved, (std::vector<Config*>{config}));
    Config::ResetMovedConfig();
    EXPECT_EQ(Where(config), "portOff offline");
    // A configuration that never had a port gets one by being placed under a port's probe.
    auto* unplaced = ProbeConfig(nullptr, "unplaced", Make<CProbe>(&CProject::Instance()));
    EXPECT_EQ(unplaced->GetPort(), nullptr);
    unplaced->SetParent(probeB);
    EXPECT_EQ(Where(unplaced), "portOff offline");
}

TEST_F(DataModelTest, AnAppliedConfigurationWhosePortComesOnlineIsToBeSentAgain) {
    Config* config = ProbeConfig(portOff, "a");
    Config* gone = ProbeConfig(portOff, "b");
    config->MarkClean();  // applied while its port was offline: left out, yet marked clean
    gone->MarkClean();
    gone->MarkDelete();
    ASSERT_EQ(gone->GetObjectState(), ObjectState::DELETED);
    portOff->Set(PROP_PORT_ONLINE, true);
    EXPECT_EQ(config->GetObjectState(), ObjectState::MODIFIED);
    EXPECT_EQ(gone->GetObjectState(), ObjectState::DELETED);  // never revived
    // Offline and back while clean: sent again. Reports of a port that stays online are not a
    // change.
    config->MarkClean();
    portOff->Set(PROP_PORT_ONLINE, true);
    EXPECT_EQ(config->GetObjectState(), ObjectState::CLEAN);
    portOff->Set(PROP_PORT_ONLINE, false);
    EXPECT_EQ(config->GetObjectState(), ObjectState::CLEAN);
    portOff->Set(PROP_PORT_ONLINE, true);
    EXPECT_EQ(config->GetObjectState(), ObjectState::MODIFIED);
}

TEST_F(DataModelTest, ProfileAndModifierMessages) {
    CPort* elsewhere = MakePort("elsewhere", Make<CPhysicalPortGroup>(module), 0, false);
    Config* config = ProbeConfig(portA, "a");
    config->SetFrameConfig(kTwelveBytes);
    Profile* profile = AddProfile(config, elsewhere);
    profile->Set(Profile::PROP_USE_RX_FRAME, true);
    Modifier* modifier = AddModifier(profile, 10, "FFFFFFFF", "0102030405");
    AddModifier(profile, 1000, "FF", "")->SetActive(false);
    EXPECT_EQ(
        Validate({config}),
        (Names{kFailed + "probe-a: Modifier definition extends 2 byte(s) beyond the end of the "
                         "filter definition.",
               kFailed + "probe-a: Modifier Value is too long by 1 byte(s)",
               kFailed + "probe-a: Profile with transmit port not in the correct port group"}));
    // Exactly at the end, on the configuration's own port, with a fitting value: nothing.
    modifier->Set(Modifier::PROP_OFFSET, 8u);
    modifier->Set(Modifier::PROP_VALUE, std::string("05"));
    profile->Set(Profile::PROP_TX_PORT, portA->GetObjectHandle());
    EXPECT_EQ(Validate({config}), Names{});
    // Modifiers of a profile that sends its own frame are not looked at; a missing transmit
    // port is not reported.
    profile->Set(Profile::PROP_USE_RX_FRAME, false);
    modifier->Set(Modifier::PROP_OFFSET, 500u);
    profile->Set(Profile::PROP_TX_PORT, 999999u);
    EXPECT_EQ(Validate({config}), Names{});
    EXPECT_EQ(profile->GetPortIndex(), 0xFFFFFFFFu);
    // A reference frame that does not parse is reported once, by the frame check.
    profile->Set(Profile::PROP_USE_RX_FRAME, true);
    config->SetFrameConfig("<frame>");
    for (const auto& text : Validate({config}))
        EXPECT_EQ(text.find("Modifier definition"), std::string::npos);
    // Messages of the configuration itself name its parent (its own name for the frame) and
    // come in order.
    portA->Set(PROP_PORT_IS_PORT_SET, true);
    Config* aggregate = ProbeConfig(portA, "agg");
    aggregate->Set(Config::PROP_USE_FRAME_CONFIG_FILTER, uint8_t{1});
    aggregate->SetFrameConfig("<frame><pdu name=\"e\" type=\"ethernet:Nope\"/></frame>");
    ValidationContext context;
    aggregate->ValidateConfig(context);
    const std::string parseError = aggregate->ParseFrameXml();
    ASSERT_FALSE(parseError.empty());
    EXPECT_EQ(Texts(context.GetMessages()),
              (Names{kFailed + "probe-agg: Invalid filter " + parseError,
                     kFailed + "probe-agg: No response profiles configured",
                     kFailed + "agg: Invalid frame config: " + parseError,
                     kFailed + "probe-agg: Feature is unsupported on aggregate ports"}));
    EXPECT_THAT(context.GetMessages()[0].source, HasSubstr("BaseFrameResponseConfig.cpp"));
    aggregate->Set(Config::PROP_USE_FRAME_CONFIG_FILTER, uint8_t{0});
    aggregate->Set(Config::PROP_FILTER, std::string());
    EXPECT_EQ(Validate({aggregate})[0], kFailed + "probe-agg: Invalid filter Filter is empty");
}

TEST_F(DataModelTest, TextsThatAreNotHexadecimalAreMessagesAndValidationGoesOn) {
    Config* config = ProbeConfig(portA, "a");
    config->SetFrameConfig(kTwelveBytes);
    Profile* profile = AddProfile(config, nullptr);
    profile->Set(Profile::PROP_USE_RX_FRAME, true);
    AddModifier(profile, 0, "FFzz", "01", "m1");
    AddModifier(profile, 11, "FFFF", "0x5", "m2");
    Config* other = ProbeConfig(portB, "b");
    other->Set(Config::PROP_FILTER, std::string());
    const std::vector<std::string> texts = Validate({config, other});
    ASSERT_EQ(texts.size(), 5u) << ::testing::PrintToString(texts);
    EXPECT_THAT(texts[0],
                StartsWith(kFailed + "probe-a: m1 Mask \"FFzz\" is not a hexadecimal byte string"));
    // The second modifier's mask is good: its extent is still checked.
    EXPECT_EQ(texts[1], kFailed +
                            "probe-a: Modifier definition extends 1 byte(s) beyond the end "
                            "of the filter definition.");
    EXPECT_THAT(texts[2], StartsWith(kFailed + "probe-a: m2 Value \"0x5\""));
    EXPECT_EQ(texts[3], kFailed + "probe-b: Invalid filter Filter is empty");
}

TEST_F(DataModelTest, BrokenParentChainsRaiseTheHostAssertion) {
    auto* probe = Make<CProbe>(portA, "probe1");
    auto* stray = Make<Profile>(probe);  // a profile straight under a probe
    auto* strayModifier = Make<Modifier>(probe);
    ValidationContext context;
    // Profiles and modifiers need their parents, a configuration needs one when it is made, and
    // the base class is abstract.
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { stray->ValidateProfile(context); },
         "Assertion Failed: Did not find correct parent config object Expression: cfg File: "},
        {[&] { stray->GetPortIndex(); }, "Assertion Failed: Did not find correct parent"},
        {[&] { strayModifier->ValidateModifier(context); },
         "Assertion Failed: Did not find correct parent profile object Expression: prof"},
        {[] { CScriptableCreator::Create(CProbeFrameResponseConfig::CLASS_ID(), nullptr); },
         "Assertion Failed: Did not properly retrieve parent object Expression: parent"},
        {[&] { CScriptableCreator::Create(Config::CLASS_ID(), probe); },
         "Trying to create an abstract class : CBaseFrameResponseConfig"},
    };
    for (const auto& [call, text] : cases) {
        const std::string raised = Raised<COrxLogicError>(call);
        EXPECT_THAT(raised, StartsWith(text));
    }
    EXPECT_THAT(Raised<COrxLogicError>(cases[0].first),
                HasSubstr("FrameResponseProfile.cpp Line: "));
}

TEST_F(DataModelTest, ConvertCommandShowsTheFilterOrWhyNot) {
    Config* config = ProbeConfig(portA, "a");
    auto command = CScriptableCreator::CreateAPT<CFrameConfigConvertCommand>();
    command->SetName("convert");
    command->Set(CFrameConfigConvertCommand::PROP_CONFIG, config->GetObjectHandle());
    EXPECT_TRUE(command->Execute());
    EXPECT_EQ(command->GetFilterValue(), "arp");
    EXPECT_EQ(command->GetStatus(), "");
    config->Set(Config::PROP_FILTER, std::string());
    EXPECT_TRUE(command->Execute());
    EXPECT_EQ(command->GetFilterValue(), "arp");  // kept
    EXPECT_EQ(command->GetStatus(), "convert: Invalid filter Filter is empty");
    auto* profile = AddProfile(config, nullptr);
    command->Set(CFrameConfigConvertCommand::PROP_CONFIG, profile->GetObjectHandle());
    EXPECT_FALSE(command->Execute());
    EXPECT_EQ(command->GetStatus(),
              "convert has an invalid handle " + std::to_string(profile->GetObjectHandle()));
    EXPECT_THROW(command->DoRun(), CCommandErrorException);
    // Frame-description filter: the converted expression.
    config->Set(Config::PROP_USE_FRAME_CONFIG_FILTER, uint8_t{1});
    config->SetFrameConfig(
        "<frame><pdu name=\"eth1\" type=\"ethernet:EthernetII\"><srcMac>02:00:00:00:00:01</srcMac>"
        "</pdu></frame>");
    command->Set(CFrameConfigConvertCommand::PROP_CONFIG, config->GetObjectHandle());
    EXPECT_TRUE(command->Execute());
    EXPECT_EQ(command->GetFilterValue(), "ether src 02:00:00:00:00:01");
    EXPECT_EQ(command->GetStatus(), "");  // the earlier run's failure no longer holds
    // The configuration goes between validation and run: the run does not use it.
    CBaseValidationContext context;
    ASSERT_TRUE(command->Validate(context));
    CScriptableCreator::Destroy(config);
    EXPECT_EQ(Raised<CCommandErrorException>([&] { command->DoRun(); }),
              "convert: No config instance given");
}

TEST_F(DataModelTest, StartAndStopAreOfferedByActivationAndPortState) {
    Config* config = ProbeConfig(portOff, "a");
    // The commands the host offers on the configuration: its own and the protocol's.
    auto offered = [&] {
        std::string names;
        for (const auto& [id, name] :
             {std::pair{CFrameResponseCommand::START_COMMAND_CLASS_ID, "start"},
              {CFrameResponseCommand::STOP_COMMAND_CLASS_ID, "stop"},
              {CProtocolStartCommand::CLASS_ID(), "protocol-start"},
              {CProtocolStopCommand::CLASS_ID(), "protocol-stop"}}) {
            names += Offered(config, id) ? std::string(names.empty() ? "" : " ") + name : "";
        }
        return names;
    };
    EXPECT_EQ(offered(), "start protocol-start");  // new and active
    portOff->Set(PROP_PORT_ONLINE, true);
    portOff->Set(PROP_PORT_ONLINE, false);  // the port went away: nothing offered
    EXPECT_EQ(offered(), "");
    portOff->Set(PROP_PORT_ONLINE, true);
    EXPECT_EQ(offered(), "start protocol-start");
    std::vector<uint32_t> handles{config->GetObjectHandle()};
    CFrameResponseCommand::SetStartStop(handles, false, false);  // after a start
    EXPECT_TRUE(Running(config));
    EXPECT_EQ(offered(), "stop protocol-stop");
    config->SetActive(false);
    EXPECT_FALSE(Running(config));
    EXPECT_EQ(offered(), "");
    config->SetActive(true);
    EXPECT_EQ(offered(), "start protocol-start");
    COrxSystem::Instance().SetInSimulationMode(true);
    portOff->Set(PROP_PORT_ONLINE, false);  // usable all the same in simulation mode
    EXPECT_EQ(offered(), "start protocol-start");
}

TEST(PluginShell, DataModelIsActivatedOnceAtLoad) {
    const int activations = CMetaClassManager::Instance().GetActivationCount();
    EXPECT_TRUE(InitAttributeBuilder());
    EXPECT_EQ(CMetaClassManager::Instance().GetActivationCount(), activations);
}

class CommandTest : public PluginModel {
  protected:
    template <class Command>
    CScriptableAutoPtr<Command> MakeCommand(const std::string& name) {
        auto command = CScriptableCreator::CreateAPT<Command>();
        command->SetName(name);
        return command;
    }
    LogLines errors{"content.traffic.responder", LOG_ERROR};
    std::vector<std::string>& errorLines = errors.lines;
};

TEST_F(CommandTest, EachValidationJudgesTheListAsItIsNow) {
    auto* a = ProbeConfig(portA, "a");
    auto* d = DeviceConfig(portA, "d");
    auto* b = ProbeConfig(portB, "b");
    auto* emptyProbe = Make<CProbe>(portB, "empty");
    auto start = MakeCommand<CFrameResponseStartCommand>("start");
    EXPECT_EQ(start->GetConfigList(), (std::vector<uint32_t>{ORX_PROJECT_HANDLE}));
    // Ports and probes expand into their configurations.
    std::vector<Config*> configs;
    start->SetConfigList({portA->GetObjectHandle(), b->GetParent()->GetObjectHandle(),
                          emptyProbe->GetObjectHandle(), b->GetObjectHandle()});
    start->GetConfigList(configs);
    EXPECT_EQ(configs, (std::vector<Config*>{a, d, b, b}));
    EXPECT_TRUE(start->GetInvalidHandles().empty());
    CBaseValidationContext context;
    start->SetConfigList({});
    EXPECT_FALSE(start->Validate(context));
    EXPECT_EQ(start->GetStatus(), "start: No handles provided");
    start->SetConfigList({999999, portOff->GetObjectHandle()});  // a port with no probe or device
    EXPECT_FALSE(start->Validate(context));
    EXPECT_EQ(start->GetStatus(),
              "start: Invalid handles: 999999, " + std::to_string(portOff->GetObjectHandle()));
    ASSERT_EQ(context.GetMessages().size(), 2u);
    EXPECT_EQ(context.GetMessages()[1].message, start->GetStatus());
    EXPECT_TRUE(start->DoReset());
    EXPECT_TRUE(start->GetInvalidHandles().empty());
    start->SetConfigList({999999, a->GetObjectHandle()});
    EXPECT_FALSE(start->Validate(context));
    EXPECT_FALSE(start->Validate(context));
    EXPECT_EQ(start->GetStatus(), "start: Invalid handles: 999999");
    EXPECT_EQ(start->GetInvalidHandles(), (std::vector<uint32_t>{999999}));
    // Corrected, the list is valid and runs.
    start->SetConfigList({a->GetObjectHandle()});
    EXPECT_TRUE(start->Validate(context));
    ASSERT_TRUE(start->Execute());
    EXPECT_EQ(il->requests.size(), 1u);
    EXPECT_TRUE(Running(a));
}

TEST_F(CommandTest, StartStopAndClearSendOneRequestPerPortAndRecordTheState) {
    CResponderProtocol& protocol = CResponderProtocol::Instance();
    protocol.StartStopProtocol(true);  // no configuration at all: nothing happens
    protocol.ClearResult();
    EXPECT_TRUE(Requests(true).empty());
    auto* a1 = ProbeConfig(portA, "a1");
    auto* a2 = DeviceConfig(portA, "a2");
    auto* inactive = ProbeConfig(portA, "inactive");
    inactive->SetActive(false);
    auto* b = ProbeConfig(portB, "b");
    auto* off = ProbeConfig(portOff, "off");
    auto start = MakeCommand<CFrameResponseStartCommand>("start");
    start->SetConfigList({portA->GetObjectHandle(), b->GetObjectHandle(), off->GetObjectHandle()});
    ASSERT_TRUE(start->Execute());
    EXPECT_EQ(Requests(true), (Names{"Start@0 a1 a2", "Start@1 b"}));
    // Every configuration of the list is recorded, also those no request concerned.
    for (auto* c : std::initializer_list<Config*>{a1, a2, inactive, b, off}) {
        EXPECT_TRUE(Running(c)) << c->GetName();
        EXPECT_TRUE(Offered(c, CFrameResponseStopCommand::CLASS_ID()));
        EXPECT_FALSE(Offered(c, CProtocolStartCommand::CLASS_ID()));
    }
    auto stop = MakeCommand<CFrameResponseStopCommand>("stop");  // the project: online ports
    ASSERT_TRUE(stop->Execute());
    EXPECT_EQ(Requests(true), (Names{"Stop@0 a1 a2", "Stop@1 b"}));
    EXPECT_FALSE(Running(a1));
    EXPECT_TRUE(Offered(a1, CFrameResponseStartCommand::CLASS_ID()));
    EXPECT_TRUE(Running(off));  // on an offline port: not in the project-wide list
    // Only inactive configurations selected: nothing sent, nothing recorded.
    start->SetConfigList({inactive->GetObjectHandle()});
    inactive->Set(Config::PROP_RUNNING, false);
    ASSERT_TRUE(start->Execute());
    EXPECT_TRUE(Requests(true).empty());
    EXPECT_FALSE(Running(inactive));
    // The protocol runs the same commands: on all, on handles, on objects; and clears.
    protocol.StartStopProtocol(true);
    EXPECT_EQ(Requests(true), (Names{"Start@0 a1 a2", "Start@1 b"}));
    protocol.StartStopProtocol(false, {b->GetObjectHandle()});
    EXPECT_EQ(Requests(true), Names{"Stop@1 b"});
    EXPECT_FALSE(Running(b));
    EXPECT_TRUE(Running(a1));
    ScriptableVec some{a2, nullptr};
    EXPECT_TRUE(protocol.StartStopProtocolConfigs(false, some));
    EXPECT_EQ(Requests(true), Names{"Stop@0 a2"});
    protocol.ClearResult();
    EXPECT_EQ(Requests(true), (Names{"ClearResult@0 a1 a2", "ClearResult@1 b"}));
    il->answer = Answer::Failed;
    EXPECT_EQ(Raised<CCommandErrorException>([&] { protocol.ClearResult(); }),
              "Responder encountered an error after sending ClearResult message");
    EXPECT_EQ(std::count(errorLines.begin(), errorLines.end(), "Responder received errors"), 1);
}

TEST_F(CommandTest, AFailedSendFirstTakesTheAnswersOfTheRequestsAlreadySent) {
    auto* a = ProbeConfig(portA, "a");
    auto* b = ProbeConfig(portB, "b");
    CResponderProtocol& protocol = CResponderProtocol::Instance();
    // Faults are logged and fail the run without changing the state.
    il->answer = Answer::Failed;
    auto start = MakeCommand<CFrameResponseStartCommand>("start");
    EXPECT_EQ(Raised<CCommandErrorException>([&] { start->Execute(); }),
              "start encountered an error after sending command message");
    ASSERT_EQ(errorLines.size(), 3u);
    EXPECT_EQ(errorLines[0], "start received errors");
    EXPECT_THAT(errorLines[1], StartsWith("Error 1: msgSeqNum "));
    EXPECT_THAT(errorLines[1], HasSubstr(", msgrString: //10.0.0.1/1/"));
    EXPECT_THAT(errorLines[1], HasSubstr(", faultCode: 3, faultString: refused by the script"));
    EXPECT_FALSE(Running(a));
    il->answer = Answer::Unsent;
    EXPECT_EQ(Raised<CCommandErrorException>([&] { start->Execute(); }),
              "start: Failed to send command message");
    // The first port's request gets through and is refused; the second port's cannot be sent.
    errorLines.clear();
    il->answer = Answer::Failed;
    il->refuseAfter = il->requests.size() + 1;
    EXPECT_EQ(Raised<CCommandErrorException>([&] { start->Execute(); }),
              "start: Failed to send command message");
    // The fault of the request that got through is logged with the failed send.
    std::string log;
    for (const auto& line : errorLines)
        log += line + "\n";
    EXPECT_THAT(log, StartsWith("start received error\nError 1: msgSeqNum "));
    EXPECT_THAT(log, HasSubstr("faultString: refused by the script\n"));
    EXPECT_EQ(errorLines.size(), 2u);
    EXPECT_FALSE(Running(a) || Running(b));
    // The next command answers for its own requests only.
    errorLines.clear();
    il->answer = Answer::Ok;
    il->refuseAfter = SIZE_MAX;
    EXPECT_TRUE(MakeCommand<CFrameResponseStopCommand>("stop")->Execute());
    EXPECT_TRUE(errorLines.empty());
    EXPECT_TRUE(Offered(a, CFrameResponseStartCommand::CLASS_ID()));
    // The same for the protocol's clear.
    il->answer = Answer::Failed;
    il->refuseAfter = il->requests.size() + 1;
    EXPECT_EQ(Raised<CCommandErrorException>([&] { protocol.ClearResult(); }),
              "Responder: Failed to send command message");
    EXPECT_EQ(errorLines, (Names{"Responder received error", errorLines.back()}));
    il->answer = Answer::Ok;
    il->refuseAfter = SIZE_MAX;
    EXPECT_NO_THROW(protocol.ClearResult());
}

TEST_F(CommandTest, TheProtocolRaisesASelectionTheCommandRefuses) {
    auto* a = ProbeConfig(portA, "a");
    CResponderProtocol& protocol = CResponderProtocol::Instance();
    for (bool start : {true, false}) {
        errorLines.clear();
        const std::string text =
            Raised<CCommandErrorException>([&] { protocol.StartStopProtocol(start, {999999}); });
        EXPECT_THAT(text, HasSubstr(": Invalid handles: 999999"));
        EXPECT_EQ(errorLines, (Names{text}));
    }
    ScriptableVec unusable{portOff};  // a port with no probe or device
    EXPECT_THROW(protocol.StartStopProtocolConfigs(true, unusable), CCommandErrorException);
    EXPECT_TRUE(il->requests.empty());
    EXPECT_FALSE(Running(a));
    // An empty selection does nothing, without an error.
    errorLines.clear();
    EXPECT_NO_THROW(protocol.StartStopProtocol(true, {}));
    ScriptableVec none{nullptr};
    EXPECT_TRUE(protocol.StartStopProtocolConfigs(true, none));
    EXPECT_TRUE(il->requests.empty());
    EXPECT_TRUE(errorLines.empty());
}

using ModifierRulesTest = DataModelTest;

// The names of the operations are the message set's, with the same numbers, for the property
// and in scenario files.
TEST_F(ModifierRulesTest, OperationNamesAreTheMessageSetsInPropertiesAndScenarioFiles) {
    const CMetaProperty* opcode = CMetaClassManager::Instance()
                                      .GetClass(Modifier::CLASS_ID())
                                      ->FindProperty(Modifier::PROP_OPCODE);
    ASSERT_NE(opcode, nullptr);
    size_t mapped = 0;
    while (responder_1_bll::em_EnumOperType[mapped].name != nullptr)
        ++mapped;
    ASSERT_EQ(opcode->GetNamedValues().size(), mapped);
    for (const NamedValue& v : opcode->GetNamedValues()) {
        EXPECT_EQ(PropertyScalar(uint64_t(
                      tms_string_to_enum(v.name.c_str(), responder_1_bll::em_EnumOperType))),
                  v.value)
            << v.name;
    }
    auto* modifier = Make<Modifier>(&CProject::Instance());
    modifier->SetFromString(Modifier::PROP_OPCODE, "18");
    EXPECT_EQ(
        Raised<COrxRunTimeError>([&] { modifier->SetFromString(Modifier::PROP_OPCODE, "copy"); }),
        "Property Opcode: \"copy\" is neither an unsigned integer nor one of SET_VALUE, "
        "COPY, ADD");
    EXPECT_EQ(modifier->GetOpcode(), responder_1_bll::ADD);
    auto scenario = [](const std::string& opcode) {
        return R"({"objects": [{"class": "FrameResponseModifier", "name": "m1", "Opcode": )" +
               opcode + R"(, "From": 6}]})";
    };
    for (const auto& [text, expected] :
         {std::pair<std::string, uint16_t>{"\"COPY\"", 17}, {"18", 18}, {"\"16\"", 16}}) {
        orx::scenario::Scenario s = orx::scenario::ScenarioLoader::LoadText(scenario(text), ".");
        auto* m = dynamic_cast<Modifier*>(CHandleRegistry::Instance().Find(s.FindObject("m1")));
        ASSERT_NE(m, nullptr) << text;
        EXPECT_EQ(m->GetOpcode(), expected) << text;
        EXPECT_EQ(m->GetFrom(), 6u);
        CProject::Instance().Reset();
    }
    EXPECT_EQ(Raised<orx::scenario::ScenarioError>(
                  [&] { orx::scenario::ScenarioLoader::LoadText(scenario("\"COPPY\""), "."); }),
              "scenario: objects[0].Opcode: expected a u16 integer or one of SET_VALUE, COPY, ADD, "
              "got \"COPPY\"");
}

// COPY records carry From as their value; ADD and SET_VALUE records their value right-aligned
// under the mask, a longer value kept whole, whatever From holds.
TEST_F(ModifierRulesTest, CopyRecordsCarryFromAndAddRecordsTheirValue) {
    struct Record {
        std::vector<uint8_t> Mask;
        std::vector<uint8_t> Value;
    };
    auto* modifier = Make<Modifier>(&CProject::Instance());
    modifier->Set(Modifier::PROP_FROM, 0x01020306u);
    const struct {
        uint16_t opcode;
        const char *mask, *value, *record;
    } cases[] = {
        {responder_1_bll::COPY, "0FFF", "", "0fff 01020306"},
        {responder_1_bll::ADD, "FFFFFFFF", "01", "ffffffff 00000001"},
        {responder_1_bll::SET_VALUE, "FFFF", "05", "ffff 0005"},
        {responder_1_bll::SET_VALUE, "FF", "0102", "ff 0102"},
        {responder_1_bll::SET_VALUE, "", "AB", " ab"},
    };
    for (const auto& c : cases) {
        modifier->Set(Modifier::PROP_OPCODE, c.opcode);
        modifier->Set(Modifier::PROP_MASK, std::string(c.mask));
        modifier->Set(Modifier::PROP_VALUE, std::string(c.value));
        Record r;
        modifier->DataToIdl(r);
        EXPECT_EQ(orx::text::HexEncode(r.Mask) + " " + orx::text::HexEncode(r.Value), c.record)
            << c.opcode << " " << c.mask << " " << c.value;
    }
}

TEST_F(ModifierRulesTest, EachOperationHasItsRules) {
    auto* config = ProbeConfig(portA, "cfg");
    config->SetFrameConfig(kTwelveBytes);
    auto* profile = AddProfile(config, portA);
    profile->Set(CFrameResponseProfile::PROP_USE_RX_FRAME, true);
    auto* modifier = Make<Modifier>(profile);
    // The messages after this text, joined by "; ".
    const std::string failed = "Auto Frame Response validation failed for probe-cfg: ";
    const std::string extends =
        "Modifier definition extends 1 byte(s) beyond the end of the filter definition.";
    const struct {
        uint16_t opcode;
        uint32_t offset;
        const char *mask, *value;
        uint32_t from;
        std::string messages;
    } cases[] = {
        // SET_VALUE: the extent and the value's length, as they always were.
        {16, 10, "FFFFFF", "0102030405", 0, extends + "; Modifier Value is too long by 2 byte(s)"},
        {16, 9, "FFFFFF", "F0", 0, ""},
        // An unknown operation is named, and nothing else is checked.
        {19, 100, "FF", "0102", 0,
         "Modifier operation 19 is unknown (the operations are SET_VALUE = 16, COPY = 17, ADD = "
         "18)"},
        // COPY: the target's extent and the source's, against the filter frame; no Value.
        {17, 0, "FFFFFF", "", 9, ""},
        {17, 10, "FFFFFF", "", 11,
         extends +
             "; Modifier copy source extends 2 byte(s) beyond the end of the filter definition."},
        {17, 0, "FF", "01", 0,
         "Modifier COPY takes no Value (it copies from the received frame at From)"},
        // ADD: the extent, the value's length, and a value that fits the bits under the mask.
        {18, 10, "FFFFFF", "01", 0, extends},
        {18, 0, "FF", "0102", 0, "Modifier Value is too long by 1 byte(s)"},
        {18, 0, "F0", "10", 0, "Modifier ADD Value does not fit the 4 bit(s) under its Mask"},
        {18, 0, "00FF", "0100", 0, "Modifier ADD Value does not fit the 8 bit(s) under its Mask"},
        {18, 0, "F0", "0F", 0, ""},
        {18, 8, "FFFFFFFF", "FF", 0, ""},
    };
    for (const auto& c : cases) {
        modifier->Set(Modifier::PROP_OPCODE, c.opcode);
        modifier->Set(Modifier::PROP_OFFSET, c.offset);
        modifier->Set(Modifier::PROP_MASK, std::string(c.mask));
        modifier->Set(Modifier::PROP_VALUE, std::string(c.value));
        modifier->Set(Modifier::PROP_FROM, c.from);
        std::string texts;
        for (const auto& m : Validate({config})) {
            const bool prefixed = m.rfind(failed, 0) == 0;
            texts += (texts.empty() ? "" : "; ") + m.substr(prefixed ? failed.size() : 0);
        }
        EXPECT_EQ(texts, c.messages) << "opcode " << c.opcode << " at " << c.offset << " mask "
                                     << c.mask << " value " << c.value << " from " << c.from;
    }
}

}  // namespace
