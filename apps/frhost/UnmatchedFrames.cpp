/*
 * Tracks, for each in-process port of a run, how many received frames no responder matched, and
 * optionally saves them to a pcap file per requested port. The constructor checks the requested
 * ports against the scenario's ports and opens one file per matched request. Only after every
 * check passes does it attach the files to the port engines. Counts can be read during the run.
 * Finish detaches and closes the files and reports each port's total, and the destructor detaches
 * any file still attached.
 */
#include "UnmatchedFrames.h"

#include <stdexcept>

#include <orx/il/IlServer.h>
#include <orx/il/PcapFiles.h>

namespace frhost {

struct UnmatchedFrames::Port {
    std::string name;
    orx::il::PortEngine* engine = nullptr;
    // The engine's counter at construction, subtracted so that counts cover only this run.
    uint64_t before = 0;  // unmatched before this run
    std::string path;
    std::unique_ptr<orx::il::PcapFileSink> file;
};

UnmatchedFrames::UnmatchedFrames(
    const std::map<std::pair<const ModuleIl*, uint16_t>, std::string>& ports,
    const std::map<std::string, std::string>& files, uint64_t limit)
    : m_limit(limit) {
    // Each requested file name starts as not found. A name still false after all ports are seen is
    // not a port of the scenario.
    std::map<std::string, bool> placed;
    for (const auto& [name, path] : files)
        placed[name] = false;
    for (const auto& [place, name] : ports) {
        orx::il::IlServer* il = place.first->il.get();
        auto wanted = files.find(name);
        // A port served by a remote endpoint has no in-process engine. That is an error only when
        // a file was asked for it.
        if (!il) {
            if (wanted != files.end()) {
                throw std::runtime_error("--unmatched " + name + ": port " + name +
                                         " is served by " + place.first->endpoint +
                                         ", not in process");
            }
            continue;
        }
        orx::il::PortEngine* engine = il->Engine(place.second);
        if (!engine)
            continue;
        auto port = std::make_unique<Port>();
        port->name = name;
        port->engine = engine;
        port->before = engine->Unmatched();
        if (wanted != files.end()) {
            placed[name] = true;
            port->path = wanted->second;
            port->file = std::make_unique<orx::il::PcapFileSink>(port->path);
        }
        m_ports.push_back(std::move(port));
    }
    for (const auto& [name, found] : placed) {
        if (!found)
            throw std::runtime_error("--unmatched " + name + ": \"" + name +
                                     "\" is not a port of the scenario");
    }
    // Engines receive their files only after all validation. If the constructor throws earlier, no
    // engine is left pointing at a file that is destroyed along with m_ports.
    for (auto& port : m_ports) {
        if (port->file)
            port->engine->KeepUnmatched(port->file.get(), m_limit);
    }
}

UnmatchedFrames::~UnmatchedFrames() {
    for (auto& port : m_ports) {
        if (port->file)
            port->engine->KeepUnmatched(nullptr, 0);
    }
}

std::vector<UnmatchedCount> UnmatchedFrames::Counts() const {
    std::vector<UnmatchedCount> out;
    // portHandle is not filled in here and stays 0.
    for (const auto& port : m_ports)
        out.push_back(UnmatchedCount{port->name, port->engine->Unmatched() - port->before});
    return out;
}

// Detaches each file before closing it, so the engine stops writing first. Ports with no unmatched
// frames and no file are left out. For example, with a limit of 100 and 250 unmatched frames, the
// line says the first 100 were written.
std::vector<std::string> UnmatchedFrames::Finish() {
    std::vector<std::string> lines;
    for (auto& port : m_ports) {
        if (port->file) {
            port->engine->KeepUnmatched(nullptr, 0);
            port->file->Close();
        }
        const uint64_t n = port->engine->Unmatched() - port->before;
        if (n == 0 && !port->file)
            continue;
        std::string line = "port " + port->name + ": " + std::to_string(n) +
                           " received frame(s) matched no running responder";
        if (port->file) {
            line += n == 0 ? "; " + port->path + " holds none"
                    : n <= m_limit
                        ? ", written to " + port->path
                        : ", the first " + std::to_string(m_limit) + " written to " + port->path;
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace frhost
