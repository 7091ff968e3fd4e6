#pragma once

#include <cstdint>
#include <string>

namespace orx::il {

// A frame field by which a port indexes responders: "ether[38:4]" style, with its mask when
// not all ones; `values` distinct values among the `responders` it indexes.
struct DispatchKeyView {
    std::string key;
    uint32_t responders = 0;
    uint32_t values = 0;
    bool operator==(const DispatchKeyView&) const = default;
};

}  // namespace orx::il
