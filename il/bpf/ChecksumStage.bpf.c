// The checksum stage of the XDP answer program. The first stage matched a frame, patched it
// into its answer and left in the `orx_scratch` map which bytes its patches wrote and what they
// held; it tail-calls this program, which repairs the Internet checksums the patches broke,
// exactly as the port does for answers built in user space (il/src/Checksums.cpp), and sends the
// answer back out of the port. Frames that do not hold a well-formed IPv4 or IPv6 packet,
// fragments and unknown transports go out with their checksums as they are.
//
// Checksums are summed by the kernel (bpf_csum_diff) in chunks of a fixed size; the loops over
// run-time lengths are global functions, verified once. A scratch value that breaks its own
// rules (more ranges than it holds, a range past the received bytes it keeps, an answer longer
// than the frame) aborts the frame: the first stage is wrong, and half an answer is not sent.

#include <linux/bpf.h>

#include <bpf/bpf_endian.h>
#include <bpf/bpf_helpers.h>

#include "XdpScratch.h"

// Sums add 16-bit words as the host holds them and swap once at the end.
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the checksum stage is written for little-endian hosts"
#endif

char LICENSE[] SEC("license") = "GPL";

struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, struct orx_xdp_scratch);
} orx_scratch SEC(".maps");

enum {
    kIcmp = 1,
    kTcp = 6,
    kUdp = 17,
    kIcmpv6 = 58,
    // IPv6 extension headers walked before the transport header; a longer chain is left alone.
    kMaxExtensions = 8,
    // The verifier follows packet offsets up to this (an access ends there at most).
    kMaxOffset = 0xFFFF,
};

// Keeps the compiler from deriving a value from an earlier one the verifier has bounds for.
#define ORX_OPAQUE(x) asm volatile("" : "+r"(x))

// The byte at `at`, or -1 past the frame's end.
static __always_inline int Get8(struct xdp_md* ctx, __u32 at) {
    void* data = (void*)(long)ctx->data;
    void* end = (void*)(long)ctx->data_end;
    ORX_OPAQUE(at);
    if (at > kMaxOffset - 1)
        return -1;
    __u8* p = data + at;
    if ((void*)(p + 1) > end)
        return -1;
    return *p;
}

// The big-endian 16-bit word at `at`, or -1 past the frame's end.
static __always_inline int Get16(struct xdp_md* ctx, __u32 at) {
    void* data = (void*)(long)ctx->data;
    void* end = (void*)(long)ctx->data_end;
    ORX_OPAQUE(at);
    if (at > kMaxOffset - 2)
        return -1;
    __u8* p = data + at;
    if ((void*)(p + 2) > end)
        return -1;
    return p[0] << 8 | p[1];
}

static __always_inline int Put16(struct xdp_md* ctx, __u32 at, __u16 v) {
    void* data = (void*)(long)ctx->data;
    void* end = (void*)(long)ctx->data_end;
    ORX_OPAQUE(at);
    if (at > kMaxOffset - 2)
        return -1;
    __u8* p = data + at;
    if ((void*)(p + 2) > end)
        return -1;
    p[0] = v >> 8;
    p[1] = v & 0xFF;
    return 0;
}

static __always_inline __u16 Fold(__u64 sum) {
#pragma unroll
    for (int i = 0; i < 4; ++i)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return sum;
}

static __always_inline __u16 Swap16(__u16 v) {
    return (__u16)(v << 8 | v >> 8);
}

// One chunk of `bytes` (a multiple of 4, 512 at most) at `at` into `acc`, in the host's order.
#define ORX_SUM_CHUNK(bytes)                                   \
    do {                                                       \
        ORX_OPAQUE(at);                                        \
        if (at > kMaxOffset - (bytes))                         \
            return -1;                                         \
        void* p = data + at;                                   \
        if (p + (bytes) > end)                                 \
            return -1;                                         \
        __s64 c = bpf_csum_diff(0, 0, (__be32*)p, (bytes), 0); \
        if (c < 0)                                             \
            return -1;                                         \
        acc += (__u32)c;                                       \
        at += (bytes);                                         \
        n -= (bytes);                                          \
    } while (0)

