#pragma once

// What the XDP answer program's first stage leaves for its checksum stage: the answer's length
// and which bytes the patches wrote, with the received bytes they replaced. One value per CPU in
// an array map (key 0), filled for each answer before the tail call; C and C++ include it.

#include <linux/types.h>

#define ORX_XDP_MAX_WRITTEN 16
#define ORX_XDP_ORIGINAL_BYTES 256

// Bytes [begin, end) of the frame.
struct orx_xdp_range {
    __u32 begin;
    __u32 end;
};

struct orx_xdp_scratch {
    __u32 length;         // the answer's bytes before padding; no longer than the frame
    __u32 written_count;  // <= ORX_XDP_MAX_WRITTEN
    // Sorted, merged, end <= ORX_XDP_ORIGINAL_BYTES.
    struct orx_xdp_range written[ORX_XDP_MAX_WRITTEN];
    __u8 original[ORX_XDP_ORIGINAL_BYTES];  // the received frame's bytes at the same offsets
};
