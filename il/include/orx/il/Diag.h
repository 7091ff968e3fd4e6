#pragma once

// The IL's own diagnostic requests, outside the responder message set: what a port really
// holds ("ildiag.ShowResponders"), and, in the daemon, a replay of its capture files
// ("ildiag.Replay"). Both are ordinary requests of the IL's codec, so they travel over every
// transport; a failed answer is the usual failed response (faultCode, faultString).
//
// ildiag.ShowResponders, destination = a port index or Message::kNoDestination for all ports.
//   Response member "responders": array of structures, in port then handle order:
//     handle u32, port u16, filter string, running bool, vifHandle u32,
//     matched u64, transmitted u64, rate u32,
//     profiles: array of structures { port u16, delay u32 (microseconds), payload binary,
//                                     modifierCount u32 },
//     turnaroundSamples u64, turnaroundP50 i64, turnaroundP99 i64, turnaroundMax i64 (ns),
//     notSentTooShort u64, notSentRefused u64, notSentTooLarge u64, notSentQueuedAtStop u64
//     (an older IL's answer has none of these last eight: they read as 0).
//   Request member countersOnly bool (optional): the answer leaves out each responder's
//   filter, vifHandle and profiles, and the ports; what a host asks at every interval of a run.
//   Response member "ports": array of structures, one per port asked about, in port order:
//     port u16, running u32 (responders in the frame path's table), indexed u32 (of them, found
//     through a key), keys: array of structures { key string, responders u32, values u32 },
//     alwaysRun: array of u32 (handles of the running responders whose filters run on every
//     frame). Older answers without it parse as no ports.
//
// ildiag.ShowLinks: the live interfaces of the IL's ports (none while no port runs on one).
//   Response member "links": array of structures, in port order:
//     port u16, interface string, received u64 (frames captured and handed to the responders),
//     captureDropped u64 (dropped by the capture buffer), interfaceDropped u64 (dropped by the
//     interface), transmitted u64, transmitFailed u64 (frames the system did not take),
//     error string (why the port ended; "" while it runs), tooLong u64, interfaceLosses u64,
//     unmatched u64 (received frames no running responder matched); an older IL's answer lacks
//     the last three (read as 0).
//
// Host sessions of a daemon (every host that connects has one; an in-process IL has one host):
// ildiag.Hello: a host says who it is and takes the ports it will use.
//   Request members: host string (what the host says of itself), ports array of u16,
//     takeOver bool (take ports another host holds: that host's responders on them go).
//   Response members: instance string (this IL's identity, new at every start), version
//     string, leaseMs u32 (how long a silent host keeps its ports), replays bool (captures are
//     replayed on ildiag.Replay), ports: array of structures, every port served, in order:
//     { port u16, interface string ("" without a live interface), holder string ("" when
//     free; the holding host and since when), responders u32 (configurations it holds) }.
//   Refused, naming each port and its holder, when a port is not served or is held by
//   another host and takeOver is false.
// ildiag.Lease: keeps the host's session (and its ports) alive; any request does. Response
//   member: instance string.
// ildiag.Release: the host is done with its ports. Request member: keep bool (its
//   configurations stay, stopped, until another host takes the port; otherwise they are
//   removed). Response member: removed u32 (configurations removed or left behind).
// A host whose ports another host took over (or whose lease ran out) is told so by the failed
// answer to each of its requests from then on.
//
// ildiag.Replay (answered by frild only): replays every capture given with --pcap-in from its
//   start, in the capture's own time, and rewrites each --pcap-out file. Answered at once, with
//   member notifies bool (true): the replay has started, and its end is told to the host that
//   asked by the notification ildiag.ReplayEnded. Refused while a replay is under way (any
//   host's). A daemon of an earlier version answered only at the end, with the member "ports"
//   of ildiag.ReplayEnded.
// ildiag.ReplayEnded (a notification, to the host whose request started the replay): its
//   sequence number is that request's. Members: ports: array of structures
//     { port u16, framesRead u64, framesWritten u64, unmatched u64 (of the frames read, those
//     no running responder matched; an older daemon does not send it) }, one per port read or
//     written, in order;
//   error string (why the replay failed, naming the file; "" when it did not); stopped bool
//   (its host asked it to stop, released its ports or went away before the captures' end).
// ildiag.StopReplay (frild only): ends the replay this host started, as if its captures ended
//   there; its outputs are flushed and closed and ildiag.ReplayEnded follows. Response member
//   stopping bool (false: no replay was under way). Refused when the replay is another host's.
//   A host's replay stops also when it releases its ports, another host takes one over or its
//   session ends.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <orx/il/DaemonView.h>
#include <orx/il/HelloView.h>
#include <orx/il/IlTypes.h>
#include <orx/il/LinkView.h>
#include <orx/il/PortDispatchView.h>
#include <orx/il/ReplayEndView.h>
#include <orx/il/ResponderView.h>

