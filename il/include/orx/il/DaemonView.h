#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <orx/il/ServedPortView.h>

namespace orx::il {

// Who answered a host (the answer to ildiag.Hello).
struct DaemonView {
    std::string instance;
    std::string version;
    uint32_t leaseMs = 0;
    bool replays = false;
    std::vector<ServedPortView> ports;
    bool operator==(const DaemonView&) const = default;
};

}  // namespace orx::il
