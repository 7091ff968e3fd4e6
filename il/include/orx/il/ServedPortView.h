#pragma once

#include <cstdint>
#include <string>

namespace orx::il {

// A port as a daemon serves it: its live interface, who holds it and how much it holds.
struct ServedPortView {
    uint16_t port = 0;
    std::string interface;
    std::string holder;
    uint32_t responders = 0;
    bool operator==(const ServedPortView&) const = default;
};

}  // namespace orx::il