class Message;

namespace orx::il {
namespace diag {

inline constexpr const char* kShowResponders = "ildiag.ShowResponders";
inline constexpr const char* kReplay = "ildiag.Replay";
inline constexpr const char* kReplayEnded = "ildiag.ReplayEnded";
inline constexpr const char* kStopReplay = "ildiag.StopReplay";
inline constexpr const char* kShowLinks = "ildiag.ShowLinks";
inline constexpr const char* kHello = "ildiag.Hello";
inline constexpr const char* kLease = "ildiag.Lease";
inline constexpr const char* kRelease = "ildiag.Release";

// A failed response, or an answer whose members are missing or of the wrong kind. The text is
// the IL's faultString, or names the member that is wrong.
class DiagError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Builds the request into `message` (cleared first). `destination`: a port index, or
// Message::kNoDestination (the default) for every port; `countersOnly`: the responders'
// counters without their filters and profiles, and no ports.
void CreateShowRequest(Message* message, uint32_t destination = 0xFFFFFFFFu,
                       bool countersOnly = false);
// Whether the request asks for the counters only.
bool ParseShowRequest(const Message& request);
void CreateShowResponse(Message* message, const std::vector<ResponderView>& responders,
                        const std::vector<PortDispatchView>& ports = {}, bool countersOnly = false);
std::vector<ResponderView> ParseShowResponse(const Message& response);
std::vector<PortDispatchView> ParseShowDispatch(const Message& response);

void CreateLinksRequest(Message* message);
void CreateLinksResponse(Message* message, const std::vector<LinkView>& links);
std::vector<LinkView> ParseLinksResponse(const Message& response);

void CreateReplayRequest(Message* message);
// The answer of a replay that has started.
void CreateReplayResponse(Message* message);
// Empty when the replay has started and its end comes as ildiag.ReplayEnded; the end itself
// when the daemon (of an earlier version) answered once the replay had finished.
std::optional<ReplayEndView> ParseReplayResponse(const Message& response);
// The end of the replay that the request numbered `replaySeq` started.
void CreateReplayEnded(Message* message, uint32_t replaySeq, const ReplayEndView& end);
ReplayEndView ParseReplayEnded(const Message& notification);
void CreateStopReplayRequest(Message* message);
void CreateStopReplayResponse(Message* message, bool stopping);
bool ParseStopReplayResponse(const Message& response);

void CreateHelloRequest(Message* message, const HelloView& hello);
HelloView ParseHelloRequest(const Message& request);
void CreateHelloResponse(Message* message, const DaemonView& daemon);
DaemonView ParseHelloResponse(const Message& response);

void CreateLeaseRequest(Message* message);
void CreateLeaseResponse(Message* message, const std::string& instance);
std::string ParseLeaseResponse(const Message& response);

void CreateReleaseRequest(Message* message, bool keep);
bool ParseReleaseRequest(const Message& request);
void CreateReleaseResponse(Message* message, uint32_t removed);
uint32_t ParseReleaseResponse(const Message& response);

// The faultString of a failed response ("" for another message).
std::string FaultText(const Message& response);

}  // namespace diag
}  // namespace orx::il
