#pragma once

// The verifier's log, as the kernel wrote it when it refused a program.

#include <cstddef>
#include <string>

namespace orx::il::ebpf {

// The log ends with the verifier's reason: its last `lines` lines are what a reader needs.
inline std::string VerifierTail(const std::string& log, size_t lines) {
    size_t at = log.size();
    while (at > 0 && (log[at - 1] == '\n' || log[at - 1] == '\0'))
        --at;
    size_t begin = at;
    for (size_t n = 0; begin > 0 && n < lines; ++n) {
        begin = log.rfind('\n', begin - 1);
        if (begin == std::string::npos) {
            begin = 0;
            break;
        }
    }
    return log.substr(begin == 0 ? 0 : begin + 1, at - (begin == 0 ? 0 : begin + 1));
}

}  // namespace orx::il::ebpf
