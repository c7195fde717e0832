// Attachment to a box with registration: the subscription is registered in
// the "box" namespace, the box's notifications reach the client, and none of
// it needs the layer's initialisation.
#include <cstdlib>
#include <string>
#include <vector>

#include "binding_classes.h"
#include "orvosim/testing.h"
#include "vlib/vlib.h"

namespace {

// Whether the layer was initialised in a process depends on what ran before,
// so the test runs in a process of its own (the death-test machinery re-runs
// this one test in a fresh process).
class AttachTest : public sim::testing::HostTest {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        HostTest::SetUp();
    }
};

// Runs in the fresh process: true when everything held.
bool attach_before_init()
{
    bool ok = vlib_symbols.vesk_obex == nullptr && vlib_obex_class == nullptr;
    vlibtest::register_classes();
    Patcher *top = sim::new_patcher("top");
    Box *knob = sim::new_box(top, "value", {}, "knob");
    Box *client_box = sim::new_box(top, "vlibtest_client");
    vlibtest::Client *client = vlibtest::client_of(client_box);
    client->binding = vlib_binding{gensym("knob"), knob, nullptr, gensym("")};

    std::vector<std::string> calls;
    sim::set_tracer([&calls](const std::string &line) {
        if (line.rfind("object_attach", 0) == 0)
            calls.push_back(line);
    });
    const HostErr result = vlib_attach_box(client, knob);
    sim::set_tracer(nullptr);

    ok = ok && result == HOST_OK && sim::is_attached(client, knob);
    ok = ok && calls.size() == 1 &&
         calls[0].rfind("object_attach_byptr_register(", 0) == 0 &&
         calls[0].find(", box)") != std::string::npos;
    // The box's notifications now reach the client's notify.
    sim::send(knob, "int", {sim::atom(int64_t{4})});
    ok = ok && client->count == 1 && client->results[0] == 1;
    return ok;
}

TEST_F(AttachTest, AttachesWithRegistrationInBoxBeforeAnyInitialisation)
{
    EXPECT_EXIT(std::_Exit(attach_before_init() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

} // namespace
