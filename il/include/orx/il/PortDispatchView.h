#pragma once

#include <cstdint>
#include <vector>

#include <orx/il/DispatchKeyView.h>

namespace orx::il {

// How a port finds the responders a frame may match: `indexed` of the `running` responders are
// looked up by the value of a key; the filters of `alwaysRun` (handles) run on every frame.
struct PortDispatchView {
    uint16_t port = 0;
    uint32_t running = 0;
    uint32_t indexed = 0;
    std::vector<DispatchKeyView> keys;
    std::vector<uint32_t> alwaysRun;
    bool operator==(const PortDispatchView&) const = default;
};

}  // namespace orx::il
