// GoogleTest support for tests that run against the simulated host.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "orvosim/world.h"

namespace sim::testing {

// A fixture that starts every test from an empty world and fails the test on
// any misuse of the host API (at once, where it happens) and on anything the
// strict host finds wrong at the end (leaked blocks, open event contexts,
// queued work never run, stale attachments).
class HostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads a module from its path (failing the test if it cannot be loaded).
    void load(const std::string &path);
};

// Whether the host's choice `name` has its default value now (it may have
// another one from ORVOSIM_CHOICES).
bool choice_is_default(std::string_view name);

// Runs body and expects that it reports at least one misuse whose text
// contains needle; the misuses it reports are consumed, so they do not fail
// the test.
void expect_misuse(std::string_view needle, const std::function<void()> &body);

// The console texts since the last clear, one string each.
std::vector<std::string> console_texts();
// The deliveries since the last clear, as Delivery::text().
std::vector<std::string> delivery_texts();

}  // namespace sim::testing

// A test that checks the host's own answer to a choice (the name it makes,
// its trace, the order of its work) says so with this first: it runs only
// where that choice has its default value, and is skipped elsewhere.
#define SIM_PINS_CHOICE(name)                                                   \
    do {                                                                       \
        if (!::sim::testing::choice_is_default(name))                           \
            GTEST_SKIP() << "pins the host's choice \"" << (name) << "\"";    \
    } while (0)

// A test that cannot hold under one value of a choice (a family object's
// naming when the host never files its box) skips just that value.
#define SIM_SKIPS_CHOICE(name, value)                                           \
    do {                                                                       \
        if (::sim::host_choice(name) == (value))                                \
            GTEST_SKIP() << "cannot hold where the host's choice \"" << (name)   \
                         << "\" is \"" << (value) << "\"";                     \
    } while (0)
