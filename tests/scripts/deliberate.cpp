// Tests that fail on purpose, for the memcheck script's report to show why:
// an assertion buried in a long output, a memory error in a test that passes,
// and both at once. They are no CTest tests; check_memcheck_report.cmake runs
// them through the script.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>

namespace {

// Enough lines on each side of a failure that a report of only the first or
// only the last part of the output would miss it.
constexpr int kNoiseLines = 2000;

void noise(const char *where)
{
    for (int i = 0; i < kNoiseLines; ++i)
        std::printf("%s: step %d of the deliberate run\n", where, i);
}

int *volatile kept;                  // volatile: the compiler keeps the block and its loss
volatile std::size_t past_the_end = 4;

// Reads one past a block of four and loses another block.
int memory_error()
{
    int *block = new int[4]{1, 2, 3, 4};
    const int read = block[past_the_end];
    delete[] block;
    kept = new int[8];
    kept = nullptr;
    return read;
}

int answer()
{
    return 41;
}

TEST(Deliberate, AssertionFails)
{
    noise("before");
    EXPECT_EQ(answer(), 42) << "the deliberate assertion";
    noise("after");
}

TEST(Deliberate, MemoryError)
{
    const int read = memory_error();
    std::printf("read %d\n", read == 0 ? 0 : 1);
}

TEST(Deliberate, Both)
{
    const int read = memory_error();
    EXPECT_EQ(answer(), 42) << "the deliberate assertion beside a memory error " << (read == 0 ? 0 : 1);
}

TEST(Deliberate, Passes)
{
    EXPECT_EQ(answer() + 1, 42);
}

}  // namespace
