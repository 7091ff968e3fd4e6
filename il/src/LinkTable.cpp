#include <orx/il/LinkTable.h>

namespace orx::il {

void LinkTable::Write(const LinkView& link) {
    std::lock_guard lock(m_mutex);
    m_rows[link.port] = link;
}

void LinkTable::Remove(uint16_t port) {
    std::lock_guard lock(m_mutex);
    m_rows.erase(port);
}

std::vector<LinkView> LinkTable::Read() const {
    std::lock_guard lock(m_mutex);
    std::vector<LinkView> out;
    out.reserve(m_rows.size());
    for (const auto& [port, link] : m_rows)
        out.push_back(link);
    return out;
}

}  // namespace orx::il
