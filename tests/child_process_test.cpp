// How a run is stopped: by the CPU time its processes used between them
// (spun), or by the wall clock's backstop when it had CPU time to spare
// (timedOut), with the CPU time measured either way.
#include "child_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using std::chrono::milliseconds;

const std::string spin = "while :; do :; done";

TEST(RunLimitsTest, ARunIsStoppedByTheCpuTimeOfAllItsProcesses)
{
    struct Row {
        const char* name;
        std::string script;
    };
    // The CPU may be spent by the child itself or by one it started.
    for (const Row& row : {Row{"itself", spin}, Row{"a grandchild", "sh -c '" + spin + "'; :"}}) {
        SCOPED_TRACE(row.name);
        const Outcome run =
            runWithInput({"/bin/sh", "-c", row.script}, "", RLIM_INFINITY, milliseconds(300));
        EXPECT_TRUE(run.spun);
        EXPECT_FALSE(run.timedOut);
        EXPECT_GE(run.cpuSeconds, 0.3);
    }
}

TEST(RunLimitsTest, ARunThatWaitsIsStoppedByTheWallClockWithItsCpuTimeToSpare)
{
    const auto start = std::chrono::steady_clock::now();
    const Outcome run =
        runWithInput({"/bin/sh", "-c", "sleep 30"}, "", RLIM_INFINITY, milliseconds(200));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(run.timedOut);
    EXPECT_FALSE(run.spun);
    EXPECT_LT(run.cpuSeconds, 0.2);
    EXPECT_GE(waited, wallClockPerCpuSecond * milliseconds(200));
}

TEST(RunLimitsTest, ARunThatEndsHasItsCpuTimeFromItsUsage)
{
    const Outcome run =
        runWithInput({"/bin/sh", "-c", "i=0; while [ $i -lt 20000 ]; do i=$((i+1)); done"}, "",
                     RLIM_INFINITY, std::chrono::seconds(30));
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_FALSE(run.spun || run.timedOut);
    EXPECT_GT(run.cpuSeconds, 0.0);
}

}  // namespace
