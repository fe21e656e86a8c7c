// The exercise's rules, told apart from this project's own choices.
//
// Every test's full name begins with the kind of run it checks:
//   Fixed...  an input whose whole run the exercise fixes;
//   Open...   an input or a failure whose handling the exercise leaves to
//             the implementer: input that ends before the count, a negative
//             count, an entry whose read stores nothing, an allocation that
//             fails, a standard stream that cannot be used.
// A TEST_P carries it as its instantiation's name (Fixed/..., Open/...), a
// TEST as the first word of its suite's name, so that the gtest filter
// Fixed* or Open* selects one kind.
//
// Run as the project's tests, every case also checks this project's own
// choices, exactly. Given --exercise-rules, a driver judges someone else's
// main.cpp by the exercise's rules alone: an Open case takes any sound
// choice, either form of new is accepted, and each failure says in words
// what differs and on what input.
//
// Each such failure is also recorded as a finding: data, not a sentence,
// so that teach/check.py chooses its own words from the facts. Given
// --findings=PATH, a driver writes every finding of its run to PATH as
// JSON when its tests end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.hpp"
#include "finding_kinds.hpp"

namespace rules {

// True once takeExerciseRulesFlag has found --exercise-rules.
extern bool exercise;

// Removes --exercise-rules, --findings=PATH and --shard=K/N from the
// arguments, noting them. --shard runs the K-th of N parts of the cases
// (counting from 0), so that a slow driver's cases can run side by side.
void takeExerciseRulesFlag(int& argc, char** argv);

// What a finding judges: a rule the exercise fixes, a choice it leaves to
// the implementer, or something beyond the exercise, which is a note and
// never a failure.
enum class Judges { Fixed, Choice, Beyond };

// One failure, as facts. Empty fields do not apply to its kind.
struct Finding {
    Judges judges = Judges::Fixed;
    Kind kind = Kind::none;  // what went wrong: Kind::text, Kind::signal, ... (finding_kinds.txt)
    std::string input{};     // the input of the run
    std::string step{};      // the step of the dialogue where it shows: "the sum line"
    std::string expected{};  // what the exercise asks there
    std::string got{};       // what the version did there
    std::string gotStep{};   // the step where the version did it, when it is another
    int line = 0;            // where in the transcript, from 1
    int column = 0;
    std::string block{};      // a block of the trace, "#2"
    std::string tool{};       // "memcheck" or "sanitizers", for a tool's report
    std::string report{};     // the tool's report, as it wrote it
    std::string condition{};  // how the run was made: "with 64 MiB of address space"
};

// Records a finding of the current test and fails it, in short words for
// a reader of the test's own output.
void record(const Finding& finding);

// Records a finding of one `kind` with only its input and what the version
// did: an exit status, what it wrote on standard error.
void record(Judges judges, Kind kind, const std::string& input, const std::string& got = "");

// A run the checker could not see into, as a finding of kind "blind": an
// instrument of its own (`instrument`: "exec watch", "strace", "memcheck",
// ...) could not do `what` ("read the path of the program's exec: ..."),
// which says nothing of the version. teach/check.py leaves the check of
// such a run not judged, never failed; the project's own suite fails.
void recordBlind(const std::string& input, const std::string& instrument, const std::string& what,
                 Judges judges = Judges::Fixed);

// A run that did not end by itself (a signal, its CPU time used up, a
// flood of output), or one whose execs the launcher could not read at all
// (a finding of kind "blind"), as a finding on `input`: true when there was
// one. Once
// a run has used up its CPU time, the driver's later cases are skipped: a
// version that never ends costs one run's CPU time, not one per case.
// A run stopped by the wall clock's backstop with CPU time to spare was
// starved by the machine, not looping: it is noted as a finding of kind
// "slow", never a failure, which tells teach/check.py to run the driver
// again alone; the later cases are skipped as well.
bool recordUnfinished(const Outcome& run, const std::string& input, Judges judges,
                      const std::string& condition = "");

// A run where something fails that is not a sound way to fail, as a
// finding: it did not end by itself, it ended with status 0 ("zero-status")
// or it said nothing on standard error ("no-message"). True when it was not.
bool recordUnsoundFailure(const Outcome& run, const std::string& input, Judges judges,
                          const std::string& condition);

// The fixture of every case: skipped once a run has timed out.
template <typename Row>
class Case : public testing::TestWithParam<Row> {
protected:
    void SetUp() override;
};
void skipAfterTimeOut();

// The fixture of a case of its own, skipped as those of a table are.
class Single : public testing::Test {
protected:
    void SetUp() override { skipAfterTimeOut(); }
};

template <typename Row>
void Case<Row>::SetUp()
{
    skipAfterTimeOut();
}

// The step of the dialogue that a place in one of the exercise's own
// transcripts belongs to: "the banner", "entry prompt 2", "notice 0", ...
std::string stepAt(const std::string& transcript, std::size_t offset);

// Where each place of `expected` falls in `got`, by the longest common
// subsequence of their characters: for each offset 0..expected.size(), the
// range [first, last] of offsets of `got` it may stand for (a range when
// the text around it differs). A transcript with a typo, or with its
// notices in another order, still has its places found.
std::vector<std::pair<std::size_t, std::size_t>> placesIn(const std::string& expected,
                                                          const std::string& got);

// How much CPU time one run may use: a version that never ends fails soon.
// A run under valgrind may use twice as much. Its wall clock is a backstop,
// several times that (wallClockPerCpuSecond).
std::chrono::milliseconds patience();

// Text as a C++ string literal would show it, "3\n10\n".
std::string quoted(const std::string& text);

// Where two transcripts first part, as `line L, column C: expected "...",
// got "..."` (each from the start of the word that differs to the end of
// its line, cut short when long); "" when they are the same.
std::string firstDifference(const std::string& expected, const std::string& got);

// Where two transcripts first part, as a finding of kind "text": its line,
// column and step, and each side from the start of the word that differs
// to the end of its line; Kind::none when they are the same.
Finding textDifference(const std::string& expected, const std::string& got);

// A transcript with the number on its sum line replaced by "N": what an
// entry whose read stores nothing adds is the implementer's choice.
std::string sumLeftOpen(const std::string& transcript);

// A transcript with every number in it replaced by "N".
std::string numbersLeftOpen(const std::string& transcript);

// Why a run did not end by itself (a signal, its CPU time used up, the wall
// clock's backstop, a flood of output, an exec that replaced the program
// with another), or that the launcher could not see its execs, or "". A
// run stopped by the backstop is noted "slow" here too, for a driver that
// skips such a run.
std::string unfinished(const Outcome& run);

// The program a run's process became by an exec of the program's own, or
// empty when the run ended as the program it started. The tests' shell and
// valgrind each make an exec of their own before the program runs (under
// valgrind the program is loaded, not exec'd); a program that only starts
// another beside it, as std::system() does, makes none in its own process.
std::string replacedBy(const Outcome& run);

// Why a run is not a sound choice where the exercise leaves one: it did not
// end by itself, or it ended non-zero without a word on standard error.
std::string unsoundChoice(const Outcome& run);

// Why a run is not a sound way to fail: it did not end by itself, or it
// ended with status 0, or without a message on standard error.
std::string unsoundFailure(const Outcome& run);

// What the sanitizers reported, with the words that come before it on
// standard error, or "".
std::string toolReport(const Outcome& run);

// memcheck's XML report of one run, which memcheck writes into a socket
// passed to it as its first descriptor (xmlDescriptor, see Launch) and a
// thread of the driver reads while the run goes, so that memcheck never
// waits on it. The program runs in memcheck's process and can reach the
// socket too (valgrind leaves descriptor 4 open in it, and its own copy
// takes send() and dup()), but only to add bytes or shut it: it can
// neither read back, reopen (ENXIO through /proc/self/fd) nor rewrite what
// memcheck wrote, as it could a file. The checker's reader of the XML holds
// the report against how the run ended (ending()), and tells one the
// program added to or broke off as tampered with, which fails the run.
class MemcheckXml {
public:
    static constexpr int xmlDescriptor = 4;
    // The report's bytes kept, the first: four times the text the
    // sanitizers' reports keep, as XML takes about twice the bytes of
    // memcheck's text for the same report (teach/readers/valgrind.py's
    // XML_KEPT).
    static constexpr std::size_t keptBytes = 65536;
    MemcheckXml();
    ~MemcheckXml();
    MemcheckXml(const MemcheckXml&) = delete;
    MemcheckXml& operator=(const MemcheckXml&) = delete;

