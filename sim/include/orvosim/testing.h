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

// Runs body and expects that it reports at least one misuse whose text
// contains needle; the misuses it reports are consumed, so they do not fail
// the test.
void expect_misuse(std::string_view needle, const std::function<void()> &body);

// The console texts since the last clear, one string each.
std::vector<std::string> console_texts();
// The deliveries since the last clear, as Delivery::text().
std::vector<std::string> delivery_texts();

}  // namespace sim::testing
