#pragma once

// eBPF programs and maps loaded into the kernel, held by their file descriptors.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <orx/il/EbpfAssembler.h>

namespace orx::il::ebpf {

// Raised when the kernel refuses a program or a map: says what and why (the verifier's last
// lines for a program; EPERM when the process may not load programs).
class EbpfError : public std::runtime_error {
  public:
    EbpfError(const std::string& what, int error) : std::runtime_error(what), m_error(error) {}
    // The errno the kernel returned.
    int Error() const { return m_error; }

  private:
    int m_error;
};

// A file descriptor closed with its owner.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd();
    Fd(Fd&& other) noexcept : m_fd(other.Release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    int Release();
    explicit operator bool() const { return m_fd >= 0; }

  private:
    int m_fd = -1;
};

// Program types and their context, as numbered by <linux/bpf.h>.
enum class ProgramType : uint32_t { kSocketFilter = 1, kXdp = 6 };

// What a program returned for one frame run through it by the kernel, and the frame as the
// program left it.
struct TestRun {
    uint32_t result = 0;
    std::vector<uint8_t> frame;
    uint32_t durationNs = 0;  // the kernel's mean time per run
};

// Runs the loaded program `fd` of `type` `repeat` times on `frame` in the kernel
// (BPF_PROG_TEST_RUN), each run on the frame as given; raises EbpfError. An XDP program runs on
// frames of 14 bytes or more.
TestRun RunProgram(int fd, ProgramType type, const std::vector<uint8_t>& frame,
                   uint32_t repeat = 1);

class Program {
  public:
    // Verifies and loads `insns`; raises EbpfError with the verifier's reason.
    Program(ProgramType type, const std::vector<Insn>& insns, const std::string& name);
    int Fd() const { return m_fd.Get(); }
    // Runs the program once on `frame` in the kernel (RunProgram).
    TestRun Run(const std::vector<uint8_t>& frame) const { return RunProgram(Fd(), m_type, frame); }

  private:
    ProgramType m_type;
    ebpf::Fd m_fd;
};

// An array map, one value per CPU, of `count` values of `valueBytes` bytes each.
class PerCpuArray {
  public:
    PerCpuArray(const std::string& name, uint32_t valueBytes, uint32_t count);
    int Fd() const { return m_fd.Get(); }
    uint32_t ValueBytes() const { return m_valueBytes; }
    // The value at `key` (< `count`) of every CPU, one after the other (PossibleCpus() of them).
    std::vector<uint8_t> Read(uint32_t key) const;
    // Sets the value at `key` on every CPU to `value` (ValueBytes() bytes).
    void WriteAll(uint32_t key, const std::vector<uint8_t>& value) const;
    // The 64-bit counters at `key`, each summed over the CPUs.
    std::vector<uint64_t> Sum(uint32_t key) const;
    static int PossibleCpus();

  private:
    // Raises std::out_of_range for a key past the map's values.
    void CheckKey(uint32_t key) const;

    ebpf::Fd m_fd;
    uint32_t m_valueBytes;
    uint32_t m_count;
};

// Whether this process may load programs at all: "" when it may, else why not (no permission,
// a kernel without eBPF). Tests say this when they skip.
std::string Unavailable();

}  // namespace orx::il::ebpf
