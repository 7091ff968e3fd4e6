#pragma once

// `frhost run --trace N`: a line for each of the first N frames each in-process port receives,
// saying what the frame is, which responders were tried and matched, and what was sent:
//   port1 #1 09:14:02.318220 42 B 02:00:00:00:00:0b > ff:ff:ff:ff:ff:ff, ethertype ARP
//   (0x0806), length 42: Request who-has 192.0.2.2 tell 192.0.2.1, length 28 | tried arp
//   (indexed: 1 of 9 running) | matched arp | sent 42 B on port1 after 0 us
// The time is the frame's timestamp (a capture's, or the interface's receive time), UTC.

#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>
#include <string>

#include <orx/il/PortEngine.h>

namespace frhost {

class TracePrinter final : public orx::il::FrameTracer {
  public:
    // `configurations`: names by handle; `ports`: names by the IL's port index.
    TracePrinter(std::ostream& out, std::map<uint32_t, std::string> configurations,
                 std::map<uint16_t, std::string> ports)
        : m_out(out), m_configurations(std::move(configurations)), m_ports(std::move(ports)) {}

    // Frame path threads of several ports may call it at once: each line is written whole.
    void Trace(const orx::il::FrameTrace& trace) override;

    // The line of `trace`, without its end of line.
    std::string Line(const orx::il::FrameTrace& trace) const;

  private:
    std::string Configuration(uint32_t handle) const;
    std::string Port(uint16_t port) const;

    std::ostream& m_out;
    std::map<uint32_t, std::string> m_configurations;
    std::map<uint16_t, std::string> m_ports;
    std::mutex m_mutex;
};

}  // namespace frhost
