/* What the XDP answer program hands the checksum stage, in a per-CPU array map (key 0): the
 * answer's length before padding, the byte ranges its patches may have changed, and the received
 * frame's bytes in those ranges. Shared by the IL (C++) and the program compiled for the kernel. */
#ifndef ORX_XDP_SCRATCH_H
#define ORX_XDP_SCRATCH_H

#include <linux/types.h>

#define ORX_XDP_MAX_WRITTEN 16
#define ORX_XDP_ORIGINAL_BYTES 256

struct orx_xdp_range {
    __u32 begin;
    __u32 end;
};

struct orx_xdp_scratch {
    __u32 length;        /* the answer's bytes before padding */
    __u32 written_count; /* <= ORX_XDP_MAX_WRITTEN */
    struct orx_xdp_range written[ORX_XDP_MAX_WRITTEN]; /* sorted, merged, end <= ORIGINAL_BYTES */
    __u8 original[ORX_XDP_ORIGINAL_BYTES]; /* the received frame's bytes at the same offsets */
};

#endif
