#pragma once

// The built programs (frhost, frild) and the system's tools, run by the tests as a user would:
// a shell command to its end, or a program in the background whose output goes to files, to be
// signalled and waited for with a bound; whatever still runs when its object goes is killed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Runs `command` through the shell, stdout and stderr together; gives the exit status.
inline int RunCommand(const std::string& command, std::string* output = nullptr) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return -1;
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    const int status = ::pclose(pipe);
    if (output)
        *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A directory of the running test's own (ctest runs the tests of one program side by side),
// emptied first and removed afterwards.
class TestDir {
  public:
    TestDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name() + "_" +
                           std::to_string(::getpid());
        std::replace(name.begin(), name.end(), '/', '_');
        m_path = fs::path(::testing::TempDir()) / name;
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~TestDir() { fs::remove_all(m_path); }
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;

    const fs::path& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }
    std::string Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(m_path / name, std::ios::binary) << bytes;
        return *this / name;
    }

  private:
    fs::path m_path;
};

struct Outcome {
    int status = -1;  // exit status; -1 when the program did not exit by itself
    int signal = 0;   // the signal that ended it
    bool timedOut = false;
    std::string out, err;
};

// A program in the background, stdout and stderr to files (one file when they are the same),
// started without ORX_LOG (it would change what the programs print). `env` and a prefix that
// execs its last argument (`ip netns exec NS`) keep the pid the program's, so signals reach it.
class Process {
  public:
    Process(std::vector<std::string> argv, fs::path out, fs::path err)
        : m_out(std::move(out)), m_err(std::move(err)) {
        argv.insert(argv.begin(), {"env", "-u", "ORX_LOG"});
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        if (m_err == m_out)
            posix_spawn_file_actions_adddup2(&files, 1, 2);
        else
            posix_spawn_file_actions_addopen(&files, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
        if (posix_spawnp(&m_pid, args[0], &files, nullptr, args.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&files);
    }
    ~Process() { Kill(SIGKILL); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    void Signal(int sig) const {
        if (m_pid > 0)
            ::kill(m_pid, sig);
    }
    std::string Out() const { return ReadAll(m_out); }
    std::string Err() const { return ReadAll(m_err); }
    // Whether it exited already (the status is then Wait's).
    bool Exited() {
        if (m_pid > 0 && ::waitpid(m_pid, &m_raw, WNOHANG) == m_pid)
            m_pid = 0;
        return m_pid == 0;
    }
    // Waits for the end; a program still running after `limit` is killed (timedOut).
    Outcome Wait(std::chrono::milliseconds limit = 30s) {
        Outcome o;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (m_pid > 0 && !Exited() &&
               !(o.timedOut = std::chrono::steady_clock::now() > deadline))
            std::this_thread::sleep_for(5ms);
        if (o.timedOut) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        } else if (m_pid == 0) {
            o.status = WIFEXITED(m_raw) ? WEXITSTATUS(m_raw) : -1;
            o.signal = WIFSIGNALED(m_raw) ? WTERMSIG(m_raw) : 0;
        }
        m_pid = -1;
        o.out = Out();
        o.err = Err();
        return o;
    }
    // Sends `sig` and waits up to 5 s for the end; gives the exit status, -1 when it had to be
    // killed or was gone already.
    int Kill(int sig) {
        Signal(sig);
        return m_pid > 0 ? Wait(5s).status : -1;
    }

  private:
    pid_t m_pid = -1;
    int m_raw = 0;
    fs::path m_out, m_err;
};

#ifdef ORX_FRILD_PATH
inline const char* kFrild = ORX_FRILD_PATH;

// frild in the background, its output in `log`, waited for (10 s at most) until it says where
// it serves: with "tcp://127.0.0.1:0" it binds a port the system picks, so tests running side
// by side never race for one. A tcp endpoint without --curve-secret is served --insecure (the
// tests of plain tcp); tests of the refusal run frild themselves.
class Frild : public Process {
  public:
    static constexpr const char* kAnyLoopbackPort = "tcp://127.0.0.1:0";

    Frild(std::vector<std::string> args, const fs::path& log, std::vector<std::string> prefix = {})
        : Process(Argv(std::move(args), std::move(prefix)), log, log) {
        for (int i = 0; i < 1000 && Started() && !Exited(); ++i) {
            const std::string text = Out();
            const size_t on = text.find(" on ", text.find("frild: serving"));
            const size_t end = on == std::string::npos ? on : text.find_first_of(" \n", on + 4);
            if (end != std::string::npos) {
                m_endpoint = text.substr(on + 4, end - on - 4);
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
        throw std::runtime_error("frild did not start within 10 s: " + Out());
    }
    std::string Log() const { return Out(); }
    // The endpoint it reported, e.g. "tcp://127.0.0.1:40123".
    const std::string& Endpoint() const { return m_endpoint; }
    // The same port on the loopback address (for a daemon bound to 0.0.0.0).
    std::string LoopbackEndpoint() const {
        return "tcp://127.0.0.1" + m_endpoint.substr(m_endpoint.rfind(':'));
    }

  private:
    static std::vector<std::string> Argv(std::vector<std::string> args,
                                         std::vector<std::string> prefix) {
        auto has = [&args](const char* word) {
            return std::find(args.begin(), args.end(), word) != args.end();
        };
        auto bind = std::find(args.begin(), args.end(), std::string("--bind"));
        if (bind != args.end() && bind + 1 != args.end() && bind[1].rfind("tcp://", 0) == 0 &&
            !has("--curve-secret") && !has("--insecure")) {
            args.push_back("--insecure");
        }
        prefix.push_back(kFrild);
        prefix.insert(prefix.end(), args.begin(), args.end());
        return prefix;
    }
    std::string m_endpoint;
};
#endif

}  // namespace testsupport