// The sum of bytes [from, to) as 16-bit big-endian words (an odd last byte padded with zero),
// folded; -1 when the range is not within the frame.
__noinline int OrxSum(struct xdp_md* ctx, __u32 from, __u32 to) {
    void* data = (void*)(long)ctx->data;
    void* end = (void*)(long)ctx->data_end;
    if (from > to || to > kMaxOffset)
        return -1;
    __u64 acc = 0;
    __u32 at = from;
    __u32 n = to - from;
    for (int k = 0; k < kMaxOffset / 512 + 1 && n >= 512; ++k)
        ORX_SUM_CHUNK(512);
    if (n & 256)
        ORX_SUM_CHUNK(256);
    if (n & 128)
        ORX_SUM_CHUNK(128);
    if (n & 64)
        ORX_SUM_CHUNK(64);
    if (n & 32)
        ORX_SUM_CHUNK(32);
    if (n & 16)
        ORX_SUM_CHUNK(16);
    if (n & 8)
        ORX_SUM_CHUNK(8);
    if (n & 4)
        ORX_SUM_CHUNK(4);
    // The kernel adds words as the host holds them: swapped once, the sum is big-endian's.
    __u32 sum = Swap16(Fold(acc));
    if (n == 0)
        return sum;
    int b = Get8(ctx, at);
    if (b < 0)
        return -1;
    sum += b << 8;
    if (n >= 2) {
        b = Get8(ctx, at + 1);
        if (b < 0)
            return -1;
        sum += b;
    }
    if (n == 3) {
        b = Get8(ctx, at + 2);
        if (b < 0)
            return -1;
        sum += b << 8;
    }
    return Fold(sum);
}

struct Compare {
    struct xdp_md* ctx;
    const struct orx_xdp_scratch* s;
    __u64 from;   // the byte of the first step
    int outcome;  // 1: a byte differs; -1: unreadable; 0: the bytes so far are the same
};

// Nothing the verifier needs to tell apart changes from one step to the next: it verifies the
// step once.
static long CompareByte(__u64 index, void* arg) {
    struct Compare* c = arg;
    __u64 at = c->from + index;
    if (at >= ORX_XDP_ORIGINAL_BYTES) {
        c->outcome = -1;
        return 1;
    }
    int b = Get8(c->ctx, at);
    if (b < 0 || b != c->s->original[at]) {
        c->outcome = b < 0 ? -1 : 1;
        return 1;
    }
    return 0;
}

// 1 when a patch left a byte of [from, to) different from the received frame, else 0; -1 when
// the bytes cannot be read.
__noinline int OrxChanged(struct xdp_md* ctx, __u32 from, __u32 to) {
    __u32 key = 0;
    struct orx_xdp_scratch* s = bpf_map_lookup_elem(&orx_scratch, &key);
    if (!s)
        return -1;
    for (__u32 r = 0; r < ORX_XDP_MAX_WRITTEN; ++r) {
        if (r >= s->written_count || s->written[r].begin >= to)
            break;
        __u32 lo = s->written[r].begin > from ? s->written[r].begin : from;
        __u32 hi = s->written[r].end < to ? s->written[r].end : to;
        if (lo >= hi)
            continue;
        struct Compare c = {.ctx = ctx, .s = s, .from = lo, .outcome = 0};
        bpf_loop(hi - lo, CompareByte, &c, 0);
        if (c.outcome != 0)
            return c.outcome;
    }
    return 0;
}

// True when a patch writes a bit of the 16-bit field at `at`, whatever the value.
static __always_inline int Writes(const struct orx_xdp_scratch* s, __u32 at) {
    for (__u32 r = 0; r < ORX_XDP_MAX_WRITTEN; ++r) {
        if (r >= s->written_count || s->written[r].begin >= at + 2)
            break;
        if (s->written[r].end > at)
            return 1;
    }
    return 0;
}

static __always_inline int IsTag(int type) {
    return type == 0x8100 || type == 0x88A8 || type == 0x9100;
}

struct TagWalk {
    struct xdp_md* ctx;
    __u32 length;
    __u32 at;     // the EtherType or tag type field
    int outcome;  // 1: `at` is the EtherType; -1: the tags run past the frame
};

static long StepOverTag(__u64 index __attribute__((unused)), void* arg) {
    struct TagWalk* w = arg;
    __u32 at = w->at + 4;
    if (at + 2 > w->length) {
        w->outcome = -1;
        return 1;
    }
    int type = Get16(w->ctx, at);
    if (type < 0) {
        w->outcome = -1;
        return 1;
    }
    w->at = at;
    if (!IsTag(type)) {
        w->outcome = 1;
        return 1;
    }
    return 0;
}

// Where the checksummed headers of a frame lie, as offsets into the frame. All of them were
// checked against the frame's length.
struct Layout {
    __u32 ip;
    __u32 ipEnd;          // Ethernet padding after the IP packet is not covered
    __u32 ipv4HeaderEnd;  // 0 for IPv6
    __u32 l4;             // 0: no transport whose checksum is kept here
    __u32 l4End;
    __u32 checksum;  // the transport checksum field
    __u32 protocol;
    __u32 v6;
    __u32 ext[kMaxExtensions];  // IPv6 extension headers in front of the transport
    __u32 extCount;
};

