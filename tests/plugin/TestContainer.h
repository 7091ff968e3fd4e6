#pragma once

// A responder container under the project holding a frame description: the responder's
// containers are abstract here, so a class of a test data model stands in for them.

#include <stdexcept>
#include <string>

#include <orx/core/HostClasses.h>
#include <orx/framework/MetaClass.h>
#include <orx/framework/ScriptableCreator.h>
#include "ResponderContainer.h"

namespace pdutest {

class CTestContainer : public orx::responder::CResponderContainer {};

using ContainerPtr = orx::framework::CScriptableAutoPtr<CTestContainer>;

inline ContainerPtr MakeContainer(const std::string& frameXml) {
    using namespace orx::framework;
    constexpr uint32_t kClass = 0x97001000;
    static const bool loaded = [] {
        CMetaClass::InitMakeDestroyFuncs(
            kClass, [] { return static_cast<CScriptable*>(new CTestContainer()); },
            [](CScriptable* object) { delete object; });
        std::string error;
        if (!CMetaClassManager::Instance().LoadDataModel(
                R"(<dataModel id="0x97000000" name="pdutest">
                     <class id="0x97001000" name="TestFrameContainer" base="PduContainer"/>
                   </dataModel>)",
                "pdutest", &error))
            throw std::runtime_error("test data model: " + error);
        return true;
    }();
    (void)loaded;
    ContainerPtr container(dynamic_cast<CTestContainer*>(
        CScriptableCreator::Create(kClass, &orx::core::CProject::Instance())));
    if (!container)
        throw std::runtime_error("test container has the wrong type");
    container->SetName("cont1");
    container->SetFrameConfig(frameXml);
    return container;
}

}  // namespace pdutest
