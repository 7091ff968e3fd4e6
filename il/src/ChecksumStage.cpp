/*
 * Loads the checksum stage from an eBPF object built into the library. libbpf's messages go to the
 * il.ebpf log, routed once per process. Opening binds the object's scratch map to a map the caller
 * made, so both stages share it; a failed load is repeated once with the verifier's log captured,
 * and the log's tail goes into the error.
 */
#include "ChecksumStage.h"

#include <bpf/libbpf.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include <orx/framework/NamedLogger.h>

#include "EbpfLog.h"

namespace orx::bpf {
extern const unsigned char kChecksumStageObject[];
extern const size_t kChecksumStageObjectSize;
}  // namespace orx::bpf

namespace orx::il::ebpf {

namespace {

constinit orx::framework::NamedLogger g_ebpfLog{"il.ebpf"};

// libbpf says what it does on stderr unless told otherwise: its lines go to the log instead.
int LibbpfPrint(enum libbpf_print_level level, const char* format, va_list args) {
    char line[512];
    const int n = std::vsnprintf(line, sizeof line, format, args);
    // vsnprintf returns the untruncated length, so the text is cut to what the buffer holds; a
    // negative return gives empty text.
    std::string text(line, n < 0 ? 0 : std::min<size_t>(n, sizeof line - 1));
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    // Warnings are logged as warnings; libbpf's info and debug lines go to debug.
    if (level == LIBBPF_WARN)
        ORX_LOG_WARN(g_ebpfLog, "libbpf: " + text);
    else
        ORX_LOG_DEBUG(g_ebpfLog, "libbpf: " + text);
    return 0;
}

void RouteLibbpfOutput() {
    static std::once_flag once;
    // call_once installs the print function a single time, even when stages are made from several
    // threads.
    std::call_once(once, [] { libbpf_set_print(LibbpfPrint); });
}

constexpr const char* kProgram = "orx_checksum_stage";
constexpr const char* kScratchMap = "orx_scratch";

// The built-in object opened, its scratch map bound to `scratch`; `log` (if any) receives the
// verifier's log when it is loaded.
bpf_object* OpenStage(int scratch, std::string* log) {
    LIBBPF_OPTS(bpf_object_open_opts, opts);
    opts.object_name = "orx_checksum_stage";
    // Level 1 has the kernel write the verifier log into the string's own buffer, sized by the
    // caller.
    if (log != nullptr) {
        opts.kernel_log_buf = log->data();
        opts.kernel_log_size = log->size();
        opts.kernel_log_level = 1;
    }
    bpf_object* object = bpf_object__open_mem(orx::bpf::kChecksumStageObject,
                                              orx::bpf::kChecksumStageObjectSize, &opts);
    if (object == nullptr) {
        // errno is read at once, before building the message can change it.
        const int error = errno;
        throw EbpfError("the built-in eBPF object " + std::string(kProgram) +
                            " cannot be opened: " + std::strerror(error),
                        error);
    }
    // The first stage is loaded without an attach type, and a program array takes only
    // programs loaded as its first one was.
    bpf_program* program = bpf_object__find_program_by_name(object, kProgram);
    if (program != nullptr)
        bpf_program__set_expected_attach_type(program, static_cast<bpf_attach_type>(0));
    bpf_map* map = bpf_object__find_map_by_name(object, kScratchMap);
    // bpf_map__reuse_fd returns a negative errno; negated here so 0 means the map is bound.
    const int error = map == nullptr ? ENOENT : -bpf_map__reuse_fd(map, scratch);
    if (error != 0) {
        // Closed here before throwing, as no ChecksumStage owns the object yet.
        bpf_object__close(object);
        throw EbpfError("the eBPF program " + std::string(kProgram) +
                            " cannot use the scratch map " + "given to it: " + std::strerror(error),
                        error);
    }
    return object;
}

}  // namespace

PerCpuArray ChecksumStage::NewScratch() {
    return PerCpuArray(kScratchMap, sizeof(orx_xdp_scratch), 1);
}

ChecksumStage::ChecksumStage(const PerCpuArray& scratch) {
    RouteLibbpfOutput();
    // The stage reads orx_xdp_scratch values, so a map of any other value size is refused before
    // loading.
    if (scratch.ValueBytes() != sizeof(orx_xdp_scratch))
        throw std::invalid_argument("a scratch map of " + std::to_string(scratch.ValueBytes()) +
                                    "-byte values where the checksum stage keeps " +
                                    std::to_string(sizeof(orx_xdp_scratch)));
    m_object = OpenStage(scratch.Fd(), nullptr);
    int error = -bpf_object__load(m_object);
    if (error != 0) {
        // Loaded again for the verifier's reason: writing the log slows loading down.
        bpf_object__close(m_object);
        m_object = nullptr;
        // A 16 MiB log, zero-filled so strlen finds where the verifier stopped writing.
        std::string log(16 << 20, '\0');
        bpf_object* again = OpenStage(scratch.Fd(), &log);
        // Only this load's log is used, not its result.
        bpf_object__load(again);
        bpf_object__close(again);
        log.resize(std::strlen(log.c_str()));
        throw EbpfError("the kernel refused the eBPF program " + std::string(kProgram) + ": " +
                            std::strerror(error) +
                            (log.empty() ? "" : "; verifier: " + VerifierTail(log, 4)),
                        error);
    }
    const bpf_program* program = bpf_object__find_program_by_name(m_object, kProgram);
    // A program the object lacks leaves m_fd at -1, handled below like a descriptor libbpf could
    // not give.
    m_fd = program == nullptr ? -1 : bpf_program__fd(program);
    if (m_fd < 0) {
        bpf_object__close(m_object);
        throw EbpfError("the built-in eBPF object holds no program " + std::string(kProgram),
                        ENOENT);
    }
}

ChecksumStage::~ChecksumStage() {
    bpf_object__close(m_object);
}

}  // namespace orx::il::ebpf