// 0 when done, -1 when the frame cannot be read where it was measured.
static __always_inline int SetTransport(struct xdp_md* ctx, struct Layout* l, __u32 at,
                                        __u32 protocol) {
    __u32 field, minimum;
    switch (protocol) {
        case kIcmp:
            if (l->v6)
                return 0;
            field = 2, minimum = 8;
            break;
        case kIcmpv6:
            if (!l->v6)
                return 0;
            field = 2, minimum = 8;
            break;
        case kUdp:
            field = 6, minimum = 8;
            break;
        case kTcp:
            field = 16, minimum = 20;
            break;
        default:
            return 0;
    }
    __u32 size = l->ipEnd - at;
    if (size < minimum)
        return 0;
    if (protocol == kUdp) {
        // The UDP length bounds the datagram; one beyond the IP packet is malformed.
        int udpLength = Get16(ctx, at + 4);
        if (udpLength < 0)
            return -1;
        if (udpLength < 8 || (__u32)udpLength > size)
            return 0;
        size = udpLength;
    }
    l->l4 = at;
    l->l4End = at + size;
    l->checksum = at + field;
    l->protocol = protocol;
    return 0;
}

// 1: an IPv4 packet; 0: none; -1: unreadable.
static __always_inline int ParseIpv4(struct xdp_md* ctx, __u32 length, struct Layout* l) {
    __u32 ip = l->ip;
    if (length - ip < 20)
        return 0;
    int first = Get8(ctx, ip);
    int total = Get16(ctx, ip + 2);
    int fragment = Get16(ctx, ip + 6);
    int protocol = Get8(ctx, ip + 9);
    if (first < 0 || total < 0 || fragment < 0 || protocol < 0)
        return -1;
    if (first >> 4 != 4)
        return 0;
    __u32 headerLength = (first & 0x0F) * 4;
    if (headerLength < 20 || (__u32)total < headerLength || (__u32)total > length - ip)
        return 0;
    l->ipv4HeaderEnd = ip + headerLength;
    l->ipEnd = ip + total;
    // A fragment's transport checksum covers the whole datagram, which one frame does not hold.
    if ((fragment & 0x3FFF) == 0 && SetTransport(ctx, l, ip + headerLength, protocol) < 0)
        return -1;
    return 1;
}

static __always_inline int IsExtension(int next) {
    return next == 0 || next == 43 || next == 60 || next == 44;
}

// 1: an IPv6 packet; 0: none; -1: unreadable.
static __always_inline int ParseIpv6(struct xdp_md* ctx, __u32 length, struct Layout* l) {
    __u32 ip = l->ip;
    if (length - ip < 40)
        return 0;
    int first = Get8(ctx, ip);
    int payload = Get16(ctx, ip + 4);
    int next = Get8(ctx, ip + 6);
    if (first < 0 || payload < 0 || next < 0)
        return -1;
    if (first >> 4 != 6)
        return 0;
    if (payload == 0 || (__u32)payload > length - ip - 40)  // 0: a jumbogram
        return 0;
    l->v6 = 1;
    l->ipEnd = ip + 40 + payload;
    __u32 at = ip + 40;
#pragma unroll
    for (int e = 0; e < kMaxExtensions; ++e) {
        if (!IsExtension(next))
            return SetTransport(ctx, l, at, next) < 0 ? -1 : 1;
        if (l->ipEnd - at < 8)
            return 1;
        __u32 size = 8;
        if (next == 44) {
            // Only an atomic fragment (offset 0, no more fragments) holds a whole transport.
            int offset = Get16(ctx, at + 2);
            if (offset < 0)
                return -1;
            if ((offset & 0xFFF9) != 0)
                return 1;
        } else {
            int units = Get8(ctx, at + 1);
            if (units < 0)
                return -1;
            size = (units + 1u) * 8;
            if (size > l->ipEnd - at)
                return 1;
        }
        l->ext[e] = at;
        l->extCount = e + 1;
        next = Get8(ctx, at);
        if (next < 0)
            return -1;
        at += size;
    }
    if (!IsExtension(next))
        return SetTransport(ctx, l, at, next) < 0 ? -1 : 1;
    return 1;
}

// 1: a well-formed IPv4 or IPv6 packet; 0: none; -1: unreadable.
static __always_inline int Parse(struct xdp_md* ctx, __u32 length, struct Layout* l) {
    if (length < 14)
        return 0;
    struct TagWalk w = {.ctx = ctx, .length = length, .at = 12, .outcome = 1};
    int type = Get16(ctx, 12);
    if (type < 0)
        return -1;
    if (IsTag(type)) {
        // One step per tag; a frame holds no more tags than 4-byte steps.
        w.outcome = 0;
        bpf_loop((length - 12) / 4 + 1, StepOverTag, &w, 0);
        if (w.outcome <= 0)
            return 0;
        type = Get16(ctx, w.at);
        if (type < 0)
            return -1;
    }
    l->ip = w.at + 2;
    if (type == 0x0800)
        return ParseIpv4(ctx, length, l);
    if (type == 0x86DD)
        return ParseIpv6(ctx, length, l);
    return 0;
}

