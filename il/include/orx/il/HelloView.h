#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orx::il {

// A host's introduction (ildiag.Hello).
struct HelloView {
    std::string host;
    std::vector<uint16_t> ports;
    bool takeOver = false;
    bool operator==(const HelloView&) const = default;
};

}  // namespace orx::il
