#pragma once

// The hosts an IL serves. Each has a session with a result database and subscriptions of its
// own, so that its SQL and notifications see its configurations only; a port belongs to the
// session that configures it (or takes it with ildiag.Hello) until that session releases it or
// ends. Session 0 is the local host of an in-process IL: it holds nothing and is never refused.
// Control path only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <orx/il/Diag.h>
#include <orx/il/LinkTable.h>
#include "Responders.h"
#include "ResultStore.h"
#include "Subscriptions.h"

namespace orx::il {

class Sessions {
  public:
    using Id = Responders::Session;
    static constexpr Id kLocal = 0;
    using Sink = std::function<void(std::vector<uint8_t>)>;
    using Clock = std::function<int64_t()>;  // microseconds since the epoch

    struct Session {
        Session(Sessions& sessions, Id id, Sink notify);
        // A fresh database and no subscriptions.
        void Reset(Sessions& sessions, Id id);
        std::string peer;  // how its transport knows it: address, key
        std::string host;  // what it said of itself
        Sink sink;
        std::unique_ptr<ResultStore> store;
        std::unique_ptr<Subscriptions> subscriptions;
        std::map<uint16_t, LinkView> linkBase;  // live counters when the run began
        std::string notice;                     // the answer to every request from now on
    };

    // `links`: the live ports' counters as they run, for every session.
    Sessions(Responders& responders, const LinkTable& links, Clock clock);

    // The session, or Refused when it has ended.
    Session& Get(Id id);
    Id Open(std::string peer, Sink sink);
    // The session's configurations are removed (with `keep`: left stopped, to whoever takes
    // the port next), its subscriptions end and its ports are free; returns how many
    // configurations it had. End also forgets the session.
    size_t Release(Id id, bool keep);
    size_t End(Id id);
    // Called at every Release and End, once the session's own things have stopped, and for a
    // session whose port another takes over.
    void SetReleaseListener(std::function<void(Id)> listener) { m_released = std::move(listener); }
    // Every session, for the notifications.
    template <typename Fn>
    void ForEach(Fn&& fn) {
        for (auto& [id, s] : m_sessions)
            fn(id, *s);
    }

    // Refused when another session holds `port`.
    void Check(Id id, uint16_t port) const;
    // Check, then the port is the session's.
    void Claim(Id id, uint16_t port);
    // The host introduces itself and takes `hello.ports` (ports of other hosts too, with
    // takeOver); Refused, naming every port in the way, otherwise.
    void Hello(Id id, const HelloView& hello);
    // The live ports' counters as `id` sees them: counted from when it took the port or last
    // cleared it; ports of other hosts are left out.
    std::vector<LinkView> Links(Id id) const;
    void ClearLinks(Id id, uint16_t port);
    // "host ... since 12:01:03", or "" for a free port.
    std::string Holder(uint16_t port) const;
    std::string Who(Id id) const;

  private:
    struct Hold {
        Id session = kLocal;
        int64_t since = 0;
    };
    void Take(Id id, uint16_t port);
    std::string Held(uint16_t port) const;

    Responders& m_responders;
    const LinkTable& m_links;
    Clock m_clock;
    Id m_next = 1;
    std::map<Id, std::unique_ptr<Session>> m_sessions;
    std::map<uint16_t, Hold> m_holds;
    std::function<void(Id)> m_released;
};

}  // namespace orx::il
