// What frhost shows and writes about how responders are answered (the kernel's XDP hook or the
// capture path), from the views the test ports tell: said only where a port has a hook, and
// otherwise every table and file exactly as without it.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "IlWiring.h"
#include "Programs.h"
#include "RunDisplay.h"

namespace {

using frhost::LinkRow;
using frhost::ResultRow;
using frhost::ResultTable;
using frhost::XdpStates;
using testsupport::TestDir;

std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Three configurations on two ports, with their counters.
ResultTable Configurations() {
    return ResultTable{
        {"MatchedRxFrameCount", "TxFrameCount"},
        {ResultRow{"arp", "port1", 11, {"5", "5"}}, ResultRow{"delayed", "port1", 12, {"3", "3"}},
         ResultRow{"other", "port2", 13, {"0", "0"}}}};
}

orx::il::ResponderView Responder(const std::string& xdp) {
    orx::il::ResponderView r;
    r.port = 0;
    r.handle = 11;
    r.filter = "arp";
    r.running = true;
    r.matched = 5;
    r.transmitted = 5;
    r.profiles.push_back(orx::il::ProfileView{});
    r.xdp = xdp;
    return r;
}

TEST(RunOutputTest, ApplyShowSaysHowAResponderIsAnsweredOnlyWhenItsPortHasAHook) {
    std::ostringstream none, hook, capture;
    frhost::PrintResponder(Responder(""), none);
    frhost::PrintResponder(Responder("hook"), hook);
    frhost::PrintResponder(Responder("its response waits for a delay"), capture);
    const auto lines = Lines(none.str());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "  port 0 responder 11 filter \"arp\" running matched 5 transmitted 5");
    EXPECT_EQ(none.str().find("xdp"), std::string::npos);
    // The same lines, the responder's own ending in how it is answered.
    EXPECT_EQ(Lines(hook.str())[0], lines[0] + " xdp: hook");
    EXPECT_EQ(Lines(capture.str())[0], lines[0] + " xdp: capture (its response waits for a delay)");
    EXPECT_EQ(Lines(capture.str())[1], lines[1]);
}

TEST(RunOutputTest, TheResultTablesHaveAnXdpColumnOnlyWhenAPortHasAHook) {
    // No port with a hook (none told, or every state empty): the tables stay as they were.
    for (const XdpStates& states : {XdpStates{}, XdpStates{{11, ""}, {12, ""}}}) {
        ResultTable table = Configurations();
        frhost::AddXdpColumn(table, states);
        EXPECT_EQ(table.columns, Configurations().columns);
        std::ostringstream shown, before;
        frhost::PrintResults(frhost::ForScreen(table), shown);
        frhost::PrintResults(frhost::ForScreen(Configurations()), before);
        EXPECT_EQ(shown.str(), before.str());
    }

    // Port 1 has a hook that answers one of its responders; port 2 has none. A handle of
    // another module's port that the table does not hold changes nothing.
    ResultTable table = Configurations();
    frhost::AddXdpColumn(table,
                         {{11, "hook"}, {12, "its response waits for a delay"}, {99, "hook"}});
    ASSERT_EQ(table.columns.back(), frhost::kXdpColumn);
    ASSERT_EQ(table.columns.size(), 3u);
    EXPECT_EQ(table.rows[0].values.back(), "hook");
    EXPECT_EQ(table.rows[1].values.back(), "capture (its response waits for a delay)");
    EXPECT_EQ(table.rows[2].values.back(), "");

    // On a screen, where each is answered without the reason.
    const ResultTable screen = frhost::ForScreen(table);
    ASSERT_EQ(screen.columns, table.columns);
    EXPECT_EQ(screen.rows[0].values.back(), "hook");
    EXPECT_EQ(screen.rows[1].values.back(), "capture");
    EXPECT_EQ(screen.rows[2].values.back(), "");
    std::ostringstream shown;
    frhost::PrintResults(screen, shown);
    EXPECT_NE(Lines(shown.str())[0].find("Xdp"), std::string::npos);
    EXPECT_EQ(shown.str().find("waits"), std::string::npos);

    // The results files keep the reason, on each row.
    TestDir dir;
    frhost::WriteRunResults(dir / "r.json", table, {});
    const auto json = nlohmann::json::parse(Read(dir / "r.json"));
    EXPECT_EQ(json["results"][0]["Xdp"], "hook");
    EXPECT_EQ(json["results"][1]["Xdp"], "capture (its response waits for a delay)");
    EXPECT_EQ(json["results"][0]["TxFrameCount"], 5);
    frhost::WriteRunResults(dir / "r.csv", table, {});
    const auto csv = Lines(Read(dir / "r.csv"));
    EXPECT_EQ(csv[0], "name,port,handle,MatchedRxFrameCount,TxFrameCount,Xdp");
    EXPECT_EQ(csv[2], "delayed,port1,12,3,3,capture (its response waits for a delay)");
}

