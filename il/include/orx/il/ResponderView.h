#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <orx/il/ProfileView.h>
#include <orx/il/ResponseCountsView.h>

namespace orx::il {

// One configuration as the IL holds it, with its counters (as after ClearResult).
struct ResponderView {
    uint32_t handle = 0;
    uint16_t port = 0;
    std::string filter;
    bool running = false;
    uint32_t vifHandle = 0;
    uint64_t matched = 0;
    uint64_t transmitted = 0;
    uint32_t rate = 0;
    std::vector<ProfileView> profiles;
    ResponseCountsView responses{};
    // "" when its port has no XDP hook; "hook" when the hook answers for it; else why the
    // capture path does (a delay, several responses, ...).
    std::string xdp{};
    bool operator==(const ResponderView&) const = default;
};

}  // namespace orx::il
