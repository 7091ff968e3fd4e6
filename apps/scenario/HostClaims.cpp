/*
 * Finds a request frame that a host configuration would also answer. Each active host
 * configuration's string Filter is compiled with libpcap for Ethernet. Each active non-host
 * configuration with a FrameConfig has its received frame built and run through the filters of
 * hosts on the same port. The first match is returned as a DoubleAnswer naming the frame's path
 * and the host.
 */
#include "HostClaims.h"

#include <pcap/pcap.h>

#include <memory>

#include <orx/core/HostClasses.h>
#include "ModifierFields.h"

namespace orx::scenario {

using orx::framework::CScriptable;

namespace {

// What a test port compiles filters for: Ethernet frames of up to 65535 bytes.
constexpr int kSnapLength = 65535;

// A configuration counts as a host's when its description path starts with "hosts["; every other
// configuration is a frame sender checked against the hosts.
bool FromHost(const BuiltConfiguration& c) {
    return c.description->path.starts_with("hosts[");
}

// A host configuration's filter, compiled; empty when it does not compile (validation says so).
struct CompiledFilter {
    const BuiltConfiguration* config = nullptr;
    const orx::core::CPort* port = nullptr;
    bpf_program program{};
    // Held through unique_ptr in the vector below, so the program is freed once and never by a
    // moved-from copy.
    ~CompiledFilter() { pcap_freecode(&program); }
};

}  // namespace

std::optional<DoubleAnswer> FindDoubleAnswer(const std::vector<BuiltConfiguration>& configs) {
    // The dead handle only gives pcap_compile a link type and snap length; without it no check is
    // made.
    std::unique_ptr<pcap_t, void (*)(pcap_t*)> compiler(pcap_open_dead(DLT_EN10MB, kSnapLength),
                                                        pcap_close);
    if (!compiler)
        return std::nullopt;
    std::vector<std::unique_ptr<CompiledFilter>> hosts;
    for (const BuiltConfiguration& c : configs) {
        const ScenarioAttribute* filter = c.description->Find("Filter");
        if (!FromHost(c) || !c.object->GetActive() || !filter ||
            filter->value.kind != ScenarioValue::Kind::String) {
            continue;
        }
        auto compiled = std::make_unique<CompiledFilter>();
        compiled->config = &c;
        compiled->port = orx::core::PortOf(*c.object);
        // A filter that does not compile is simply left out here.
        if (pcap_compile(compiler.get(), &compiled->program, filter->value.text.c_str(), 1,
                         PCAP_NETMASK_UNKNOWN) == 0) {
            hosts.push_back(std::move(compiled));
        }
    }
    if (hosts.empty())
        return std::nullopt;

    for (const BuiltConfiguration& c : configs) {
        const ScenarioAttribute* frameConfig = c.description->Find("FrameConfig");
        if (FromHost(c) || !c.object->GetActive() || !frameConfig)
            continue;
        const orx::core::CPort* port = orx::core::PortOf(*c.object);
        FrameFields frame;
        std::vector<uint8_t> bytes;
        std::string why;
        if (!port ||
            !frame.Parse(c.object->GetT<std::string>(orx::core::PROP_PDU_FRAME_CONFIG), why) ||
            !frame.Received(bytes, why) || bytes.empty()) {
            continue;
        }
        pcap_pkthdr header{};
        // The whole frame counts as captured, so caplen equals len; a 60-byte frame gives 60 for
        // both.
        header.caplen = header.len = static_cast<bpf_u_int32>(bytes.size());
        for (const auto& host : hosts) {
            if (host->port != port || !pcap_offline_filter(&host->program, &header, bytes.data()))
                continue;
            // From a path like "hosts[2]/..." the message keeps "hosts[2]"; a path without '/' is
            // kept whole.
            const std::string& at = host->config->description->path;
            const CScriptable* probe = host->config->object->GetParent();
            return DoubleAnswer{
                frameConfig->path,
                "host \"" + (probe ? probe->GetName() : std::string()) + "\" (" +
                    at.substr(0, at.find('/')) + ") on " + port->GetName() +
                    " answers this request too, by its configuration \"" +
                    host->config->object->GetName() +
                    "\": the peer would get two replies; leave the answer to one of them "
                    "(the host's \"answer\", \"tcp\" or \"udp\", or this configuration's "
                    "Filter and FrameConfig)"};
        }
    }
    return std::nullopt;
}

}  // namespace orx::scenario