std::vector<LinkRow> Links(const std::string& xdp1, const std::string& xdp2) {
    std::vector<LinkRow> rows{{"port1", {}, 1}, {"port2", {}, 2}};
    rows[0].link.port = 0;
    rows[0].link.interface = "va";
    rows[0].link.received = 7;
    rows[0].link.transmitted = 6;
    rows[0].link.xdp = xdp1;
    rows[1].link.port = 1;
    rows[1].link.interface = "vb";
    rows[1].link.xdp = xdp2;
    return rows;
}

TEST(RunOutputTest, TheLinksOutputsSayTheHooksStateOnlyWhenAPortWasAskedForOne) {
    const std::vector<LinkRow> plain = Links("", "");
    const std::vector<LinkRow> hooked = Links("on", "off: the kernel refused the program");

    std::ostringstream plainTable, hookedTable;
    frhost::PrintLinks(plain, plainTable);
    frhost::PrintLinks(hooked, hookedTable);
    const auto before = Lines(plainTable.str()), after = Lines(hookedTable.str());
    ASSERT_EQ(before.size(), 3u);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(plainTable.str().find("xdp"), std::string::npos);
    // Every column as it was, then the hook's state.
    EXPECT_EQ(after[0].substr(0, before[0].size()), before[0]);
    EXPECT_TRUE(after[0].ends_with("xdp")) << after[0];
    EXPECT_TRUE(after[1].ends_with("  on")) << after[1];
    EXPECT_TRUE(after[2].ends_with("  off: the kernel refused the program")) << after[2];

    TestDir dir;
    const ResultTable table = Configurations();
    frhost::WriteRunResults(dir / "plain.csv", table, {}, plain);
    frhost::WriteRunResults(dir / "hooked.csv", table, {}, hooked);
    const auto plainCsv = Lines(Read(dir / "plain-links.csv"));
    const auto hookedCsv = Lines(Read(dir / "hooked-links.csv"));
    ASSERT_EQ(plainCsv.size(), 3u);
    ASSERT_EQ(hookedCsv.size(), 3u);
    EXPECT_TRUE(plainCsv[0].ends_with(",unmatched,error")) << plainCsv[0];
    EXPECT_EQ(hookedCsv[0], plainCsv[0] + ",xdp");
    EXPECT_EQ(hookedCsv[1], plainCsv[1] + ",on");
    EXPECT_EQ(hookedCsv[2], plainCsv[2] + ",off: the kernel refused the program");

    // JSON: "xdp" on the links whose state is not empty.
    frhost::WriteRunResults(dir / "plain.json", table, {}, plain);
    frhost::WriteRunResults(dir / "mixed.json", table, {}, Links("on", ""));
    const auto plainJson = nlohmann::json::parse(Read(dir / "plain.json"));
    const auto mixedJson = nlohmann::json::parse(Read(dir / "mixed.json"));
    EXPECT_FALSE(plainJson["links"][0].contains("xdp"));
    EXPECT_EQ(mixedJson["links"][0]["xdp"], "on");
    EXPECT_FALSE(mixedJson["links"][1].contains("xdp"));
    auto without = mixedJson["links"][0];
    without.erase("xdp");
    EXPECT_EQ(without, plainJson["links"][0]);
}

}  // namespace
