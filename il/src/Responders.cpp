#include "Responders.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <cctype>

#include <orx/framework/Logger.h>
#include <orx/text/Text.h>

namespace orx::il {

using namespace responder_1_bll;
using orx::framework::BLLLogger;
using orx::framework::BLLLoggerFactory;

namespace {

BLLLogger* Log() {
    static BLLLogger* logger = BLLLoggerFactory::GetInstance()->GetLogger("il.responders");
    return logger;
}

constexpr uint32_t kMaxFrame = 65535;

// Upper-case hex, as the IL's messages have always written bytes.
std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string text = orx::text::HexEncode(bytes);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// An ADD's addend with its bits placed on the mask's bits (its k-th bit from the right on the
// k-th set mask bit from the right), as the frame path adds it. `value` is as long as `mask`
// and fits its bits (add_value_fits_mask).
std::vector<uint8_t> SpreadAddend(const std::vector<uint8_t>& mask,
                                  const std::vector<uint8_t>& value) {
    const size_t n = mask.size();
    auto bit = [n](const std::vector<uint8_t>& bytes, size_t i) {
        return (bytes[n - 1 - i / 8] >> (i % 8)) & 1;
    };
    std::vector<uint8_t> spread(n, 0);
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
std::string CheckModifier(const FrameResponseModifier_s& mod, std::vector<uint8_t>& addend) {
    const uint64_t maskBytes = mod.Mask.size();
    auto reach = [&](const char* what, uint32_t start) -> std::string {
        if (start + maskBytes <= kMaxFrame)
            return {};
        return std::string(what) + " " + std::to_string(start) + " with a Mask of " +
               std::to_string(maskBytes) + " byte(s) reaches past the largest frame (65535 bytes)";
    };
    auto sameSize = [&]() -> std::string {
        if (mod.Value.size() == mod.Mask.size())
            return {};
        return "Mask has " + std::to_string(mod.Mask.size()) + " bytes but Value has " +
               std::to_string(mod.Value.size());
    };
    std::string why;
    switch (mod.Opcode) {
        case SET_VALUE:
            why = sameSize();
            break;
        case COPY: {
            uint32_t from = 0;
            if (!copy_from_of_value(mod.Value, &from)) {
                return "COPY Value has " + std::to_string(mod.Value.size()) +
                       " bytes; it carries the source offset, 4 bytes big-endian";
            }
            why = reach("COPY source From", from);
            break;
        }
        case ADD: {
            why = sameSize();
            uint64_t bits = 0;
            if (why.empty() && !add_value_fits_mask(mod.Value, mod.Mask, &bits)) {
                why = "ADD Value " + Hex(mod.Value) + " does not fit the " + std::to_string(bits) +
                      " bit(s) under its Mask " + Hex(mod.Mask);
            } else if (why.empty()) {
                addend = SpreadAddend(mod.Mask, mod.Value);
            }
            break;
        }
        default:
            return "unknown opcode " + std::to_string(mod.Opcode) +
                   " (the operations are SET_VALUE = 16, COPY = 17, ADD = 18)";
    }
    return why.empty() ? reach("Offset", mod.Offset) : why;
}

// The bytes the modifiers of a profile may change (under a set mask bit), sorted and merged.
std::vector<ByteRange> WrittenBytes(const std::vector<FrameResponseModifier_s>& mods) {
    std::vector<ByteRange> runs;
    for (const FrameResponseModifier_s& m : mods) {
        for (uint32_t k = 0; k < m.Mask.size(); ++k) {
            if (m.Mask[k] == 0)
                continue;
            uint32_t end = k + 1;
            while (end < m.Mask.size() && m.Mask[end] != 0)
                ++end;
            runs.push_back(ByteRange{m.Offset + k, m.Offset + end});
            k = end;
        }
    }
    std::sort(runs.begin(), runs.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
    std::vector<ByteRange> merged;
    for (const ByteRange& r : runs) {
        if (!merged.empty() && r.begin <= merged.back().end)
            merged.back().end = std::max(merged.back().end, r.end);
        else
            merged.push_back(r);
    }
    return merged;
}

PatchOp::Kind KindOf(uint16_t opcode) {
    return opcode == COPY ? PatchOp::kCopy : opcode == ADD ? PatchOp::kAdd : PatchOp::kSet;
}

}  // namespace

// A configuration as the frame path needs it: the filter program and the profiles whose bytes
// the published tables point into. Immutable.
struct CompiledConfig {
    respConfig_s source;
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
    pcap_close(static_cast<pcap_t*>(m_compiler));
}

std::string Responders::ServedText() const {
    if (m_engines.empty())
        return "no port";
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

std::shared_ptr<const CompiledConfig> Responders::Compile(const respConfig_s& config,
                                                          std::string& error) const {
    std::vector<std::vector<uint8_t>> addends;
    for (size_t p = 0; p < config.responseArray.size(); ++p) {
        const respProfile_s& profile = config.responseArray[p];
        std::string where = "profile " + std::to_string(p + 1);
        if (profile.payload.size() > kMaxFrame) {
            error = where + ": payload of " + std::to_string(profile.payload.size()) +
                    " bytes is longer than the largest frame (65535)";
            return nullptr;
        }
        for (size_t m = 0; m < profile.modifierArray.size(); ++m) {
            std::string why = CheckModifier(profile.modifierArray[m], addends.emplace_back());
            if (!why.empty()) {
                error = where + ", modifier " + std::to_string(m + 1) + ": " + why;
                return nullptr;
            }
        }
    }
    auto compiled = std::make_shared<CompiledConfig>();
    compiled->source = config;
    compiled->addends = std::move(addends);
    size_t modifier = 0;
    for (const respProfile_s& profile : compiled->source.responseArray) {
        for (const FrameResponseModifier_s& m : profile.modifierArray) {
            PatchOp op{m.Offset, static_cast<uint32_t>(m.Mask.size()), m.Mask.data(),
                       m.Value.data()};
            op.kind = KindOf(m.Opcode);
            op.fullMask =
                std::all_of(m.Mask.begin(), m.Mask.end(), [](uint8_t b) { return b == 0xFF; });
            if (op.kind == PatchOp::kCopy) {
                copy_from_of_value(m.Value, &op.from);
                op.value = nullptr;
            } else if (op.kind == PatchOp::kAdd) {
                op.value = compiled->addends[modifier].data();
            }
            compiled->patches.push_back(op);
            ++modifier;
        }
        compiled->written.push_back(WrittenBytes(profile.modifierArray));
    }
    pcap_t* pcap = static_cast<pcap_t*>(m_compiler);
    if (pcap_compile(pcap, &compiled->program, config.filterExpr.c_str(), 1,
                     PCAP_NETMASK_UNKNOWN) != 0) {
        error = "filter \"" + config.filterExpr + "\" does not compile: " + pcap_geterr(pcap);
        compiled->program = bpf_program{};
        return nullptr;
    }
    compiled->analysis = AnalyzeFilter(compiled->program.bf_insns, compiled->program.bf_len);
    return compiled;
}

std::vector<errorMsg_s> Responders::Configure(Session session, uint16_t port,
                                              const std::vector<respConfig_s>& configs) {
    std::vector<errorMsg_s> errors;
    std::set<uint32_t> seen;
    std::set<uint16_t> touched{port};
    for (const respConfig_s& config : configs) {
        std::string error;
        std::shared_ptr<const CompiledConfig> compiled;
        if (!seen.insert(config.configHandle).second) {
            error = "handle " + std::to_string(config.configHandle) +
                    " is listed more than once in the request";
        } else {
            compiled = Compile(config, error);
        }
        if (!compiled) {
            errors.push_back(errorMsg_s{config.configHandle, error});
            if (Log()->IsEnabledFor(orx::framework::LOG_WARN)) {
                Log()->Warn("Port " + std::to_string(port) + ": configuration " +
                                std::to_string(config.configHandle) + " refused: " + error,
                            __FILE__, __LINE__);
            }
            continue;
        }
        for (size_t p = 0; p < config.responseArray.size(); ++p) {
            uint16_t tx = config.responseArray[p].portIndex;
            if (!Serves(tx) && Log()->IsEnabledFor(orx::framework::LOG_WARN)) {
                Log()->Warn("Configuration " + std::to_string(config.configHandle) + ", profile " +
                                std::to_string(p + 1) + ": port " + std::to_string(tx) +
                                " is not served by this IL; its responses are dropped",
                            __FILE__, __LINE__);
            }
        }
        auto [it, created] = m_responders.try_emplace(Key{session, config.configHandle});
        Responder& r = it->second;
        if (created) {
            r.handle = config.configHandle;
            r.port = port;
            r.session = session;
            r.counters = std::make_shared<ResponderCounters>(config.configHandle);
        } else if (r.port != port) {
            // Moved to another port: the counters get a new single writer, starting from the
            // values reported so far.
            CounterSnapshot before = Read(r);
            r.counters->Stopped();
            touched.insert(r.port);
            r.port = port;
            r.counters = std::make_shared<ResponderCounters>(config.configHandle);
            // Reported = raw - base, counter by counter, continues from what was reported.
            r.base = ResponderCounters::Values{}.Since(before.counts);
        }
        r.config = std::move(compiled);
    }
    for (uint16_t p : touched)
        Publish(p);
    return errors;
}

Responders::Responder* Responders::Find(Session session, uint16_t port, uint32_t handle,
                                        const char* request) {
    auto it = m_responders.find(Key{session, handle});
    if (it != m_responders.end() && it->second.port == port)
        return &it->second;
    if (Log()->IsEnabledFor(orx::framework::LOG_WARN)) {
        Log()->Warn(std::string(request) + ": handle " + std::to_string(handle) +
                        " is not configured on port " + std::to_string(port) + "; skipped",
                    __FILE__, __LINE__);
    }
    return nullptr;
}

std::vector<uint32_t> Responders::Remove(Session session, uint16_t port,
                                         const std::vector<uint32_t>& handles) {
    std::vector<uint32_t> done;
    for (uint32_t h : handles) {
        if (Responder* r = Find(session, port, h, request::RemoveResponder)) {
            r->counters->Stopped();
            m_responders.erase(Key{session, h});
            done.push_back(h);
        }
    }
    Publish(port);
    return done;
}

std::vector<uint32_t> Responders::SetRunning(Session session, uint16_t port,
                                             const std::vector<uint32_t>& handles, bool running) {
    std::vector<uint32_t> done;
    for (uint32_t h : handles) {
        if (Responder* r = Find(session, port, h, running ? request::Start : request::Stop)) {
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
                                        const std::vector<uint32_t>& handles) {
    std::vector<uint32_t> done;
    for (uint32_t h : handles) {
        if (Responder* r = Find(session, port, h, request::ClearResult)) {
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
    s.matched = s.counts.matched;
    // A response built before a clear and refused after it lowers the count below its base:
    // transmitted since the clear is then none, not a wrapped-around number.
    if (static_cast<int64_t>(s.counts.transmitted) < 0)
        s.counts.transmitted = 0;
    s.transmitted = s.counts.transmitted;
    auto engine = m_engines.find(r.port);
    s.rate = r.counters->Rate(engine->second->ClockNs());
    s.turnaround = r.counters->ReadTurnaround();
    return s;
}

size_t Responders::RemoveSession(Session session, uint32_t port, bool keepStopped) {
    std::set<uint16_t> touched;
    std::map<Key, Responder> kept;
    size_t count = 0;
    for (auto it = m_responders.begin(); it != m_responders.end();) {
        Responder& r = it->second;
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
            kept.emplace(Key{kNobody, r.handle}, std::move(r));
        }
        it = m_responders.erase(it);
        ++count;
    }
    m_responders.merge(kept);
    for (uint16_t p : touched)
        Publish(p);
    return count;
}

size_t Responders::RemoveOthers(Session session, uint16_t port) {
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
        if (r.session != session || (!all && r.port != port))
            continue;
        CounterSnapshot s = Read(r);
        ResponderView v;
        v.handle = r.handle;
        v.port = r.port;
        v.filter = r.config->source.filterExpr;
        v.running = r.running;
        v.vifHandle = s.vifHandle;
        v.matched = s.matched;
        v.transmitted = s.transmitted;
        v.rate = s.rate;
        v.responses = ResponseCountsView{
            s.turnaround.samples, s.turnaround.p50Ns, s.turnaround.p99Ns, s.turnaround.maxNs,
            s.counts.tooShort,    s.counts.refused,   s.counts.tooLarge,  s.counts.queuedAtStop};
        for (const respProfile_s& p : r.config->source.responseArray) {
            v.profiles.push_back(ProfileView{p.portIndex, p.delay, p.payload,
                                             static_cast<uint32_t>(p.modifierArray.size())});
        }
        out.push_back(std::move(v));
    }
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
        if (r.written && s.matched == r.lastMatched && s.transmitted == r.lastTransmitted &&
            s.rate == r.lastRate && s.vifHandle == r.lastVif &&
            s.turnaround.samples == r.lastTurnaroundSamples && s.NotSent() == r.lastNotSent) {
            continue;
        }
        store.Write(ResultRow{r.handle, s.vifHandle, s.matched, s.transmitted, s.rate, stamp,
                              s.turnaround.p50Ns, s.turnaround.p99Ns, s.turnaround.maxNs,
                              s.counts.tooShort, s.counts.refused, s.counts.tooLarge,
                              s.counts.queuedAtStop});
        r.lastTurnaroundSamples = s.turnaround.samples;
        r.lastNotSent = s.NotSent();
        r.written = true;
        r.lastMatched = s.matched;
        r.lastTransmitted = s.transmitted;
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
            profiles += r.config->source.responseArray.size();
    }
    table->profiles.reserve(profiles);
    std::vector<const FilterAnalysis*> analyses;
    std::vector<uint32_t> handles;
    for (const auto& [key, r] : m_responders) {
        if (r.port != port || !r.running)
            continue;
        const CompiledConfig& c = *r.config;
        size_t firstProfile = table->profiles.size();
        size_t firstPatch = 0, profile = 0;
        for (const auto& p : c.source.responseArray) {
            const std::vector<ByteRange>& written = c.written[profile++];
            const PatchOp* patches = c.patches.data() + firstPatch;
            const auto patchCount = static_cast<uint32_t>(p.modifierArray.size());
            uint32_t needs = 0;  // a patched response is built from frames this long at least
            for (uint32_t k = 0; k < patchCount && p.payload.empty(); ++k) {
                if (patches[k].kind == PatchOp::kAdd)
                    needs = std::max(needs, patches[k].offset + patches[k].length);
            }
            table->profiles.push_back(ProfileOp{
                p.payload.data(), static_cast<uint32_t>(p.payload.size()), patches, patchCount,
                written.data(), static_cast<uint32_t>(written.size()),
                Serves(p.portIndex) ? int32_t{p.portIndex} : -1, int64_t{p.delay} * 1000, needs});
            firstPatch += p.modifierArray.size();
        }
        table->responders.push_back(
            ResponderOp{c.program.bf_insns, r.counters.get(), table->profiles.data() + firstProfile,
                        static_cast<uint32_t>(table->profiles.size() - firstProfile)});
        table->owners.push_back(r.config);
        table->owners.push_back(r.counters);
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
