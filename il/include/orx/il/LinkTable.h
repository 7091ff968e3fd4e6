#pragma once

// The counters of the ports answered on live interfaces, one row per port: written by the
// threads that answer the ports (LiveRunner), read by the control path (SQL, ildiag.ShowLinks).
// Neither side waits for more than the copy of a row.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <orx/il/Diag.h>

namespace orx::il {

class LinkTable {
  public:
    // `link` becomes the row of its port.
    void Write(const LinkView& link);
    void Remove(uint16_t port);
    // Every row, in port order.
    std::vector<LinkView> Read() const;
    // How the port's XDP hook answers for each responder (by handle: a port is held by one
    // host): "hook", or why the capture path answers for it (ResponderView::xdp).
    void WriteHook(uint16_t port, std::map<uint32_t, std::string> responders);
    // "" when the port has no hook or the responder is not among those written.
    std::string Hook(uint16_t port, uint32_t handle) const;

  private:
    mutable std::mutex m_mutex;
    std::map<uint16_t, LinkView> m_rows;
    std::map<uint16_t, std::map<uint32_t, std::string>> m_hooks;
};

}  // namespace orx::il
