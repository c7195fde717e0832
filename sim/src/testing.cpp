// GoogleTest support: a fixture that starts from an empty world and fails a
// test on any misuse of the host API and on what the host finds at the end.
#include "orvosim/testing.h"

#include <algorithm>

namespace sim::testing {

namespace {

// Set while expect_misuse runs its body: misuse is then expected.
int expecting = 0;

void fail_on_misuse(const std::string &text)
{
    if (expecting == 0)
        ADD_FAILURE() << "host API misuse: " << text;
}

}  // namespace

void HostTest::SetUp()
{
    // Whatever an earlier test (outside this fixture) left is not ours.
    sim::reset();
    sim::set_misuse_handler(fail_on_misuse);
}

void HostTest::TearDown()
{
    // Misuse has failed the test already where it happened.
    sim::take_misuses();
    for (const std::string &p : sim::reset())
        ADD_FAILURE() << "host found at the end of the test: " << p;
    sim::set_misuse_handler(nullptr);
}

bool choice_is_default(std::string_view name)
{
    for (const HostChoiceInfo &c : sim::host_choices())
        if (c.name == name)
            return sim::host_choice(name) == c.default_value;
    ADD_FAILURE() << "no host choice \"" << name << "\"";
    return false;
}

void HostTest::load(const std::string &path)
{
    std::string why;
    ASSERT_TRUE(sim::load_module(path, &why)) << "could not load " << path << ": " << why;
}

void expect_misuse(std::string_view needle, const std::function<void()> &body)
{
    // Misuse reported before the body has been handled already.
    sim::take_misuses();
    ++expecting;
    body();
    --expecting;
    std::vector<std::string> seen = sim::take_misuses();
    bool found = std::any_of(seen.begin(), seen.end(),
                             [&](const std::string &m) { return m.find(needle) != std::string::npos; });
    if (!found) {
        std::string list;
        for (const std::string &m : seen)
            list += "\n  " + m;
        ADD_FAILURE() << "expected a misuse containing \"" << needle << "\"; got " << seen.size() << ":" << list;
    }
}

std::vector<std::string> console_texts()
{
    std::vector<std::string> out;
    for (const ConsoleLine &l : sim::console())
        out.push_back(l.text);
    return out;
}

std::vector<std::string> delivery_texts()
{
    std::vector<std::string> out;
    for (const Delivery &d : sim::deliveries())
        out.push_back(d.text());
    return out;
}

}  // namespace sim::testing
