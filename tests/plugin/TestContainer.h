#pragma once

// A frame-response configuration holding a frame description, for the tests of the container
// it is: placed under the project, it has no port.

#include <string>

#include <orx/core/HostClasses.h>
#include <orx/framework/ScriptableCreator.h>
#include "ProbeFrameResponseConfig.h"

namespace pdutest {

using ContainerPtr = orx::framework::CScriptableAutoPtr<orx::responder::CProbeFrameResponseConfig>;

inline ContainerPtr MakeContainer(const std::string& frameXml) {
    ContainerPtr container(dynamic_cast<orx::responder::CProbeFrameResponseConfig*>(
        orx::framework::CScriptableCreator::Create(
            orx::responder::CProbeFrameResponseConfig::CLASS_ID(),
            &orx::core::CProject::Instance())));
    container->SetName("cont1");
    container->SetFrameConfig(frameXml);
    return container;
}

}  // namespace pdutest
