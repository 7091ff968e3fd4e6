#pragma once

// The object tree the plug-in's tests work on: a test module whose IL is a scripted one (or one
// the test gives), a port group at //10.0.0.1/1 with portA (index 0) and portB (1) online and
// portOff (2) offline, and configurations made under probes and devices of those ports.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <orx/core/Apply.h>
#include <orx/core/Capabilities.h>
#include <orx/core/HostClasses.h>
#include <orx/framework/Command.h>
#include <orx/framework/Logger.h>
#include <orx/framework/ScriptableCreator.h>
#include "BaseFrameResponseConfig.h"
#include "DeviceFrameResponseConfig.h"
#include "FrameResponseModifier.h"
#include "FrameResponseProfile.h"
#include "ProbeFrameResponseConfig.h"
#include "ScriptedIl.h"
#include "init.h"

namespace plugintest {

using namespace orx::framework;
using namespace orx::core;
using namespace orx::responder;
using Config = CBaseFrameResponseConfig;
using Profile = CFrameResponseProfile;
using Modifier = CFrameResponseModifier;
using Names = std::vector<std::string>;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// An object of class T under `parent`, named `name` when one is given.
template <class T>
T* Make(CScriptable* parent, const std::string& name = "") {
    auto* object = dynamic_cast<T*>(CScriptableCreator::Create(T::CLASS_ID(), parent));
    EXPECT_NE(object, nullptr);
    if (object && !name.empty())
        object->SetName(name);
    return object;
}

// The text of the exception of type E the call raises.
template <class E>
std::string Raised(const std::function<void()>& call) {
    try {
        call();
    } catch (const E& e) {
        return e.what();
    }
    return "nothing raised";
}

class PluginModel : public ::testing::Test {
  protected:
    void SetUp() override {
        BLLLoggerFactory::GetInstance()->SetConsoleEnabled(false);
        ResponderResourceRegisterer registerer;
        module = Make<CPhysicalTestModule>(&COrxSystem::Instance(), "mod1");
        module->Set(PROP_TEST_MODULE_MODEL, std::string("SW"));
        module->SetIlTransport(Transport());
        SetCapability(true);
        group = Make<CPhysicalPortGroup>(module);
        group->Set(PROP_PORT_GROUP_LOCATION, std::string("//10.0.0.1/1"));
        portA = MakePort("portA", group, 0, true);
        portB = MakePort("portB", group, 1, true);
        portOff = MakePort("portOff", group, 2, false);
    }
    void TearDown() override {
        COrxSystem::Instance().SetInSimulationMode(false);
        CRpcManager::Instance().SetDefaultTimeout(std::chrono::seconds(30));
        CProject::Instance().Reset();
    }
    virtual std::shared_ptr<IlTransport> Transport() { return il; }

    // A port of the project that sits on the port group as its port `index`.
    static CPort* MakePort(const std::string& name, CPhysicalPortGroup* g, uint16_t index,
                           bool online) {
        auto* port = Make<CPort>(&CProject::Instance(), name);
        auto* physical = Make<CPhysicalPort>(g);
        physical->Set(PROP_PHYSICAL_PORT_INDEX, index);
        physical->AddObject(*port, RelationType(PHYSICAL_PORT_TO_PORT));
        port->Set(PROP_PORT_ONLINE, online);
        return port;
    }
    void SetCapability(bool supported) {
        std::string key;
        RcmKeyMgr::GetLookupKey(module->GetObjectHandle(), "TestModule", key);
        RcmDBMgr::Instance().SetDBValue(key, "TestModule/supportsFrameResponder",
                                        Capability(supported));
    }
    // A configuration with filter "arp" under a new probe "probe-NAME" of the port (or `probe`).
    CProbeFrameResponseConfig* ProbeConfig(CPort* port, const std::string& name,
                                           CScriptable* probe = nullptr) {
        if (!probe)
            probe = Make<CProbe>(port, "probe-" + name);
        auto* config = Make<CProbeFrameResponseConfig>(probe, name);
        config->Set(Config::PROP_FILTER, std::string("arp"));
        names[config->GetObjectHandle()] = name;
        return config;
    }
    // A configuration under a new device "dev-NAME" related to the port.
    CDeviceFrameResponseConfig* DeviceConfig(CPort* port, const std::string& name) {
        auto* device = Make<CEmulatedDevice>(&CProject::Instance(), "dev-" + name);
        if (port)
            device->SetObject(port, RelationType(DEVICE_TO_PORT));
        auto* config = Make<CDeviceFrameResponseConfig>(device, name);
        config->Set(Config::PROP_FILTER, std::string("arp"));
        names[config->GetObjectHandle()] = name;
        return config;
    }
    // A profile "NAME-reply" of the configuration sending on `txPort` (none: any port).
    static Profile* AddProfile(Config* config, const CPort* txPort) {
        auto* profile = Make<Profile>(config, config->GetName() + "-reply");
        profile->Set(Profile::PROP_TX_PORT, txPort ? txPort->GetObjectHandle() : 0u);
        return profile;
    }
    static Modifier* AddModifier(Profile* profile, unsigned offset, const std::string& mask,
                                 const std::string& value, const std::string& name = "") {
        auto* modifier = Make<Modifier>(profile, name);
        modifier->Set(Modifier::PROP_OFFSET, offset);
        modifier->Set(Modifier::PROP_MASK, mask);
        modifier->Set(Modifier::PROP_VALUE, value);
        return modifier;
    }
    static std::set<uint32_t> Handles(std::initializer_list<CScriptable*> objects) {
        std::set<uint32_t> handles;
        for (auto* o : objects)
            handles.insert(o->GetObjectHandle());
        return handles;
    }
    template <class Messages>
    static std::vector<std::string> Texts(const Messages& messages) {
        std::vector<std::string> texts;
        for (const auto& m : messages)
            texts.push_back(m.message);
        return texts;
    }
    static bool Offered(const CScriptable* object, ClassId command) {
        bool enabled = false;
        CCommandStatusManager::Instance().GetCommandStatus(object->GetObjectHandle(), command,
                                                           enabled);
        return enabled;
    }
    static bool Running(const Config* c) { return c->GetT<bool>(Config::PROP_RUNNING); }
    // The requests the IL took since the last call, as "Name@port" and the names of the
    // configurations they carry; sorted when the ports go in no order.
    std::vector<std::string> Requests(bool sorted = false) {
        std::vector<std::string> sent;
        for (const auto& r : il->requests) {
            std::set<std::string> carried;
            for (uint32_t h : r.handles)
                carried.insert(names.at(h));
            for (const auto& c : r.configs)
                carried.insert(names.at(c.configHandle));
            const bool ours = r.name.rfind("responder_1.", 0) == 0;  // the prefix left out
            sent.push_back(r.name.substr(ours ? 12 : 0) + "@" + std::to_string(r.destination));
            for (const auto& name : carried)
                sent.back() += " " + name;
        }
        il->requests.clear();
        if (sorted)
            std::sort(sent.begin(), sent.end());
        return sent;
    }

    std::shared_ptr<ScriptedIl> il = std::make_shared<ScriptedIl>();
    CPhysicalTestModule* module = nullptr;
    CPhysicalPortGroup* group = nullptr;
    CPort* portA = nullptr;
    CPort* portB = nullptr;
    CPort* portOff = nullptr;
    std::map<uint32_t, std::string> names;  // of the configurations made here
};

}  // namespace plugintest
