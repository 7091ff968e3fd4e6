#pragma once

// Class and property ids as the framework's messages write them: "0x96001000".

#include <cstdint>
#include <sstream>
#include <string>

namespace orx::framework::detail {

inline std::string HexId(uint32_t v) {
    std::ostringstream out;
    out << "0x" << std::hex << v;
    return out.str();
}

}  // namespace orx::framework::detail
