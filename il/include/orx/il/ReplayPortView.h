#pragma once

#include <cstdint>

namespace orx::il {

// One port of a daemon's replay: the frames it read and wrote.
struct ReplayPortView {
    uint16_t port = 0;
    uint64_t framesRead = 0;
    uint64_t framesWritten = 0;
    // Of the frames read, those no running responder matched.
    uint64_t unmatched = 0;
    bool operator==(const ReplayPortView&) const = default;
};

}  // namespace orx::il
