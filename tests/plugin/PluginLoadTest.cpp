// Loads the built plug-in the way the host does and checks what its load and registration
// leave behind in the host.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <orx/core/Protocol.h>
#include <orx/core/Results.h>
#include <orx/framework/MetaClass.h>
#include <orx/framework/PluginLoader.h>
#include <orx/framework/Resources.h>
#include "LogLines.h"

using namespace orx::framework;
using namespace orx::core;
using plugintest::LogLines;

namespace {

constexpr const char* kVersion = "Norvale_Quillbench_Version_String_Place_Holder_4.81.2726.0000";

// The plug-in is loaded once per process, as in the host: one test walks its load, its
// registration and what it hands the host.
TEST(PluginLoadTest, LoadsRegistersAndHandsTheHostItsProtocolResultHandlerAndProvider) {
    std::string error;
    LogLines capture("traffic.responder", LOG_INFO);
    ASSERT_TRUE(PluginLoader::Instance().Load(ORX_PLUGIN_PATH, &error)) << error;
    void* handle = dlopen(ORX_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    for (const char* entry : {"PluginRegister", "PluginUnregister", "PluginVersion"})
        EXPECT_NE(dlsym(handle, entry), nullptr) << entry;
    EXPECT_EQ(dlsym(handle, "_ZN3orx9responder20InitAttributeBuilderEv"), nullptr);
    auto& classes = CMetaClassManager::Instance();
    EXPECT_TRUE(classes.IsActivated(0x96000000));
    ASSERT_NE(classes.GetClass(0x96002000), nullptr);
    EXPECT_TRUE(classes.GetClass(0x96002000)->IsTypeOf(0x01200000));  // has a frame description
    // A modifier sets the value unless told otherwise.
    EXPECT_EQ(classes.GetClass("FrameResponseModifier")->FindProperty(0x96005002)->GetDefaultText(),
              "16");
    // Registration logs at info only, and the version is one text.
    EXPECT_EQ(capture.lines, std::vector<std::string>{"Registering Frame Responder"});
    auto reg = reinterpret_cast<int (*)()>(dlsym(handle, "PluginRegister"));
    auto unreg = reinterpret_cast<int (*)()>(dlsym(handle, "PluginUnregister"));
    auto version = reinterpret_cast<const char* (*)()>(dlsym(handle, "PluginVersion"));
    ASSERT_TRUE(reg && unreg && version);
    capture.lines.clear();
    BLLLoggerFactory::GetInstance()->SetLevel("traffic.responder", LOG_OFF);
    EXPECT_EQ(reg(), 0);
    EXPECT_TRUE(capture.lines.empty());
    BLLLoggerFactory::GetInstance()->SetLevel("traffic.responder", LOG_INFO);
    // Registering again keeps one protocol.
    int responders = 0;
    for (CProtocol* p : CProtocolModule::Instance().GetProtocols())
        responders += p->GetName() == "Responder";
    EXPECT_EQ(responders, 1);
    const char* first = version();
    EXPECT_EQ(first, version());
    EXPECT_STREQ(first, kVersion);
    ASSERT_EQ(PluginLoader::Instance().GetPlugins().size(), 1u);
    EXPECT_EQ(PluginLoader::Instance().GetPlugins()[0].version, kVersion);
    EXPECT_EQ(unreg(), 0);
    EXPECT_NE(CProtocolModule::Instance().FindProtocol("Responder"), nullptr);
    // What the host is handed: the protocol, the result handler and the provider.
    CProtocol* protocol = CProtocolModule::Instance().FindProtocol("Responder");
    ASSERT_NE(protocol, nullptr);
    EXPECT_EQ(protocol->GetCategory(), "Traffic");
    EXPECT_EQ(protocol->GetManagedProtocolConfigType(),
              (std::vector<uint32_t>{0x96002000, 0x96003000}));
    EXPECT_EQ(CProtocolModule::Instance().FindProtocolFor(0x96003000), protocol);
    std::vector<std::string> handlers;
    for (const auto& h : CResultModule::Instance().GetHandlers()) {
        if (h->GetResultTypes().count(ResultType(0x96002000, 0x96004000)) &&
            h->GetResultTypes().count(ResultType(0x96003000, 0x96004000)))
            handlers.push_back(h->GetName());
    }
    EXPECT_EQ(handlers, std::vector<std::string>{"Frame Response Result Handler"});
    EXPECT_FALSE(CCoreIlResultsNotificationManager::Instance()
                     .FindParser("responder_1.DoSQLNotifyFaster")
                     .empty());
    // The provider is registered only when the host asks for it.
    auto& registry = CResultProviderRegistry::Instance();
    EXPECT_FALSE(registry.GetRegistrations().empty());
    EXPECT_EQ(registry.GetProviders().count("FrameResponseResultProvider"), 0u);
    capture.lines.clear();
    registry.RunRegistrations();
    ASSERT_EQ(registry.GetProviders().count("FrameResponseResultProvider"), 1u);
    const auto& provider = registry.GetProviders().at("FrameResponseResultProvider");
    EXPECT_EQ(provider.descriptionFile + " " + provider.handler->GetMsgSetName(),
              "FrameResponseResultProvider.xml responder_1");
    ASSERT_EQ(registry.GetSourceHandlers().size(), 1u);
    EXPECT_EQ(registry.GetSourceHandlers()[0].sourceClass + " " +
                  registry.GetSourceHandlers()[0].rootClass,
              "ProbeFrameResponseConfig Port");
    EXPECT_EQ(capture.lines, std::vector<std::string>{"Registering FrameResponseResultProvider"});
}

}  // namespace
