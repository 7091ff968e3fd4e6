#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <orx/msglib/Message.h>

namespace {

// Records what it sees as text, refusing the event whose number (from 1) is given.
class Recorder : public Tm_visitor {
  public:
    std::string log;
    int refuse = 0;

    // Appended rather than "u" + std::to_string(v): GCC 12 at -O3 reports a false -Wrestrict.
    bool visit_uint32(uint32_t v) override {
        return note(std::string("u").append(std::to_string(v)));
    }
    bool visit_string(const std::string& s) override { return note("s" + s); }
    bool visit_struct(const Tm_struct& s) override {
        return note("struct" + std::to_string(s.get_member_count()));
    }
    bool start_array(const Tm_array&) override { return note("["); }
    bool end_array(const Tm_array&) override { return note("]"); }

  private:
    int events_ = 0;
    bool note(const std::string& what) {
        const bool refused = ++events_ == refuse;
        log += (refused ? "!" : "") + what + " ";
        return !refused;
    }
};

// Both array kinds walk the same way.
class MsglibArrayWalk : public ::testing::TestWithParam<bool> {
  protected:
    std::unique_ptr<Tm_array> make(std::vector<uint32_t> values) {
        std::unique_ptr<Tm_array> a;
        if (GetParam())
            a = std::make_unique<Tm_packed_array>(TMV_UINT32);
        else
            a = std::make_unique<Tm_array>();
        for (uint32_t v : values)
            a->add_member(v);
        return a;
    }
};

TEST_P(MsglibArrayWalk, RefusalSavesPositionAndResumeContinuesThere) {
    auto a = make({10, 11});
    // Refused at the start, at element 1 or at the end: the position saved is 0, the element's
    // index + 1 or count + 1, and resuming there goes on from the refused event.
    const std::tuple<int, int, const char*> cases[] = {
        {1, 0, "![ [ u10 u11 ] "},
        {3, 2, "[ u10 !u11 u11 ] "},
        {4, 3, "[ u10 u11 !] ] "},
    };
    for (const auto& [refuse, saved, log] : cases) {
        Recorder r;
        r.refuse = refuse;
        EXPECT_FALSE(a->accept(r));
        EXPECT_EQ(r.saved_position(), saved) << refuse;
        r.resume_at(r.saved_position());
        EXPECT_TRUE(a->accept(r));
        EXPECT_EQ(r.log, log);
    }
    Recorder past;
    past.resume_at(9);  // beyond count + 1: neither elements nor end
    EXPECT_TRUE(a->accept(past));
    EXPECT_EQ(past.log, "");
    Recorder empty;
    EXPECT_TRUE(make({})->accept(empty));
    EXPECT_EQ(empty.log, "[ ] ");
    EXPECT_THROW(a->item_accept(2, empty), Tm_out_of_range_exception);
}

INSTANTIATE_TEST_SUITE_P(OwningAndPacked, MsglibArrayWalk, ::testing::Values(false, true));

TEST(MsglibVisitor, NestedValuesReachTheirOperations) {
    Tm_array outer;
    outer.add_member("x");
    auto* inner = new Tm_array;
    inner->add_member(5u);
    outer.add_member_and_own(inner);
    auto* s = new Tm_struct;
    s->add_member("a", 1u);
    outer.add_member_and_own(s);
    Recorder r;
    EXPECT_TRUE(outer.accept(r));
    EXPECT_EQ(r.log, "[ sx [ u5 ] struct1 ] ");
}

}  // namespace
