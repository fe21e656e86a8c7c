// What a table of piped transcripts cannot show: when each prompt reaches
// the user, what a terminal shows, how the program ends when memory runs
// out, and how it ends when its output cannot be written, its input cannot
// be read or the reader of its output goes away.
//
// Usage: program_test [gtest flags] [--exercise-rules] PROGRAM VALGRIND
//
// The prompts and the terminal are runs the exercise fixes (Fixed...); what
// the program does when memory runs out or a stream fails is left to the
// implementer (Open...). With --exercise-rules (see exercise_rules.hpp) an
// Open case asks only for a sound failure: a non-zero exit status and a
// message on standard error, with no signal, and under valgrind no report.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "exercise_rules.hpp"

namespace {

std::string program;
std::string valgrind;

constexpr auto patience = std::chrono::seconds(10);

const std::string completeRunOfTwo =
    "Dyanmic Memory: Arrays\n"
    "How many numbers would you like to add? ( ex: 4 )"
    "Enter a number: Enter a number: The sum is -2\n"
    "\n"
    "Now we can delete...\n"
    "   Deleting integer number 0\n"
    "   Deleting integer number 1\n"
    "Now we can delete the array of pointers\n"
    "Done!\n"
    "Done!\n";

// Over a pipe, every answer is sent only once its prompt has arrived. A
// prompt left in the output buffer while the program waits would never
// arrive, and the wait for it would time out.
TEST(FixedPromptTest, EachPromptArrivesBeforeTheProgramWaitsForItsAnswer)
{
    ChildProcess child({program});

    // Each step: what must be on the screen, and the answer then typed.
    const std::pair<std::string, std::string> steps[] = {
        {"Dyanmic Memory: Arrays\nHow many numbers would you like to add? ( ex: 4 )", "2\n"},
        {"Enter a number: ", "5\n"},
        {"Enter a number: ", "-7\n"},
    };
    std::string typed;
    for (const auto& [prompt, answer] : steps) {
        const std::string arrived = child.awaitOutput(prompt.substr(prompt.size() - 9), patience);
        ASSERT_TRUE(arrived == prompt)
            << "input typed so far " << rules::quoted(typed) << ": the program waited for input "
            << "with " << rules::quoted(arrived) << " on the screen, not " << rules::quoted(prompt)
            << " (" << patience.count() << " s)";
        child.send(answer);
        typed += answer;
    }
    const Outcome run = child.finish(patience);

    const std::string difference = rules::firstDifference(completeRunOfTwo, run.out);
    EXPECT_TRUE(difference.empty()) << "input " << rules::quoted(typed) << ": " << difference;
    EXPECT_EQ(run.exitStatus, 0);
}

// A user at a terminal: the program's output and the terminal's echo of
// what is typed, one answer typed after each prompt appears. The whole
// session has `patience` to end; a program still running then is killed.
class Terminal {
public:
    Terminal() : deadline_(std::chrono::steady_clock::now() + patience), launch_({program})
    {
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            restoreDefaultSignals();
            launch_.exec();
            ::_exit(127);
        }
    }
    ~Terminal()
    {
        ::close(master_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    void type(const std::string& keys)
    {
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Reads the screen until `text` shows after what earlier waits saw, or
    // until the program has gone and its last output is read.
    void awaitScreen(const std::string& text)
    {
        for (;;) {
            const std::size_t found = screen_.find(text, seen_);
            if (found != std::string::npos) {
                seen_ = found + text.size();
                return;
            }
            if (std::chrono::steady_clock::now() >= deadline_) {
                return;
            }
            pollfd fd{master_, POLLIN, 0};
            if (::poll(&fd, 1, 100) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) {
                return;  // the program has ended and closed the terminal
            }
            screen_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // The screen's text, with the terminal's carriage returns taken out.
    std::string screen() const
    {
        std::string text;
        for (char c : screen_) {
            if (c != '\r') {
                text += c;
            }
        }
        return text;
    }

    // The exit status, or -1 when the program had to be killed at the
    // deadline or a signal ended it.
    int exitStatus()
    {
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline_) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            ::usleep(10000);
        }
        pid_ = -1;
        status = launch_.status(status);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    std::chrono::steady_clock::time_point deadline_;
    Launch launch_;
    int master_ = -1;
    pid_t pid_ = -1;
    std::string screen_;
    std::size_t seen_ = 0;  // how much of the screen earlier waits consumed
};

TEST(FixedTerminalTest, EchoedAnswersBreakThePromptLine)
{
    Terminal terminal;
    terminal.awaitScreen("( ex: 4 )");
    terminal.type("3\n");
    for (const char* answer : {"10\n", "20\n", "12\n"}) {
        terminal.awaitScreen("Enter a number: ");
        terminal.type(answer);
    }
    terminal.awaitScreen("Done!\r\nDone!\r\n");

    const std::string difference = rules::firstDifference(
        "Dyanmic Memory: Arrays\n"
        "How many numbers would you like to add? ( ex: 4 )3\n"
        "Enter a number: 10\n"
        "Enter a number: 20\n"
        "Enter a number: 12\n"
        "The sum is 42\n"
        "\n"
        "Now we can delete...\n"
        "   Deleting integer number 0\n"
        "   Deleting integer number 1\n"
        "   Deleting integer number 2\n"
        "Now we can delete the array of pointers\n"
        "Done!\n"
        "Done!\n",
        terminal.screen());
    EXPECT_TRUE(difference.empty())
        << "answers 3, 10, 20 and 12 typed at a terminal, each once its prompt showed: the "
           "screen differs at "
        << difference;
    EXPECT_EQ(terminal.exitStatus(), 0);
}

// Out of memory, under an address-space limit small enough that the
// requests below cannot all be met.
constexpr rlim_t addressSpace = 64 << 20;
const std::string bannerAndCountPrompt =
    "Dyanmic Memory: Arrays\n"
    "How many numbers would you like to add? ( ex: 4 )";

struct PointerArrayCase {
    const char* name;
    std::string input;
    std::string message;
};

// Failures name the case rather than dump its bytes.
void PrintTo(const PointerArrayCase& row, std::ostream* os)
{
    *os << row.name;
}

class PointerArrayOutOfMemoryTest : public rules::Case<PointerArrayCase> {};

// How an out-of-memory run is made, for its findings.
std::string outOfMemory()
{
    return "with " + std::to_string(addressSpace >> 20) +
           " MiB of address space, so that an allocation fails";
}

// Whether a run is the version's own run of a count of 0, ended soundly: a
// version that reads a count as one it needs nothing for (a count it cannot
// store taken as 0, or a version that reads nothing at all) makes no
// allocation that fails, and there is no choice to judge in that run.
bool sameAsCountZero(const Outcome& run)
{
    static const Outcome countZero = runWithInput({program}, "0\n");
    return run.exitStatus == 0 && run.signal == 0 && run.out == countZero.out &&
           run.err == countZero.err && countZero.exitStatus == 0;
}

TEST_P(PointerArrayOutOfMemoryTest, SaysSoAndExitsWithStatusOne)
{
    const Outcome run = runWithInput({program}, GetParam().input, addressSpace);
    if (rules::exercise) {
        if (sameAsCountZero(run)) {
            return;
        }
        rules::recordUnsoundFailure(run, GetParam().input, rules::Judges::Choice, outOfMemory());
        return;
    }

    EXPECT_EQ(run.out, bannerAndCountPrompt);
    EXPECT_EQ(run.err, GetParam().message);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.signal, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Open, PointerArrayOutOfMemoryTest,
    testing::Values(PointerArrayCase{"TooManySlots", "100000000\n",
                                     "Out of memory: cannot store 100000000 numbers\n"},
                    // Beyond the 32-bit range, the count is read as the largest value.
                    PointerArrayCase{"CountBeyondRange", "99999999999\n",
                                     "Out of memory: cannot store 2147483647 numbers\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The array of 6.5 million slots fits under the limit, the entries do not.
// The input ends after the count, so no prompt waits for an answer.
using OpenEntriesOutOfMemoryTest = rules::Single;
TEST_F(OpenEntriesOutOfMemoryTest, StopsPartWayAfterPromptingForTheEntriesItHolds)
{
    const Outcome run = runWithInput({program}, "6500000\n", addressSpace);
    if (rules::exercise) {
        // Cut off while writing prompts, it never ran out of memory.
        if (!run.flooded && !sameAsCountZero(run)) {
            rules::recordUnsoundFailure(run, "6500000\n", rules::Judges::Choice, outOfMemory());
        }
        return;
    }

    ASSERT_TRUE(run.out.starts_with(bannerAndCountPrompt)) << run.out.substr(0, 200);
    const std::string prompts = run.out.substr(bannerAndCountPrompt.size());
    const std::string prompt = "Enter a number: ";
    const std::size_t promptCount = prompts.size() / prompt.size();
    EXPECT_GT(promptCount, 0u);
    EXPECT_LT(promptCount, 6500000u);
    std::string expectedPrompts;
    for (std::size_t k = 0; k < promptCount; ++k) {
        expectedPrompts += prompt;
    }
    EXPECT_TRUE(prompts == expectedPrompts) << "only prompts may follow the count prompt";
    EXPECT_EQ(run.err, "Out of memory: cannot store 6500000 numbers\n");
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.signal, 0);
}

// Standard streams that fail. Each row runs the program the way a shell
// line would, `exec PROGRAM REDIRECTION`, with the input piped in. The run
// goes on to its end, then says on standard error which stream failed and
// exits 1, so that a script trusting the status is not told it succeeded.
struct StreamFailure {
    const char* name;
    const char* redirection;
    const char* what;  // what fails, in words
    std::string input;
    std::string output;
    std::string message;
};

// Failures name the case rather than dump its bytes.
void PrintTo(const StreamFailure& row, std::ostream* os)
{
    *os << row.name;
}

std::vector<std::string> inShell(const char* redirection, std::vector<std::string> command)
{
    command.insert(command.begin(),
                   {"/bin/sh", "-c", std::string("exec \"$@\" ") + redirection, "sh"});
    return command;
}

const std::string cannotWrite = "Write error: cannot write to standard output\n";

const StreamFailure streamFailures[] = {
    {"OutputToFullDisk", ">/dev/full", "standard output cannot be written", "3\n10\n20\n12\n", "",
     cannotWrite},
    {"OutputToFullDiskCountZero", ">/dev/full", "standard output cannot be written", "0\n", "",
     cannotWrite},
    {"OutputClosed", ">&-", "standard output is closed", "3\n10\n20\n12\n", "", cannotWrite},
    // Reading a directory fails (it is not the end of the input), so the
    // count is never read and the run is that of a count of 0.
    {"InputIsADirectory", "</", "standard input cannot be read", "",
     "Dyanmic Memory: Arrays\n"
     "How many numbers would you like to add? ( ex: 4 )The sum is 0\n"
     "\n"
     "Now we can delete...\n"
     "Now we can delete the array of pointers\n"
     "Done!\n"
     "Done!\n",
     "Read error: cannot read standard input\n"},
};

class StreamFailureTest : public rules::Case<StreamFailure> {};

TEST_P(StreamFailureTest, RunsToTheEndThenSaysWhichStreamFailedAndExitsOne)
{
    const StreamFailure& row = GetParam();
    const Outcome run = runWithInput(inShell(row.redirection, {program}), row.input, RLIM_INFINITY,
                                     rules::patience());
    if (rules::exercise) {
        // What a version does then is beyond the exercise: a note, never a failure.
        rules::recordUnsoundFailure(
            run, row.input, rules::Judges::Beyond,
            std::string("run as `PROGRAM ") + row.redirection + "`, so that " + row.what);
        return;
    }

    EXPECT_EQ(run.out, row.output);
    EXPECT_EQ(run.err, row.message);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.signal, 0);
}

INSTANTIATE_TEST_SUITE_P(Open, StreamFailureTest, testing::ValuesIn(streamFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// A reader that goes away, as `head` does once it has its lines: the
// program's next write raises SIGPIPE. A shell starts every program with
// that signal's default disposition, which ends the program by the signal,
// as it ends `cat`. Where SIGPIPE is ignored the write fails instead, and
// the run ends as for any output that cannot be written.
struct VanishedReader {
    const char* name;
    const char* shellLine;  // runs the program, named "$@"
    int exitStatus;
    int signal;
    std::string message;
};

// Failures name the case rather than dump its bytes.
void PrintTo(const VanishedReader& row, std::ostream* os)
{
    *os << row.name;
}

class VanishedReaderTest : public rules::Case<VanishedReader> {};

// Whether a process started below this test is blocked in read(2) on its
// standard input, as /proc/PID/syscall shows it (0 is read, 0x0 the
// descriptor): a program waiting there has handed over all it will before
// its answer. Where that cannot be read, no process is seen waiting.
bool waitsForInput()
{
    std::map<pid_t, pid_t> parentOf;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (std::getline(stat, line) && line.rfind(')') != std::string::npos) {
            // After the name in brackets: the state, then the parent.
            parentOf[std::stoi(name)] = std::atoi(line.c_str() + line.rfind(')') + 4);
        }
    }
    for (const auto& [pid, parent] : parentOf) {
        pid_t up = parent;
        for (int depth = 0; up > 1 && up != ::getpid() && depth < 64; ++depth) {
            up = parentOf.count(up) != 0 ? parentOf[up] : 0;
        }
        std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
        std::string number, descriptor;
        if (up == ::getpid() && call >> number >> descriptor && number == "0" &&
            descriptor == "0x0") {
            return true;
        }
    }
    return false;
}

// What arrives on standard output up to and with `text`, waiting until it
// has come, or the program blocks reading its input (or has ended, and its
// output is read), or `patience` has passed: a program that holds its
// prompt back while it waits is seen at once, not after the whole wait.
std::string awaitPrompt(ChildProcess& child, const std::string& text)
{
    using std::chrono::milliseconds;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::string arrived;
    for (bool waiting = false;;) {
        const auto asked = std::chrono::steady_clock::now();
        arrived += child.awaitOutput(text, waiting ? milliseconds(0) : milliseconds(50));
        const std::size_t found = arrived.find(text);
        if (found != std::string::npos) {
            return arrived.substr(0, found + text.size());
        }
        // A wait cut short without the text is output that ended; once the
        // program waits on its input, what it wrote before is taken too.
        const bool ended = !waiting && std::chrono::steady_clock::now() - asked < milliseconds(40);
        if (ended || waiting || std::chrono::steady_clock::now() >= deadline) {
            return arrived;
        }
        waiting = waitsForInput();
    }
}

TEST_P(VanishedReaderTest, NextWriteAfterTheCountPromptMeetsNoReader)
{
    const VanishedReader& row = GetParam();
    ChildProcess child({"/bin/sh", "-c", row.shellLine, "sh", program});
    ASSERT_EQ(awaitPrompt(child, "( ex: 4 )"), bannerAndCountPrompt);
    child.closeOutput();
    child.send("3\n10\n20\n12\n");
    const Outcome run = child.finish(patience);
    if (rules::exercise) {
        // Killed by SIGPIPE is what the system does to any program there.
        if (row.signal != SIGPIPE || run.signal != SIGPIPE) {
            rules::recordUnsoundFailure(run, "3\n10\n20\n12\n", rules::Judges::Beyond,
                                        std::string("run as `") + row.shellLine +
                                            "` with the reader of its output gone after the "
                                            "count prompt");
        }
        return;
    }

    EXPECT_EQ(run.err, row.message);
    EXPECT_EQ(run.exitStatus, row.exitStatus);
    EXPECT_EQ(run.signal, row.signal);
}

INSTANTIATE_TEST_SUITE_P(Open, VanishedReaderTest,
                         testing::Values(VanishedReader{"DefaultDispositionEndsItBySigpipe",
                                                        "exec \"$@\"", -1, SIGPIPE, ""},
                                         VanishedReader{"IgnoredSigpipeIsAWriteError",
                                                        "trap '' PIPE; exec \"$@\"", 1, 0,
                                                        cannotWrite}),
                         [](const auto& info) { return std::string(info.param.name); });

// Lost output changes nothing about the memory: every block is still given
// back, and memcheck finds no error.
using OpenStreamFailureValgrindTest = rules::Single;
TEST_F(OpenStreamFailureValgrindTest, FullDiskStillFreesEveryBlock)
{
    // The checker reads memcheck's XML, the test its text.
    rules::MemcheckXml xml;
    const Outcome run =
        rules::exercise
            ? runWithInput(
                  inShell(">/dev/full",
                          underMemcheck(valgrind, program, rules::MemcheckXml::xmlDescriptor)),
                  "3\n10\n20\n12\n", RLIM_INFINITY, 2 * rules::patience(), {xml.descriptor()})
            : runWithInput(inShell(">/dev/full", underMemcheck(valgrind, program)),
                           "3\n10\n20\n12\n", RLIM_INFINITY, 2 * rules::patience());
    if (rules::exercise) {
        const std::string condition =
            "run as `PROGRAM >/dev/full` under valgrind, so that standard output cannot be written";
        const std::string report = xml.report(run);
        if (!report.empty() && !run.timedOut) {
            rules::record({.judges = rules::Judges::Beyond,
                           .kind = rules::Kind::tool_report,
                           .input = "3\n10\n20\n12\n",
                           .got = rules::MemcheckXml::ending(run),
                           .tool = "memcheck",
                           .report = report,
                           .condition = condition});
        } else if (!xml.unwritten(run).empty()) {
            rules::recordBlind("3\n10\n20\n12\n", "memcheck", xml.unwritten(run),
                               rules::Judges::Beyond);
        } else {
            rules::recordUnsoundFailure(run, "3\n10\n20\n12\n", rules::Judges::Beyond, condition);
        }
        return;
    }

    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_NE(run.err.find(cannotWrite), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("All heap blocks were freed -- no leaks are possible"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("ERROR SUMMARY: 0 errors from 0 contexts"), std::string::npos)
        << run.err;
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    rules::takeExerciseRulesFlag(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s [gtest flags] [--exercise-rules] PROGRAM VALGRIND\n",
                     argv[0]);
        return 2;
    }
    program = argv[1];
    valgrind = argv[2];
    if (rules::exercise) {
        // By the exercise's rules a prompt's arrival is the flush test's to
        // judge, on the version's own text; these two know only this one's.
        // A stream that fails is beyond the exercise: its cases give notes.
        GTEST_FLAG_SET(filter,
                       GTEST_FLAG_GET(filter) +
                           (GTEST_FLAG_GET(filter).find('-') == std::string::npos ? ":-" : ":") +
                           "FixedPromptTest.*:FixedTerminalTest.*");
    }
    return RUN_ALL_TESTS();
}
