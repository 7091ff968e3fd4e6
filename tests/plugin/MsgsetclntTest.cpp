// Validation and apply of the project through the per-port message-set clients, against a
// scripted IL that records every request and answers as each test tells it to.
#include <gtest/gtest.h>

#include <orx/framework/HandleRegistry.h>
#include "Churn.h"
#include "FrameResponseCommand.h"
#include "PluginTestModel.h"
#include "ResponderMsgSetClnt.h"

using namespace plugintest;

namespace {

using Client = CResponderMsgSetClnt;
using HandleSet = std::set<uint32_t>;

class ApplyTest : public PluginModel {
  protected:
    // A configuration (filter "arp") with one profile answering on the port (none: any port)
    // after 25 units.
    Config* Sendable(CPort* port, const std::string& name, CScriptable* probe = nullptr) {
        Config* config = ProbeConfig(port, name, probe);
        AddProfile(config, port)->Set(Profile::PROP_DELAY, 25u);
        return config;
    }
    static Profile* FirstProfile(Config* config) {
        std::vector<Profile*> profiles;
        config->GetActiveProfiles(profiles);
        return profiles.at(0);
    }
    // What went wrong in an apply; empty when it succeeded.
    std::string Apply() {
        il->requests.clear();
        ApplyResult r = ProjectApply::Apply();
        return r.ok ? "" : r.error.empty() ? "validation failed" : r.error;
    }
    // No client keeps configurations, runs or sits in an apply once an apply is over.
    static void ExpectClientsEmpty() {
        for (const auto& [handle, client] : Client::PortClients())
            EXPECT_FALSE(client->HoldsConfigs() || client->IsRunning() || client->InApply())
                << "port " << handle;
    }
    // The configurations the host counts as applied on the port: live, not deleted, active
    // under an active parent, and unchanged since the last apply.
    static HandleSet AppliedOn(const CPort* port) {
        HandleSet handles;
        for (CScriptable* o : CHandleRegistry::Instance().GetAll()) {
            auto* c = dynamic_cast<Config*>(o);
            if (c && !c->IsDeleted() && c->GetActive() && !c->IsObjectDirty(true) &&
                c->GetParent() && c->GetParent()->GetActive() && c->GetPort() == port) {
                handles.insert(c->GetObjectHandle());
            }
        }
        return handles;
    }
    // After a successful apply, what each online port's IL holds is what the host says is
    // applied there.
    void ExpectIlHoldsWhatIsApplied() {
        for (CPort* port : {portA, portB}) {
            if (port->GetOnline()) {
                EXPECT_EQ(Held(port), AppliedOn(port)) << port->GetName();
            }
        }
    }
    HandleSet Held(const CPort* port) { return il->held[port->GetPortIndex()]; }
};

TEST_F(ApplyTest, ActiveConfigurationsAreConfiguredInOneRequestPerPort) {
    auto* a1 = Sendable(portA, "a1");
    Sendable(portA, "a2");
    Sendable(portB, "b1");
    auto* noProfiles = Sendable(portB, "b2");
    Profile* profile = FirstProfile(noProfiles);
    profile->SetActive(false);
    ApplyResult result = ProjectApply::Apply();
    // The inactive profile leaves b2 with none: validation stops the apply.
    ASSERT_FALSE(result.ok);
    EXPECT_EQ(Texts(result.messages),
              Names{"Auto Frame Response validation failed for probe-b2: No response profiles "
                    "configured"});
    EXPECT_TRUE(il->requests.empty());
    profile->SetActive(true);
    ASSERT_EQ(Apply(), "");
    const auto record = il->requests.at(0).configs.at(0);
    ASSERT_EQ(Requests(), (Names{"ConfigResponder@0 a1 a2", "ConfigResponder@1 b1 b2"}));
    ASSERT_EQ(record.responseArray.size(), 1u);
    EXPECT_EQ(record.responseArray[0].payload.size(), 14u);  // the default Ethernet II frame
    EXPECT_EQ(
        record,
        (responder_1_bll::respConfig_s{
            a1->GetObjectHandle(), "arp", 0, {{record.responseArray[0].payload, 0, 25, {}}}}));
    EXPECT_EQ(Client::SetUpConfigs().size(), 4u);
    EXPECT_FALSE(a1->IsObjectDirty(true));
    ExpectClientsEmpty();
    // Nothing changed: nothing is sent; starting a responder changes no configuration.
    std::vector<uint32_t> started{a1->GetObjectHandle()};
    CFrameResponseCommand::SetStartStop(started, false, false);
    ASSERT_EQ(Apply(), "");
    EXPECT_TRUE(il->requests.empty());
    // A patching profile sends its modifiers and no payload.
    profile->Set(Profile::PROP_USE_RX_FRAME, true);
    AddModifier(profile, 6, "FFFF", "05");
    ASSERT_EQ(Apply(), "");
    EXPECT_EQ(il->requests.at(0).configs.at(0).responseArray,
              (std::vector<responder_1_bll::respProfile_s>{
                  {{}, 1, 25, {{16, 6, {0xFF, 0xFF}, {0x00, 0x05}}}}}));
    // A card without the capability stops validation, once per port, before the rest is
    // judged; in simulation mode a module without a model is not asked.
    a1->Set(Config::PROP_FILTER, std::string());
    SetCapability(false);
    const std::string unsupported =
        "Auto Frame Response validation failed for //10.0.0.1/1: Frame Response is not supported "
        "for this card";
    EXPECT_EQ(Texts(ProjectApply::Validate().messages), (Names{unsupported, unsupported}));
    COrxSystem::Instance().SetInSimulationMode(true);
    module->Set(PROP_TEST_MODULE_MODEL, std::string());
    EXPECT_EQ(Texts(ProjectApply::Validate().messages),
              Names{"Auto Frame Response validation failed for probe-a1: Invalid filter Filter is "
                    "empty"});
}

TEST_F(ApplyTest, RemovalsGoFirstAndAllPortsMoveInStep) {
    auto* keepA = Sendable(portA, "keepA");
    auto* goneA = Sendable(portA, "goneA");
    auto* keepB = Sendable(portB, "keepB");
    auto* offB = Sendable(portB, "offB");
    auto* underInactive = Sendable(portB, "inactiveProbe");
    ASSERT_EQ(Apply(), "");
    goneA->GetParent()->MarkDelete();  // the probe goes, and its configuration with it
    offB->SetActive(false);
    underInactive->GetParent()->SetActive(false);
    keepA->Set(Config::PROP_FILTER, std::string("udp"));
    keepB->Set(Config::PROP_FILTER, std::string("tcp"));
    Handle goneHandle = goneA->GetObjectHandle();
    ASSERT_EQ(Apply(), "");
    // One pass sends both removals, the next both configurations.
    EXPECT_EQ(Requests(), (Names{"RemoveResponder@0 goneA", "RemoveResponder@1 inactiveProbe offB",
                                 "ConfigResponder@0 keepA", "ConfigResponder@1 keepB"}));
    EXPECT_EQ(CHandleRegistry::Instance().Find(goneHandle), nullptr);  // destroyed once applied
    EXPECT_EQ(Client::RemovedConfigs().size(), 3u);
    ExpectClientsEmpty();
}

TEST_F(ApplyTest, FailuresOfTheRoadFailTheApplyWithTheirTexts) {
    Sendable(portA, "a");
    auto* b = Sendable(portB, "b");
    const struct {
        Answer answer;
        std::string error;
    } cases[] = {
        {Answer::Unsent,
         "Frame Response Apply: Failed to send message responder_1.ConfigResponder"},
        {Answer::Failed,
         "CResponderMsgSetClnt::RpcResponseHandler: Response failed for Config State"},
        // A response of another type: the apply must not wait for ever on it.
        {Answer::WrongType,
         "CResponderMsgSetClnt::RpcResponseHandler: Response failed for Config State"},
        {Answer::Never, "Responder apply handler: RPC fault on Wait"},
    };
    CRpcManager::Instance().SetDefaultTimeout(std::chrono::milliseconds(50));
    for (const auto& c : cases) {
        il->answer = c.answer;
        EXPECT_EQ(Apply(), c.error);
        ExpectClientsEmpty();
    }
    EXPECT_TRUE(b->IsObjectDirty(false));
    // A refused configuration fails the apply, and the others are applied.
    il->answer = Answer::Ok;
    auto* bad = Sendable(portA, "bad");
    il->refuse[bad->GetObjectHandle()] = "syntax error in filter expression";
    EXPECT_EQ(Apply(), "Port portA Frame response on probe-bad: syntax error in filter expression");
    EXPECT_FALSE(b->IsObjectDirty(false));
    EXPECT_TRUE(bad->IsObjectDirty(false));
    ExpectClientsEmpty();
    // Two refusals, one of a handle the host does not know, make one text.
    il->refuse[0] = "unknown";
    bad->Set(Config::PROP_FILTER, std::string("ip"));
    EXPECT_EQ(Apply(),
              "Port portA Frame response on probe-bad: syntax error in filter expression, Port "
              "portA Frame response on Unknown: unknown");
}

TEST_F(ApplyTest, OfflinePortsAreLeftAloneOutsideSimulationModeUntilTheyAreBack) {
    auto* config = Sendable(portA, "a");
    portA->Set(PROP_PORT_ONLINE, false);
    ASSERT_EQ(Apply(), "");
    EXPECT_TRUE(il->requests.empty());
    // Back online, the configuration that apply left out is sent.
    portA->Set(PROP_PORT_ONLINE, true);
    ASSERT_EQ(Apply(), "");
    EXPECT_EQ(Requests(), Names{"ConfigResponder@0 a"});
    EXPECT_EQ(Held(portA), Handles({config}));
    ExpectIlHoldsWhatIsApplied();
    // Deleted while its port is offline: the host destroys it, the IL keeps it until the port
    // is back, and the next apply then removes it.
    const Handle handle = config->GetObjectHandle();
    portA->Set(PROP_PORT_ONLINE, false);
    config->GetParent()->MarkDelete();
    ASSERT_EQ(Apply(), "");
    EXPECT_TRUE(il->requests.empty());
    EXPECT_EQ(CHandleRegistry::Instance().Find(handle), nullptr);
    portA->Set(PROP_PORT_ONLINE, true);
    ASSERT_EQ(Apply(), "");
    EXPECT_EQ(Requests(), Names{"RemoveResponder@0 a"});
    EXPECT_TRUE(Held(portA).empty());
    ExpectClientsEmpty();
    // In simulation mode an offline port is configured all the same.
    Sendable(portA, "simulated");
    portA->Set(PROP_PORT_ONLINE, false);
    COrxSystem::Instance().SetInSimulationMode(true);
    ASSERT_EQ(Apply(), "");
    EXPECT_EQ(Requests(), Names{"ConfigResponder@0 simulated"});
}

TEST_F(ApplyTest, AMoveWhoseRemovalFailsOrCannotBeSentIsTriedAgain) {
    auto* config = Sendable(portA, "mover");
    ASSERT_EQ(Apply(), "");
    const HandleSet moved = Handles({config});
    // The state of a move: what each port's IL holds, the moved set, and the port it left.
    auto expectMove = [&](const HandleSet& onA, const HandleSet& onB, const HandleSet& movedSet,
                          Handle previous) {
        EXPECT_EQ(Held(portA), onA);
        EXPECT_EQ(Held(portB), onB);
        EXPECT_EQ(Config::s_movedSet, movedSet);
        EXPECT_EQ(config->GetPreviousPortHandle(), previous);
    };
    il->failRemovalOn = {0};
    config->GetParent()->SetParent(portB);
    EXPECT_EQ(Apply(),
              "CResponderMsgSetClnt::RpcResponseHandler: Response failed for Delete State");
    expectMove(moved, moved, moved, portA->GetObjectHandle());
    ExpectClientsEmpty();
    il->failRemovalOn.clear();
    ASSERT_EQ(Apply(), "");
    EXPECT_EQ(Requests(), Names{"RemoveResponder@0 mover"});
    expectMove({}, moved, {}, 0);
    ExpectIlHoldsWhatIsApplied();
    // Moved back while the port it leaves is offline: removed from it once it is online.
    portB->Set(PROP_PORT_ONLINE, false);
    config->GetParent()->SetParent(portA);
    ASSERT_EQ(Apply(), "");
    expectMove(moved, moved, moved, portB->GetObjectHandle());
    portB->Set(PROP_PORT_ONLINE, true);
    ASSERT_EQ(Apply(), "");
    EXPECT_EQ(Requests(), Names{"RemoveResponder@1 mover"});
    expectMove(moved, {}, {}, 0);
    ExpectIlHoldsWhatIsApplied();
}

TEST_F(ApplyTest, WhatReachedTheIlBeforeAnotherPortFailedIsRecordedAndLaterRemoved) {
    Sendable(portA, "a0");
    Sendable(portB, "b0");
    ASSERT_EQ(Apply(), "");
    // The clients go in pointer order: the later one fails while the earlier one's request of
    // the same pass is on its way.
    const bool aFirst = std::less<Client*>()(Client::PortClients().at(portA->GetObjectHandle()),
                                             Client::PortClients().at(portB->GetObjectHandle()));
    CPort* early = aFirst ? portA : portB;
    auto* good = Sendable(early, "good");
    auto* bad = Sendable(aFirst ? portB : portA, "bad");
    FirstProfile(bad)->Set(Profile::PROP_USE_RX_FRAME, true);
    AddModifier(FirstProfile(bad), 0, "zz", "");
    // Straight to the hook, past the validation that would report the mask.
    ApplyContext context;
    EXPECT_THROW(Client::OnApplyProject(context), COrxRunTimeError);
    EXPECT_TRUE(context.WasProcessed(good->GetObjectHandle()));
    EXPECT_FALSE(context.WasProcessed(bad->GetObjectHandle()));
    EXPECT_TRUE(Held(early).count(good->GetObjectHandle()));
    ExpectClientsEmpty();
    // The host never recorded it (its apply did not run): deleted, it is removed all the same.
    good->GetParent()->MarkDelete();
    bad->GetParent()->MarkDelete();
    ASSERT_EQ(Apply(), "");
    EXPECT_EQ(Requests(),
              Names{"RemoveResponder@" + std::to_string(early->GetPortIndex()) + " good"});
    ExpectIlHoldsWhatIsApplied();
}

TEST_F(ApplyTest, AConfigurationSentWithoutAnAnswerIsRemovedOnceDeletedARefusedOneIsNot) {
    auto* unanswered = Sendable(portA, "unanswered");
    il->answer = Answer::Never;
    CRpcManager::Instance().SetDefaultTimeout(std::chrono::milliseconds(50));
    ASSERT_EQ(Apply(), "Responder apply handler: RPC fault on Wait");
    il->held[0].insert(unanswered->GetObjectHandle());  // the IL took it; its answer was lost
    il->answer = Answer::Ok;
    auto* refused = Sendable(portB, "refused");
    il->refuse[refused->GetObjectHandle()] = "syntax error";
    ASSERT_NE(Apply(), "");
    EXPECT_EQ(Held(portA), Handles({unanswered}));
    il->refuse.clear();
    // Neither was recorded by the host: both are deleted before they were ever applied.
    unanswered->MarkDelete();
    refused->MarkDelete();
    ASSERT_EQ(Apply(), "");
    EXPECT_EQ(Requests(), Names{"RemoveResponder@0 unanswered"});
    EXPECT_TRUE(Held(portA).empty());
}

TEST_F(ApplyTest, AConfigurationPlacedUnderAnotherPortsProbeLeavesItsOldPort) {
    auto* config = Sendable(portA, "c");
    auto* probeB = Make<CProbe>(portB, "probeB");
    ASSERT_EQ(Apply(), "");
    config->SetParent(probeB);
    ASSERT_EQ(Apply(), "");
    // Both go out in one pass, the ports in no fixed order.
    EXPECT_EQ(Requests(true), (Names{"ConfigResponder@1 c", "RemoveResponder@0 c"}));
    EXPECT_TRUE(Held(portA).empty());
    EXPECT_EQ(Held(portB), Handles({config}));
    EXPECT_TRUE(Config::s_movedSet.empty());
    EXPECT_EQ(config->GetPreviousPortHandle(), 0u);
    ExpectIlHoldsWhatIsApplied();
}

TEST_F(ApplyTest, NothingIsKeptAboutDestroyedPortsAndConfigurations) {
    auto* config = Sendable(portB, "b");
    ASSERT_EQ(Apply(), "");
    std::vector<uint32_t> handles{config->GetObjectHandle()};
    CFrameResponseCommand::SetStartStop(handles, false, false);
    const Handle portHandle = portB->GetObjectHandle();
    ASSERT_TRUE(Client::PortClients().count(portHandle));
    bool enabled = false;
    auto hasStatus = [&] {
        return CCommandStatusManager::Instance().GetCommandStatus(
            handles[0], CFrameResponseCommand::STOP_COMMAND_CLASS_ID, enabled);
    };
    ASSERT_TRUE(hasStatus());
    portB->MarkDelete();
    ASSERT_EQ(Apply(), "");
    EXPECT_EQ(CHandleRegistry::Instance().Find(handles[0]), nullptr);
    EXPECT_FALSE(hasStatus());
    EXPECT_TRUE(Client::RemovedConfigs().count(handles[0]));
    Sendable(portA, "a");
    ASSERT_EQ(Apply(), "");
    EXPECT_FALSE(Client::PortClients().count(portHandle));
    for (const auto& [handle, client] : Client::PortClients())
        EXPECT_NE(dynamic_cast<CPort*>(CHandleRegistry::Instance().Find(handle)), nullptr);
}

TEST_F(ApplyTest, AThousandCyclesLeaveOnlyLiveObjectsInTheBookkeeping) {
    testsupport::Churn churn(1600);
    std::vector<CPort*> ports{portA, portB};
    uint16_t nextIndex = 3;
    auto live = [] {
        std::vector<CScriptable*> out;
        for (CScriptable* o : CHandleRegistry::Instance().GetAll()) {
            auto* c = dynamic_cast<Config*>(o);
            if (c && !c->IsDeleted())
                out.push_back(c);
        }
        return out;
    };
    // Two probes on every port; probes move between ports, and go with their port.
    std::vector<CScriptable*> probes;
    auto addProbes = [&](CPort* port) {
        probes.push_back(Make<CProbe>(port));
        probes.push_back(Make<CProbe>(port));
    };
    addProbes(portA);
    addProbes(portB);
    for (int cycle = 0; cycle < 1000; ++cycle) {
        churn.Step(
            live(), ports, probes,
            [&](CScriptable* probe) { Sendable(nullptr, "c" + std::to_string(cycle), probe); },
            [&] {
                // A port goes (while its IL is reachable) and a new one comes.
                const size_t i = churn.Pick(ports.size());
                if (ports[i]->GetOnline() && ports.size() > 1) {
                    ports[i]->MarkDelete();
                    ports.erase(ports.begin() + static_cast<long>(i));
                }
                ports.push_back(
                    MakePort("port" + std::to_string(nextIndex), group, nextIndex, true));
                addProbes(ports.back());
                ++nextIndex;
            });
        // The probes of a port that goes are destroyed by the apply.
        std::erase_if(probes, [](CScriptable* p) { return p->IsDeleted(); });
        ASSERT_EQ(Apply(), "") << "cycle " << cycle;
        for (CPort* port : ports) {
            if (port->GetOnline()) {
                ASSERT_EQ(Held(port), AppliedOn(port))
                    << "cycle " << cycle << " " << port->GetName();
            }
        }
    }
    for (CPort* port : ports)
        port->Set(PROP_PORT_ONLINE, true);
    ASSERT_EQ(Apply(), "");
    ASSERT_EQ(Apply(), "");  // nothing changed: what the last one destroyed goes
    const size_t alive = live().size();
    auto isConfig = [](uint32_t h) {
        return dynamic_cast<Config*>(CHandleRegistry::Instance().Find(h)) != nullptr;
    };
    EXPECT_EQ(Config::s_onlineSet.size(), alive);
    EXPECT_TRUE(Config::s_offlineSet.empty());
    EXPECT_TRUE(Config::s_movedSet.empty());
    for (uint32_t h : Config::s_onlineSet)
        EXPECT_TRUE(isConfig(h)) << h;
    for (uint32_t h : Client::RemovedConfigs())
        EXPECT_TRUE(isConfig(h)) << h;
    for (const auto& [handle, client] : Client::PortClients())
        EXPECT_NE(dynamic_cast<CPort*>(CHandleRegistry::Instance().Find(handle)), nullptr);
    for (CPort* port : ports) {
        auto it = Client::PortClients().find(port->GetObjectHandle());
        if (it == Client::PortClients().end())
            continue;  // never carried a configuration
        EXPECT_EQ(it->second->InstalledHandles(), Held(port)) << port->GetName();
        EXPECT_EQ(Held(port), AppliedOn(port)) << port->GetName();
    }
    ExpectClientsEmpty();
    EXPECT_LE(CCommandStatusManager::Instance().Size(), 4 * alive);
}

}  // namespace
