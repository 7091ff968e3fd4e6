#include <orx/il/LinkTable.h>

namespace orx::il {

void LinkTable::Write(const LinkView& link) {
    std::lock_guard lock(m_mutex);
    m_rows[link.port] = link;
}

void LinkTable::Remove(uint16_t port) {
    std::lock_guard lock(m_mutex);
    m_rows.erase(port);
    m_hooks.erase(port);
}

void LinkTable::WriteHook(uint16_t port, std::map<uint32_t, std::string> responders) {
    std::lock_guard lock(m_mutex);
    m_hooks[port] = std::move(responders);
}

std::string LinkTable::Hook(uint16_t port, uint32_t handle) const {
    std::lock_guard lock(m_mutex);
    const auto p = m_hooks.find(port);
    if (p == m_hooks.end())
        return "";
    const auto r = p->second.find(handle);
    return r == p->second.end() ? "" : r->second;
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
