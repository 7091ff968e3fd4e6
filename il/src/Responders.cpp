/*
 * Validates host configurations and turns them into immutable CompiledConfig objects: modifier
 * checks, ADD addends spread onto their masks, written byte ranges and a libpcap-compiled,
 * analysed filter. Responders keeps one Responder per session and handle, holding its config, its
 * counters and the base that reported counts are taken from. Every change that affects the frame
 * path (configure, remove, start or stop, session removal) ends in Publish for each touched port.
 * Publish rebuilds that port's PortTable from the running responders and hands it to the
 * PortEngine. Reads go through Read, which subtracts the base, and Sync writes only rows whose
 * reported values changed.
 */
#include "Responders.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <cctype>

#include <orx/framework/NamedLogger.h>
// The message set's rule that an ADD value fits the bits under its mask (as the host checks it).
#include <orx/msgsets/responder_1.h>
#include <orx/text/Text.h>

namespace orx::il {

using orx::framework::BLLLogger;
using orx::framework::BLLLoggerFactory;

namespace {

constinit orx::framework::NamedLogger g_respondersLog{"il.responders"};

// Bounds payload sizes and modifier reach, and is the snapshot length of the filter compiler.
constexpr uint32_t kMaxFrame = 65535;

// Upper-case hex, as the IL's messages have always written bytes.
std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string text = orx::text::HexEncode(bytes);
    // Each char goes through unsigned char first, because std::toupper needs a value representable
    // as unsigned char (or EOF).
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// An ADD's addend with its bits placed on the mask's bits (its k-th bit from the right on the
// k-th set mask bit from the right), as the frame path adds it. `value` is as long as `mask`
// and fits its bits (add_value_fits_mask).
std::vector<uint8_t> SpreadAddend(const std::vector<uint8_t>& mask,
                                  const std::vector<uint8_t>& value) {
    // Example: mask {0x0F, 0x0F} and value {0x00, 0xAB}. The value's low nibble 1011 lands on mask
    // bits 0 to 3 and its next nibble 1010 on bits 8 to 11, so spread = {0x0A, 0x0B}.
    const size_t n = mask.size();
    // Bit i counts from the least significant bit of the last byte, so i = 0 is the lowest bit of
    // bytes[n-1] and i = 8 the lowest bit of bytes[n-2].
    auto bit = [n](const std::vector<uint8_t>& bytes, size_t i) {
        return (bytes[n - 1 - i / 8] >> (i % 8)) & 1;
    };
    std::vector<uint8_t> spread(n, 0);
    // Counts the set mask bits passed so far; it is the index of the next value bit to place.
    size_t bits = 0;
    for (size_t i = 0; i < 8 * n; ++i) {
        if (!bit(mask, i))
            continue;
        if (bit(value, bits))
            spread[n - 1 - i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        ++bits;
    }
    return spread;
}

// Why the IL cannot apply `mod`, or empty. `addend` receives an ADD's spread addend.
std::string CheckModifier(const ResponderConfig::Modifier& mod, std::vector<uint8_t>& addend) {
    const uint64_t maskBytes = mod.mask.size();
    // `start + maskBytes` is computed in 64 bits, so a large offset cannot wrap. Example: offset
    // 65530 with an 8-byte mask gives 65538 and is refused; with a 5-byte mask it gives 65535 and
    // passes.
    auto reach = [&](const char* what, uint32_t start) -> std::string {
        if (start + maskBytes <= kMaxFrame)
            return {};
        return std::string(what) + " " + std::to_string(start) + " with a Mask of " +
               std::to_string(maskBytes) + " byte(s) reaches past the largest frame (65535 bytes)";
    };
    auto sameSize = [&]() -> std::string {
        if (mod.value.size() == mod.mask.size())
            return {};
        return "Mask has " + std::to_string(mod.mask.size()) + " bytes but Value has " +
               std::to_string(mod.value.size());
    };
    std::string why;
    switch (mod.op) {
        case ResponderConfig::Modifier::kSetValue:
            why = sameSize();
            break;
        // A COPY's value size is not compared with its mask; only its source offset and, below,
        // its destination offset are checked against the largest frame.
        case ResponderConfig::Modifier::kCopy: {
            if (!mod.copyFrom) {
                return "COPY Value has " + std::to_string(mod.value.size()) +
                       " bytes; it carries the source offset, 4 bytes big-endian";
            }
            why = reach("COPY source From", *mod.copyFrom);
            break;
        }
        case ResponderConfig::Modifier::kAdd: {
            why = sameSize();
            uint64_t bits = 0;
            // `addend` is written only for an ADD that passes both checks; for every other
            // operation the caller's empty vector stays empty.
            if (why.empty() && !responder_1_bll::add_value_fits_mask(mod.value, mod.mask, &bits)) {
                why = "ADD Value " + Hex(mod.value) + " does not fit the " + std::to_string(bits) +
                      " bit(s) under its Mask " + Hex(mod.mask);
            } else if (why.empty()) {
                addend = SpreadAddend(mod.mask, mod.value);
            }
            break;
        }
        // An unknown opcode returns here, before any reach check.
        default:
            return "unknown opcode " + std::to_string(mod.op) +
                   " (the operations are SET_VALUE = 16, COPY = 17, ADD = 18)";
    }
    // Every operation that got past its own checks also has its destination Offset checked.
    return why.empty() ? reach("Offset", mod.offset) : why;
}

// The bytes the modifiers of a profile may change (under a set mask bit), sorted and merged.
std::vector<ByteRange> WrittenBytes(const std::vector<ResponderConfig::Modifier>& mods) {
    std::vector<ByteRange> runs;
    for (const ResponderConfig::Modifier& m : mods) {
        // Each run of consecutive non-zero mask bytes becomes one half-open range. Setting `k =
        // end` and then incrementing skips the zero byte that ended the run. Example: offset 10
        // with mask {FF, FF, 00, F0} gives [10,12) and [13,14).
        for (uint32_t k = 0; k < m.mask.size(); ++k) {
            if (m.mask[k] == 0)
                continue;
            uint32_t end = k + 1;
            while (end < m.mask.size() && m.mask[end] != 0)
                ++end;
            runs.push_back(ByteRange{m.offset + k, m.offset + end});
            k = end;
        }
    }
    std::sort(runs.begin(), runs.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
    std::vector<ByteRange> merged;
    for (const ByteRange& r : runs) {
        // `<=` also joins ranges that only touch, so [10,12) and [12,14) become [10,14).
        if (!merged.empty() && r.begin <= merged.back().end)
            merged.back().end = std::max(merged.back().end, r.end);
        else
            merged.push_back(r);
    }
    return merged;
}

PatchOp::Kind KindOf(uint16_t op) {
    // Any other opcode maps to kSet; Compile calls this only after CheckModifier has refused
    // unknown opcodes.
    return op == ResponderConfig::Modifier::kCopy  ? PatchOp::kCopy
           : op == ResponderConfig::Modifier::kAdd ? PatchOp::kAdd
                                                   : PatchOp::kSet;
}

}  // namespace

// A configuration as the frame path needs it: the filter program and the profiles whose bytes
// the published tables point into. Immutable.
struct CompiledConfig {
    ResponderConfig source;
    // Zero-initialised, and reset to zero when compiling fails, so the destructor's pcap_freecode
    // has nothing to free unless a compile succeeded.
    bpf_program program{};
    // What the program tests on every accepting path; a property of the program, so found once.
    FilterAnalysis analysis;
    // Per modifier, over the profiles in order: an ADD's spread addend, empty for the others.
    std::vector<std::vector<uint8_t>> addends;
    // The modifiers of all profiles in order, as the frame path applies them; they point into
    // `source` and `addends`, so a published table points into them.
    std::vector<PatchOp> patches;
    // Per profile: the bytes its modifiers may change.
    std::vector<std::vector<ByteRange>> written;
    ~CompiledConfig() { pcap_freecode(&program); }
};

// One engine per served port. The dead pcap handle (Ethernet link type) only compiles filters and
// opens no device.
Responders::Responders(const std::vector<uint16_t>& ports) {
    for (uint16_t p : ports)
        m_engines.emplace(p, std::make_unique<PortEngine>(p));
    m_compiler = pcap_open_dead(DLT_EN10MB, kMaxFrame);
    if (m_compiler == nullptr)
        throw std::runtime_error("cannot open a libpcap filter compiler");
}

Responders::~Responders() {
    // Tables point into the configurations: unpublish before they go.
    for (auto& [port, engine] : m_engines)
        engine->Publish(std::make_unique<PortTable>());
    // Closed only after the engines have been given empty tables.
    pcap_close(m_compiler);
}

std::string Responders::ServedText() const {
    if (m_engines.empty())
        return "no port";
    // m_engines is ordered by port, so these are the lowest and highest served ports.
    const uint16_t first = m_engines.begin()->first, last = m_engines.rbegin()->first;
    if (first == last)
        return "port " + std::to_string(first);
    // Ports are served from 0 up; anything else is listed.
    if (size_t(last - first) + 1 == m_engines.size())
        return "ports " + std::to_string(first) + " to " + std::to_string(last);
    std::string text = "ports";
    for (const auto& [port, engine] : m_engines) {
        text += ' ';
        text += std::to_string(port);
    }
    return text;
}

PortEngine* Responders::Engine(uint16_t port) {
    auto it = m_engines.find(port);
    return it == m_engines.end() ? nullptr : it->second.get();
}

std::shared_ptr<const CompiledConfig> Responders::Compile(ResponderConfig config,
                                                          std::string& error) const {
    // Gets one entry per modifier, across all profiles in order, so index `modifier` below finds
    // an ADD's addend.
    std::vector<std::vector<uint8_t>> addends;
    for (size_t p = 0; p < config.profiles.size(); ++p) {
        const ResponderConfig::Profile& profile = config.profiles[p];
        std::string where = "profile " + std::to_string(p + 1);
        if (profile.payload.size() > kMaxFrame) {
            error = where + ": payload of " + std::to_string(profile.payload.size()) +
                    " bytes is longer than the largest frame (65535)";
            return nullptr;
        }
        for (size_t m = 0; m < profile.modifiers.size(); ++m) {
            std::string why = CheckModifier(profile.modifiers[m], addends.emplace_back());
            if (!why.empty()) {
                error = where + ", modifier " + std::to_string(m + 1) + ": " + why;
                return nullptr;
            }
        }
    }
    // Nothing is allocated until every profile and modifier has passed validation.
    auto compiled = std::make_shared<CompiledConfig>();
    // The patch pointers are taken from `compiled->source`, after the move, so they point into
    // storage that lives as long as the CompiledConfig.
    compiled->source = std::move(config);
    compiled->addends = std::move(addends);
    size_t modifier = 0;
    for (const ResponderConfig::Profile& profile : compiled->source.profiles) {
        for (const ResponderConfig::Modifier& m : profile.modifiers) {
            PatchOp op{m.offset, static_cast<uint32_t>(m.mask.size()), m.mask.data(),
                       m.value.data()};
            op.kind = KindOf(m.op);
            op.fullMask =
                std::all_of(m.mask.begin(), m.mask.end(), [](uint8_t b) { return b == 0xFF; });
            if (op.kind == PatchOp::kCopy) {
                // CheckModifier has already refused a COPY without copyFrom, so the dereference is
                // reached only with a value.
                op.from = *m.copyFrom;
                op.value = nullptr;
            } else if (op.kind == PatchOp::kAdd) {
                op.value = compiled->addends[modifier].data();
            }
            compiled->patches.push_back(op);
            ++modifier;
        }
        compiled->written.push_back(WrittenBytes(profile.modifiers));
    }
    pcap_t* pcap = m_compiler;
    const std::string& filter = compiled->source.filter;
    // Optimisation is on and the netmask is unknown. All compiles share `m_compiler`, whose error
    // text pcap_geterr reads just after the failing call.
    if (pcap_compile(pcap, &compiled->program, filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0) {
        error = "filter \"" + filter + "\" does not compile: " + pcap_geterr(pcap);
        compiled->program = bpf_program{};
        // The partly built CompiledConfig is destroyed here, with an empty program.
        return nullptr;
    }
    compiled->analysis = AnalyzeFilter(compiled->program.bf_insns, compiled->program.bf_len);
    return compiled;
}

std::vector<Responders::Refusal> Responders::Configure(Session session, uint16_t port,
                                                       std::vector<ResponderConfig> configs) {
    std::vector<Refusal> errors;
    std::set<uint32_t> seen;
    // The request's port is always republished, even when every configuration is refused.
    std::set<uint16_t> touched{port};
    for (ResponderConfig& config : configs) {
        const uint32_t handle = config.handle;
        std::string error;
        std::shared_ptr<const CompiledConfig> compiled;
        // The second and later copies of a handle are refused; the first copy is still compiled
        // and installed.
        if (!seen.insert(handle).second) {
            error = "handle " + std::to_string(handle) + " is listed more than once in the request";
        } else {
            compiled = Compile(std::move(config), error);
        }
        if (!compiled) {
            ORX_LOG_WARN(g_respondersLog, "Port " + std::to_string(port) + ": configuration " +
                                              std::to_string(handle) + " refused: " + error);
            errors.push_back(Refusal{handle, std::move(error)});
            // A refused configuration leaves any existing responder with that handle unchanged.
            continue;
        }
        const std::vector<ResponderConfig::Profile>& profiles = compiled->source.profiles;
        for (size_t p = 0; p < profiles.size(); ++p) {
            uint16_t tx = profiles[p].port;
            // An unserved transmit port only warns; Publish gives such a profile port -1.
            if (!Serves(tx))
                ORX_LOG_WARN(g_respondersLog,
                             "Configuration " + std::to_string(handle) + ", profile " +
                                 std::to_string(p + 1) + ": port " + std::to_string(tx) +
                                 " is not served by this IL; its responses are dropped");
        }
        // The key includes the session, so the same handle from another session creates a separate
        // responder.
        auto [it, created] = m_responders.try_emplace(Key{session, handle});
        Responder& r = it->second;
        // A new responder starts stopped, with zero counters and a zero base.
        if (created) {
            r.handle = handle;
            r.port = port;
            r.session = session;
            r.counters = std::make_shared<ResponderCounters>(handle);
        } else if (r.port != port) {
            // Moved to another port: the counters get a new single writer, starting from the
            // values reported so far.
            CounterSnapshot before = Read(r);
            r.counters->Stopped();
            touched.insert(r.port);
            r.port = port;
            r.counters = std::make_shared<ResponderCounters>(handle);
            // Reported = raw - base, counter by counter, continues from what was reported.
            r.base = CounterValues{}.Since(before.counts);
        }
        // On the same port the configuration is replaced while running state, counters and base
        // stay.
        r.config = std::move(compiled);
    }
    for (uint16_t p : touched)
        Publish(p);
    return errors;
}

Responders::Responder* Responders::Find(Session session, uint16_t port, uint32_t handle,
                                        const char* request) {
    auto it = m_responders.find(Key{session, handle});
    // A handle that exists only on another port is treated as unknown here.
    if (it != m_responders.end() && it->second.port == port)
        return &it->second;
    ORX_LOG_WARN(g_respondersLog, std::string(request) + ": handle " + std::to_string(handle) +
                                      " is not configured on port " + std::to_string(port) +
                                      "; skipped");
    return nullptr;
}

std::vector<uint32_t> Responders::Remove(Session session, uint16_t port,
                                         const std::vector<uint32_t>& handles,
                                         const char* request) {
    std::vector<uint32_t> done;
    for (uint32_t h : handles) {
        if (Responder* r = Find(session, port, h, request)) {
            r->counters->Stopped();
            // Erasing before Publish works because the currently published table holds its own
            // references to the config and counters in `owners`.
            m_responders.erase(Key{session, h});
            done.push_back(h);
        }
    }
    // Republished even when no handle was found.
    Publish(port);
    return done;
}

std::vector<uint32_t> Responders::SetRunning(Session session, uint16_t port,
                                             const std::vector<uint32_t>& handles, bool running,
                                             const char* request) {
    std::vector<uint32_t> done;
    for (uint32_t h : handles) {
        if (Responder* r = Find(session, port, h, request)) {
            // Only a running-to-stopped change calls Stopped; starting again keeps the counters.
            if (r->running && !running)
                r->counters->Stopped();
            r->running = running;
            done.push_back(h);
        }
    }
    Publish(port);
    return done;
}

std::vector<uint32_t> Responders::Clear(Session session, uint16_t port,
                                        const std::vector<uint32_t>& handles, const char* request) {
    std::vector<uint32_t> done;
    for (uint32_t h : handles) {
        if (Responder* r = Find(session, port, h, request)) {
            // Taking the current raw values as the base makes every reported count restart at
            // zero. Turnaround and rate are reset on the counters themselves, and no republish is
            // needed.
            r->base = r->counters->Read();
            r->counters->ClearTurnaround();
            r->counters->ClearRate();
            done.push_back(h);
        }
    }
    return done;
}

CounterSnapshot Responders::Read(const Responder& r) const {
    CounterSnapshot s;
    s.handle = r.handle;
    s.port = r.port;
    s.vifHandle = r.config ? r.config->source.vifHandle : 0;
    s.running = r.running;
    s.counts = r.counters->Read().Since(r.base);
    // A response built before a clear and refused after it lowers the count below its base:
    // transmitted since the clear is then none, not a wrapped-around number.
    if (static_cast<int64_t>(s.counts.transmitted) < 0)
        s.counts.transmitted = 0;
    auto engine = m_engines.find(r.port);
    s.rate = r.counters->Rate(engine->second->ClockNs());
    return s;
}

size_t Responders::RemoveSession(Session session, uint32_t port, bool keepStopped) {
    std::set<uint16_t> touched;
    std::map<Key, Responder> kept;
    size_t count = 0;
    for (auto it = m_responders.begin(); it != m_responders.end();) {
        Responder& r = it->second;
        // `port` is 32-bit so kAnyPort cannot equal a served 16-bit port.
        if (r.session != session || (port != kAnyPort && r.port != port)) {
            ++it;
            continue;
        }
        touched.insert(r.port);
        r.counters->Stopped();
        if (keepStopped) {
            // Left behind by a host that has gone: nobody's, never running.
            r.running = false;
            r.session = kNobody;
            // Collected apart and merged after the loop, because inserting into m_responders while
            // iterating it would put these entries in the loop's path.
            kept.emplace(Key{kNobody, r.handle}, std::move(r));
        }
        it = m_responders.erase(it);
        ++count;
    }
    // If a {kNobody, handle} entry already exists, merge keeps it, and the newer entry left in
    // `kept` is destroyed with `kept`.
    m_responders.merge(kept);
    for (uint16_t p : touched)
        Publish(p);
    return count;
}

size_t Responders::RemoveOthers(Session session, uint16_t port) {
    // Sessions are collected first because RemoveSession erases from m_responders. They include
    // kNobody, so configurations a host left behind go when another session takes the port.
    std::set<Session> others;
    for (const auto& [key, r] : m_responders) {
        if (r.port == port && r.session != session)
            others.insert(r.session);
    }
    size_t count = 0;
    for (Session s : others)
        count += RemoveSession(s, port);
    return count;
}

size_t Responders::Count(uint16_t port) const {
    return static_cast<size_t>(
        std::count_if(m_responders.begin(), m_responders.end(),
                      [port](const auto& e) { return e.second.port == port; }));
}

std::vector<CounterSnapshot> Responders::Snapshot() const {
    std::vector<CounterSnapshot> out;
    for (const auto& [key, r] : m_responders)
        out.push_back(Read(r));
    return out;
}

std::vector<ResponderView> Responders::Describe(Session session, bool all, uint16_t port) const {
    std::vector<ResponderView> out;
    for (const auto& [key, r] : m_responders) {
        // With `all`, the port is ignored and every responder of the session is listed.
        if (r.session != session || (!all && r.port != port))
            continue;
        CounterSnapshot s = Read(r);
        ResponderView v;
        v.handle = r.handle;
        v.port = r.port;
        v.filter = r.config->source.filter;
        v.running = r.running;
        v.vifHandle = s.vifHandle;
        v.matched = s.counts.matched;
        v.transmitted = s.counts.transmitted;
        v.rate = s.rate;
        v.responses = s.counts.responses;
        for (const ResponderConfig::Profile& p : r.config->source.profiles) {
            v.profiles.push_back(ProfileView{p.port, p.delayUs, p.payload,
                                             static_cast<uint32_t>(p.modifiers.size())});
        }
        out.push_back(std::move(v));
    }
    // m_responders is ordered by session then handle, so the stable sort by port keeps handle
    // order within each port.
    std::stable_sort(out.begin(), out.end(), [](const ResponderView& a, const ResponderView& b) {
        return a.port < b.port;
    });
    return out;
}

std::vector<PortDispatchView> Responders::DescribeDispatch(bool all, uint16_t port) const {
    std::vector<PortDispatchView> out;
    for (const auto& [p, engine] : m_engines) {
        if (!all && p != port)
            continue;
        auto it = m_dispatchViews.find(p);
        if (it != m_dispatchViews.end()) {
            out.push_back(it->second);
        } else {
            // A served port that has never been published gets an empty view carrying only its
            // port.
            out.push_back(PortDispatchView{});
            out.back().port = p;
        }
    }
    return out;
}

void Responders::Sync(Session session, ResultStore& store, int64_t stamp) {
    for (auto& [key, r] : m_responders) {
        if (r.session != session)
            continue;
        CounterSnapshot s = Read(r);
        const CounterValues& c = s.counts;
        // The first sync after creation always writes, since `written` starts false. Later syncs
        // skip a responder whose reported values all equal those of its last written row.
        if (r.written && c.matched == r.lastMatched && c.transmitted == r.lastTransmitted &&
            s.rate == r.lastRate && s.vifHandle == r.lastVif &&
            c.responses.turnaround.samples == r.lastTurnaroundSamples &&
            s.NotSent() == r.lastNotSent) {
            continue;
        }
        store.Write(
            ResultRow{r.handle, s.vifHandle, c.matched, c.transmitted, s.rate, stamp, c.responses});
        // The turnaround sample count stands in for the response statistics when deciding whether
        // they changed.
        r.lastTurnaroundSamples = c.responses.turnaround.samples;
        r.lastNotSent = s.NotSent();
        r.written = true;
        r.lastMatched = c.matched;
        r.lastTransmitted = c.transmitted;
        r.lastRate = s.rate;
        r.lastVif = s.vifHandle;
    }
}

void Responders::Publish(uint16_t port) {
    auto table = std::make_unique<PortTable>();
    // Sizes first: the ops point into this vector, which must not reallocate afterwards.
    size_t profiles = 0;
    for (const auto& [key, r] : m_responders) {
        if (r.port == port && r.running)
            profiles += r.config->source.profiles.size();
    }
    table->profiles.reserve(profiles);
    std::vector<const FilterAnalysis*> analyses;
    std::vector<uint32_t> handles;
    for (const auto& [key, r] : m_responders) {
        if (r.port != port || !r.running)
            continue;
        const CompiledConfig& c = *r.config;
        // Each responder's ProfileOps are a contiguous run starting here, in its profile order.
        size_t firstProfile = table->profiles.size();
        size_t firstPatch = 0, profile = 0;
        for (const ResponderConfig::Profile& p : c.source.profiles) {
            // `profile` and `firstPatch` walk `written` and `patches` in the same order in which
            // Compile built them.
            const std::vector<ByteRange>& written = c.written[profile++];
            const PatchOp* patches = c.patches.data() + firstPatch;
            const auto patchCount = static_cast<uint32_t>(p.modifiers.size());
            uint32_t needs = 0;  // a patched response is built from frames this long at least
            // Only a response built from the received frame (empty payload) has a minimum length,
            // taken from ADD patches only. Example: an ADD at offset 14 with a 2-byte mask gives
            // needs = 16.
            for (uint32_t k = 0; k < patchCount && p.payload.empty(); ++k) {
                if (patches[k].kind == PatchOp::kAdd)
                    needs = std::max(needs, patches[k].offset + patches[k].length);
            }
            table->profiles.push_back(
                ProfileOp{p.payload.data(), static_cast<uint32_t>(p.payload.size()), patches,
                          patchCount, written.data(), static_cast<uint32_t>(written.size()),
                          Serves(p.port) ? int32_t{p.port} : -1, int64_t{p.delayUs} * 1000, needs});
            firstPatch += p.modifiers.size();
        }
        table->responders.push_back(ResponderOp{
            c.program.bf_insns, r.counters.get(), table->profiles.data() + firstProfile,
            static_cast<uint32_t>(table->profiles.size() - firstProfile), c.program.bf_len});
        // The table keeps the config and counters alive for as long as it is published, since its
        // ops hold raw pointers into them.
        table->owners.push_back(r.config);
        table->owners.push_back(r.counters);
        // `analyses` and `handles` share one index, so AlwaysRun's indices below map back to
        // handles.
        analyses.push_back(&c.analysis);
        handles.push_back(r.handle);
    }
    table->dispatch = PortDispatch::Build(analyses);
    PortDispatchView& view = m_dispatchViews[port];
    view = PortDispatchView{};
    view.port = port;
    view.running = static_cast<uint32_t>(handles.size());
    view.indexed = table->dispatch.Indexed();
    for (const DispatchKeyUse& k : table->dispatch.Keys())
        view.keys.push_back(DispatchKeyView{k.key.Name(), k.responders, k.values});
    for (uint32_t i : table->dispatch.AlwaysRun())
        view.alwaysRun.push_back(handles[i]);
    Engine(port)->Publish(std::move(table));
}

}  // namespace orx::il