    // The descriptor to pass to the run.
    int descriptor() const { return write_; }

    // What memcheck (run with --error-exitcode=99) reported, its XML, or ""
    // when it found nothing: it ended the run with another status, wrote
    // no error, came to the end of its report and did not stop itself.
    // Called once the run has ended: what memcheck wrote is all there by
    // then.
    std::string report(const Outcome& run);

    // What the checker could not do, for a blind finding, when memcheck
    // wrote nothing at all in a run that ended by itself: not even the start
    // of its report, which it writes before the program runs, so valgrind
    // did not start. "" otherwise. Called after report().
    std::string unwritten(const Outcome& run) const;

    // How the run under memcheck ended, as a memcheck finding's `got` tells
    // the checker's reader: "stopped" when valgrind stopped itself (it said
    // so on standard error), else its exit status, or "" when it did not
    // end by itself as the program (a signal, a limit, an exec).
    static std::string ending(const Outcome& run);

private:
    void collect();  // the reading thread's loop
    void finish();   // tells the thread the run has ended, and waits for it

    int read_ = -1, write_ = -1;
    int stop_[2] = {-1, -1};  // a pipe that tells the thread the run has ended
    std::thread reader_;
    std::string xml_;
    std::size_t received_ = 0;  // every byte that came, kept or not
};

}  // namespace rules
