#pragma once

// The counters of the ports answered on live interfaces, one row per port: written by the
// threads that answer the ports (LiveRunner), read by the control path (SQL, ildiag.ShowLinks).
// Neither side waits for more than the copy of a row.

#include <cstdint>
#include <map>
#include <mutex>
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

  private:
    mutable std::mutex m_mutex;
    std::map<uint16_t, LinkView> m_rows;
};

}  // namespace orx::il