// The transport checksum covers its segment, the pseudo-header's addresses, and the IP fields
// that give the segment's protocol, place and length. 1: changed; 0: not; -1: unreadable.
static __always_inline int TransportChanged(struct xdp_md* ctx, const struct Layout* l) {
    __u32 ip = l->ip;
    int c = OrxChanged(ctx, l->l4, l->l4End);
    if (c)
        return c;
    if (!l->v6) {
        if ((c = OrxChanged(ctx, ip, ip + 1)) || (c = OrxChanged(ctx, ip + 2, ip + 4)) ||
            (c = OrxChanged(ctx, ip + 9, ip + 10)))
            return c;
        return l->protocol != kIcmp ? OrxChanged(ctx, ip + 12, ip + 20) : 0;
    }
    if ((c = OrxChanged(ctx, ip + 4, ip + 7)) || (c = OrxChanged(ctx, ip + 8, ip + 40)))
        return c;
#pragma unroll
    for (int e = 0; e < kMaxExtensions; ++e) {
        if ((__u32)e >= l->extCount)
            break;
        if ((c = OrxChanged(ctx, l->ext[e], l->ext[e] + 2)))
            return c;
    }
    return 0;
}

SEC("xdp")
int orx_checksum_stage(struct xdp_md* ctx) {
    __u32 key = 0;
    struct orx_xdp_scratch* s = bpf_map_lookup_elem(&orx_scratch, &key);
    if (!s)
        return XDP_ABORTED;
    void* data = (void*)(long)ctx->data;
    void* end = (void*)(long)ctx->data_end;
    __u32 length = s->length;
    __u32 count = s->written_count;
    if (count > ORX_XDP_MAX_WRITTEN || length > kMaxOffset || data + length > end)
        return XDP_ABORTED;
    for (__u32 r = 0; r < ORX_XDP_MAX_WRITTEN; ++r) {
        if (r >= count)
            break;
        if (s->written[r].begin > s->written[r].end || s->written[r].end > ORX_XDP_ORIGINAL_BYTES)
            return XDP_ABORTED;
    }
    if (count == 0)
        return XDP_TX;

    struct Layout l = {};
    int parsed = Parse(ctx, length, &l);
    if (parsed < 0)
        return XDP_ABORTED;
    if (parsed == 0)
        return XDP_TX;

    if (!l.v6 && !Writes(s, l.ip + 10)) {
        int c = OrxChanged(ctx, l.ip, l.ipv4HeaderEnd);
        if (c < 0)
            return XDP_ABORTED;
        if (c) {
            // The field is summed as zero: the same as summing around it.
            if (Put16(ctx, l.ip + 10, 0) < 0)
                return XDP_ABORTED;
            int sum = OrxSum(ctx, l.ip, l.ipv4HeaderEnd);
            if (sum < 0 || Put16(ctx, l.ip + 10, ~Fold(sum)) < 0)
                return XDP_ABORTED;
        }
    }

    if (l.l4 == 0 || Writes(s, l.checksum))
        return XDP_TX;
    int c = TransportChanged(ctx, &l);
    if (c < 0)
        return XDP_ABORTED;
    if (c == 0)
        return XDP_TX;
    // UDP over IPv4 may go without a checksum; that choice of the sender stands.
    int old = Get16(ctx, l.checksum);
    if (old < 0)
        return XDP_ABORTED;
    if (l.protocol == kUdp && !l.v6 && old == 0)
        return XDP_TX;
    if (Put16(ctx, l.checksum, 0) < 0)
        return XDP_ABORTED;
    __u32 size = l.l4End - l.l4;
    int segment = OrxSum(ctx, l.l4, l.l4End);
    if (segment < 0)
        return XDP_ABORTED;
    __u64 sum = segment;
    if (l.protocol != kIcmp) {
        // The source and destination addresses lie side by side in both IP headers.
        int addresses = l.v6 ? OrxSum(ctx, l.ip + 8, l.ip + 40) : OrxSum(ctx, l.ip + 12, l.ip + 20);
        if (addresses < 0)
            return XDP_ABORTED;
        sum += addresses;
        sum += (size >> 16) + (size & 0xFFFF) + l.protocol;
    }
    __u16 value = ~Fold(sum);
    if (l.protocol == kUdp && value == 0)
        value = 0xFFFF;
    if (Put16(ctx, l.checksum, value) < 0)
        return XDP_ABORTED;
    return XDP_TX;
}
