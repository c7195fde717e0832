// A patcher with the module loaded, and small helpers to place forwarding
// objects and their targets in it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "orvosim/testing.h"
#include "orvosim/world.h"

namespace forward_test {

class ForwardTest : public sim::testing::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        load(VESKFORWARD_MODULE);
        patcher = sim::new_patcher("main");
    }

    // A forwarding box with these creation arguments.
    Box *forwarder(const sim::Atoms &args = {}, std::string_view varname = {})
    {
        Box *b = sim::new_box(patcher, "veskforward", args, varname);
        EXPECT_NE(b, nullptr);
        return b;
    }
    Box *forwarder_to(const char *target, std::string_view varname = {})
    {
        return forwarder({sim::atom(target)}, varname);
    }

    // A recorder named varname with count inlets.
    Box *recorder(std::string_view varname, int inlets = 1)
    {
        Box *b = sim::new_box(patcher, "recorder", {sim::atom(int64_t{inlets})}, varname);
        EXPECT_NE(b, nullptr);
        return b;
    }

    // A subpatcher box named varname with count inlets; *sub receives it.
    Box *subpatcher(std::string_view varname, int inlets, Patcher **sub = nullptr)
    {
        Patcher *inner = nullptr;
        Box *b = sim::new_subpatcher_box(patcher, "", varname, &inner);
        EXPECT_NE(b, nullptr);
        sim::set_label(inner, varname);
        for (int i = 0; i < inlets; ++i) {
            sim::new_inlet_box(inner);
        }
        if (sub != nullptr) {
            *sub = inner;
        }
        return b;
    }

    static std::string send_name(Box *fwd)
    {
        sim::Atoms got = sim::attr_get(sim::object_of(fwd), "send");
        if (got.size() != 1) {
            return std::string("<").append(std::to_string(got.size())).append(" atoms>");
        }
        return sim::to_string(got[0]);
    }

    static std::vector<std::string> console() { return sim::testing::console_texts(); }
    static std::vector<std::string> deliveries() { return sim::testing::delivery_texts(); }
    static void clear_logs()
    {
        sim::clear_console();
        sim::clear_deliveries();
    }

    Patcher *patcher = nullptr;
};

}  // namespace forward_test
