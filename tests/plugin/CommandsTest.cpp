// Start, stop and clear: the commands' handle expansion and validation, one request per port,
// the running state and command availability they leave, and the protocol that runs them.
#include <gtest/gtest.h>

#include <algorithm>

#include <orx/core/Protocol.h>
#include "FrameResponseStartCommand.h"
#include "FrameResponseStopCommand.h"
#include "LogLines.h"
#include "PluginTestModel.h"
#include "ResponderProtocol.h"

using namespace plugintest;

namespace {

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

}  // namespace
