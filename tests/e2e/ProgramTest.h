#pragma once

// frhost run as a user would, each test in a directory of its own: to its end, or in the
// background to be signalled.

#include <memory>
#include <string>
#include <vector>

#include "Programs.h"

namespace e2etest {

using namespace testsupport;

class ProgramTest : public ::testing::Test {
  protected:
    // frhost behind `prefix` (e.g. `ip netns exec NS`), its output in the directory's out and err.
    std::unique_ptr<Process> Background(const std::vector<std::string>& args,
                                        std::vector<std::string> prefix = {}) const {
        prefix.push_back(FRHOST_PATH);
        prefix.insert(prefix.end(), args.begin(), args.end());
        return std::make_unique<Process>(prefix, dir / "out", dir / "err");
    }
    Outcome Frhost(const std::vector<std::string>& args) const { return Background(args)->Wait(); }

    std::string Write(const std::string& name, const std::string& text) const {
        return dir.Write(name, text);
    }
    static std::string Example(const std::string& name) {
        return std::string(ORX_EXAMPLES_DIR) + "/" + name;
    }

    TestDir dir;
};

}  // namespace e2etest
