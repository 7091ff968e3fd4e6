#pragma once

// A frame-response configuration as the IL keeps it. The server translates each configuration
// of a host's request into one; below that edge nothing depends on the message sets.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orx::il {

struct ResponderConfig {
    // One patch of a response built from the received frame.
    struct Modifier {
        // The operations, numbered as hosts number them (a refusal names an unknown number).
        enum Op : uint16_t { kSetValue = 16, kCopy = 17, kAdd = 18 };
        uint16_t op = kSetValue;
        uint32_t offset = 0;
        std::vector<uint8_t> mask;
        std::vector<uint8_t> value;
        // A COPY's source offset in the received frame; none when its value does not hold one.
        std::optional<uint32_t> copyFrom;
    };

    // One response: its bytes (none: the received frame, patched by the modifiers), the port
    // that sends it and after how many microseconds.
    struct Profile {
        std::vector<uint8_t> payload;
        uint16_t port = 0;
        uint32_t delayUs = 0;
        std::vector<Modifier> modifiers;
    };

    uint32_t handle = 0;
    std::string filter;  // a tcpdump expression
    uint32_t vifHandle = 0;
    std::vector<Profile> profiles;
};

}  // namespace orx::il
