// How a run is stopped: by the CPU time its processes used between them
// (spun), or by the wall clock's backstop when it had CPU time to spare
// (timedOut), with the CPU time measured either way; and that nothing it
// started outlives it, however it left its parent.
#include "child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using std::chrono::milliseconds;

const std::string spin = "while :; do :; done";

// A name for the shells of one test, its $0, to find them by in /proc.
std::string marked(const std::string& test)
{
    return "run-limits-" + std::to_string(::getpid()) + "-" + test;
}

// How many processes have `mark` among their arguments.
int processesMarked(const std::string& mark)
{
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        // Read as the process may end meanwhile, which a stream would throw at.
        std::string arguments;
        const int fd = ::open((entry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        char buffer[4096];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
            arguments.append(buffer, static_cast<std::size_t>(n));
        }
        if (fd >= 0) {
            ::close(fd);
        }
        count += arguments.find(mark + '\0') != std::string::npos ? 1 : 0;
    }
    return count;
}

TEST(RunLimitsTest, ARunIsStoppedByTheCpuTimeOfAllItsProcesses)
{
    struct Row {
        const char* name;
        std::string script;
    };
    // The CPU may be spent by the child itself or by one it started, even
    // one that left it for a session of its own.
    for (const Row& row : {Row{"itself", spin}, Row{"a grandchild", "sh -c '" + spin + "'; :"},
                           Row{"a grandchild in a session of its own",
                               "( setsid sh -c '" + spin + "' & ); exit 0"}}) {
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

// Each run leaves a spinning shell named `mark` behind: a grandchild that
// its parent waits for, one that outlives its parent, one double-forked
// into a session of its own, and one that still holds the run's output.
TEST(RunEndTest, NothingARunStartedOutlivesIt)
{
    struct Row {
        const char* name;
        std::string script;  // $1: the shell's name
        bool ends;           // whether the run ends by itself, or is stopped
    };
    const std::string spinner = "sh -c '" + spin + "' \"$1\"";
    const std::string quiet = " </dev/null >/dev/null 2>&1";
    for (const Row& row : {
             Row{"waited for", spinner + "; :", false},
             Row{"left running", spinner + quiet + " & exit 0", true},
             Row{"double-forked and setsid", "( setsid " + spinner + quiet + " & ); exit 0", true},
             Row{"setsid, holding the output", "( setsid " + spinner + " & ); exit 0", false},
         }) {
        SCOPED_TRACE(row.name);
        const std::string mark = marked(row.name);
        const Outcome run = runWithInput({"/bin/sh", "-c", row.script, "sh", mark}, "",
                                         RLIM_INFINITY, milliseconds(300));
        EXPECT_EQ(run.spun || run.timedOut, !row.ends);
        EXPECT_EQ(processesMarked(mark), 0);
    }
}

// A harness that does not wait for its run to end: a ChildProcess never
// finished, and a bare Launch forked as a terminal's harness forks it.
TEST(RunEndTest, NothingOutlivesAHarnessThatStoppedWaiting)
{
    const std::string leave = "( setsid sh -c '" + spin + "' \"$1\" & ); echo started; sleep 30";
    const std::string started = marked("never finished");
    {
        ChildProcess child({"/bin/sh", "-c", leave, "sh", started});
        ASSERT_EQ(child.awaitOutput("started\n", std::chrono::seconds(10)), "started\n");
    }
    EXPECT_EQ(processesMarked(started), 0);

    const std::string forked = marked("bare launch");
    {
        Launch launch({"/bin/sh", "-c", leave, "sh", forked});
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::dup2(::open("/dev/null", O_WRONLY), STDOUT_FILENO);
            launch.exec();
            ::_exit(127);
        }
        while (processesMarked(forked) < 2) {
            std::this_thread::sleep_for(milliseconds(10));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    EXPECT_EQ(processesMarked(forked), 0);
}

}  // namespace
