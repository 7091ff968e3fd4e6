/*
 * Wraps kernel eBPF objects reached through libbpf. Fd owns a descriptor and closes it, and
 * Program loads an instruction vector and keeps the resulting descriptor. RunProgram runs a loaded
 * descriptor on one frame, and PerCpuArray creates a per-CPU array map and reads, writes and sums
 * its values. Kernel failures become EbpfError carrying errno. Unavailable loads the smallest
 * program to tell whether loading works, returning the kernel's reason or an empty string.
 */
#include <orx/il/EbpfProgram.h>

#include "EbpfLog.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace orx::il::ebpf {

namespace {

std::string Reason(int error) {
    return std::string(std::strerror(error));
}

}  // namespace

Fd::~Fd() {
    if (m_fd >= 0)
        ::close(m_fd);
}

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed before the other's is taken; the self check keeps a
        // self-move from closing the descriptor it would keep.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.Release();
    }
    return *this;
}

int Fd::Release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
}

Program::Program(ProgramType type, const std::vector<Insn>& insns, const std::string& name)
    : m_type(type) {
    // The instructions reach the kernel by reinterpreting Insn as bpf_insn, so the two must be the
    // same size.
    static_assert(sizeof(Insn) == sizeof(bpf_insn));
    // The log is asked for only when the program is refused: writing it slows loading down.
    int fd = bpf_prog_load(static_cast<bpf_prog_type>(type), name.c_str(), "GPL",
                           reinterpret_cast<const bpf_insn*>(insns.data()), insns.size(), nullptr);
    if (fd < 0) {
        // errno is saved before the second load, which can change it, so the message gives the
        // first refusal's reason.
        const int error = errno;
        std::string log(1 << 20, '\0');
        LIBBPF_OPTS(bpf_prog_load_opts, opts);
        opts.log_buf = log.data();
        opts.log_size = static_cast<uint32_t>(log.size());
        opts.log_level = 1;
        fd = bpf_prog_load(static_cast<bpf_prog_type>(type), name.c_str(), "GPL",
                           reinterpret_cast<const bpf_insn*>(insns.data()), insns.size(), &opts);
        if (fd < 0) {
            // The zero-filled 1 MiB buffer is cut at its first zero byte, leaving only the text
            // the verifier wrote.
            log.resize(std::strlen(log.c_str()));
            throw EbpfError("the kernel refused the eBPF program " + name + " (" +
                                std::to_string(insns.size()) + " instructions): " + Reason(error) +
                                (log.empty() ? "" : "; verifier: " + VerifierTail(log, 4)),
                            error);
        }
    }
    m_fd = ebpf::Fd(fd);
}

TestRun RunProgram(int fd, ProgramType type, const std::vector<uint8_t>& frame, uint32_t repeat) {
    // The kernel runs an XDP program only on a frame that holds an Ethernet header.
    if (type == ProgramType::kXdp && frame.size() < 14)
        throw std::invalid_argument("a frame of " + std::to_string(frame.size()) +
                                    " bytes: the kernel runs XDP programs on 14 bytes or more");
    TestRun out;
    // Room for a frame the program makes longer.
    out.frame.resize(frame.size() + 4096);
    LIBBPF_OPTS(bpf_test_run_opts, opts);
    opts.data_in = frame.data();
    opts.data_size_in = static_cast<uint32_t>(frame.size());
    opts.data_out = out.frame.data();
    opts.data_size_out = static_cast<uint32_t>(out.frame.size());
    opts.repeat = repeat;
    if (bpf_prog_test_run_opts(fd, &opts) != 0)
        throw EbpfError("running the eBPF program on a frame failed: " + Reason(errno), errno);
    out.result = opts.retval;
    out.durationNs = opts.duration;
    // Only for XDP is the output frame what the kernel wrote, cut to the length it reports; other
    // types return the input frame unchanged.
    if (type == ProgramType::kXdp)
        out.frame.resize(opts.data_size_out);
    else
        out.frame = frame;
    return out;
}

