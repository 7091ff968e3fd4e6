#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <orx/il/ReplayPortView.h>

namespace orx::il {

// How a daemon's replay ended (ildiag.ReplayEnded).
struct ReplayEndView {
    std::vector<ReplayPortView> ports;
    std::string error;
    bool stopped = false;
    bool operator==(const ReplayEndView&) const = default;
};

}  // namespace orx::il
