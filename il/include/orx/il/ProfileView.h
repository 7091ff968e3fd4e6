#pragma once

#include <cstdint>
#include <vector>

namespace orx::il {

// A response profile of a configuration as the IL holds it: its port, delay and payload.
struct ProfileView {
    uint16_t port = 0;
    uint32_t delayUs = 0;
    std::vector<uint8_t> payload;
    uint32_t modifierCount = 0;
    bool operator==(const ProfileView&) const = default;
};

}  // namespace orx::il