PerCpuArray::PerCpuArray(const std::string& name, uint32_t valueBytes, uint32_t count)
    : m_valueBytes(valueBytes), m_count(count) {
    const int fd =
        bpf_map_create(BPF_MAP_TYPE_PERCPU_ARRAY, name.c_str(), 4, valueBytes, count, nullptr);
    if (fd < 0)
        throw EbpfError("the kernel refused the eBPF map " + name + ": " + Reason(errno), errno);
    m_fd = ebpf::Fd(fd);
}

void PerCpuArray::CheckKey(uint32_t key) const {
    if (key >= m_count)
        throw std::out_of_range("key " + std::to_string(key) + " of an eBPF map of " +
                                std::to_string(m_count) + " values");
}

int PerCpuArray::PossibleCpus() {
    // Counted on the first call only; if that throws, the static stays uninitialised and the next
    // call tries again. libbpf reports failure as a negative error number, negated here.
    static const int cpus = [] {
        const int n = libbpf_num_possible_cpus();
        if (n <= 0)
            throw EbpfError("cannot tell how many CPUs the system has: " + Reason(-n), -n);
        return n;
    }();
    return cpus;
}

// Per-CPU values are laid out 8-byte aligned, one after the other.
std::vector<uint8_t> PerCpuArray::Read(uint32_t key) const {
    CheckKey(key);
    // Each CPU's value is padded to a multiple of 8 bytes: 12 value bytes give a stride of 16, so
    // 4 CPUs need 64 bytes, and the copy below drops the padding to return 48.
    const size_t stride = (m_valueBytes + 7) / 8 * 8;
    std::vector<uint8_t> all(stride * PossibleCpus());
    if (bpf_map_lookup_elem(m_fd.Get(), &key, all.data()) != 0)
        throw EbpfError(
            "reading key " + std::to_string(key) + " of an eBPF map failed: " + Reason(errno),
            errno);
    std::vector<uint8_t> out;
    out.reserve(size_t{m_valueBytes} * PossibleCpus());
    for (int c = 0; c < PossibleCpus(); ++c)
        out.insert(out.end(), all.begin() + c * stride, all.begin() + c * stride + m_valueBytes);
    return out;
}

void PerCpuArray::WriteAll(uint32_t key, const std::vector<uint8_t>& value) const {
    CheckKey(key);
    if (value.size() != m_valueBytes)
        throw std::invalid_argument("an eBPF map value of " + std::to_string(value.size()) +
                                    " bytes where " + std::to_string(m_valueBytes) + " are kept");
    const size_t stride = (m_valueBytes + 7) / 8 * 8;
    std::vector<uint8_t> all(stride * PossibleCpus());
    // Every CPU's slot gets the same value, padding stays zero, and BPF_ANY creates or replaces
    // the entry.
    for (int c = 0; c < PossibleCpus(); ++c)
        std::memcpy(all.data() + c * stride, value.data(), value.size());
    if (bpf_map_update_elem(m_fd.Get(), &key, all.data(), BPF_ANY) != 0)
        throw EbpfError(
            "writing key " + std::to_string(key) + " of an eBPF map failed: " + Reason(errno),
            errno);
}

std::vector<uint64_t> PerCpuArray::Sum(uint32_t key) const {
    const std::vector<uint8_t> all = Read(key);
    // Fields are whole 64-bit words in host order; bytes past the last multiple of 8 are not
    // summed. With 16 value bytes and 2 CPUs, sums[0] adds bytes 0-7 and 16-23 of Read's packed
    // output.
    std::vector<uint64_t> sums(m_valueBytes / 8, 0);
    for (int c = 0; c < PossibleCpus(); ++c) {
        for (size_t i = 0; i < sums.size(); ++i) {
            uint64_t v;
            std::memcpy(&v, all.data() + size_t{m_valueBytes} * c + i * 8, 8);
            sums[i] += v;
        }
    }
    return sums;
}

std::string Unavailable() {
    // The smallest program there is: return 0.
    Assembler a;
    a.Mov64(R0, 0);
    a.Exit();
    try {
        // The program is destroyed at the end of the try block, closing its descriptor, so the
        // probe leaves nothing loaded.
        Program p(ProgramType::kSocketFilter, a.Finish(), "orx_probe");
    } catch (const EbpfError& e) {
        return e.what();
    }
    return "";
}

}  // namespace orx::il::ebpf
