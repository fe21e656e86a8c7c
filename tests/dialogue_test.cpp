// The whole dialogue, checked byte for byte: each row is a piped input and
// the exact standard output a user sees for it. Every row is a complete run,
// which exits 0 and writes nothing to standard error.
//
// Usage: dialogue_test [gtest flags] [--exercise-rules] [--valgrind=PATH | --sanitized] PROGRAM
// With --valgrind, every row runs under memcheck, which must find no error
// and no block still in use at exit.
//
// Rows whose run the exercise fixes are instantiated as Fixed/..., rows
// whose run it leaves partly or wholly open as Open/... (exercise_rules.hpp).
// With --exercise-rules an Open row asks only what the exercise asks (the
// transcript but for the sum, or any sound ending), and a run under valgrind,
// or of the sanitizer build (--sanitized), is judged by the tool's report
// alone: the transcript is the plain run's to judge.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "case_table.hpp"
#include "child_process.hpp"
#include "exercise_rules.hpp"

namespace {

std::string program;
std::string valgrind;    // empty: run the program directly
bool sanitized = false;  // PROGRAM is the sanitizer build

// What the exercise leaves to the implementer on a row's input.
enum class Open {
    Nothing,  // the whole run is fixed
    Sum,      // an entry's read stores nothing: what it adds to the sum
    Run,      // the count cannot be used: the whole run, so long as it is sound
};

struct Dialogue {
    const char* name;
    std::string input;
    std::string output;
    Open open = Open::Nothing;
};

// Failures name the case rather than dump its bytes.
void PrintTo(const Dialogue& row, std::ostream* os)
{
    *os << row.name;
}

const Dialogue dialogues[] = {
    {"WorkedExample", "3\n10\n20\n12\n",
     "Dyanmic Memory: Arrays\n"
     "How many numbers would you like to add? ( ex: 4 )"
     "Enter a number: Enter a number: Enter a number: The sum is 42\n"
     "\n"
     "Now we can delete...\n"
     "   Deleting integer number 0\n"
     "   Deleting integer number 1\n"
     "   Deleting integer number 2\n"
     "Now we can delete the array of pointers\n"
     "Done!\n"
     "Done!\n"},

    {"EntriesOnOneLine", "3 10 20 12\n",
     "Dyanmic Memory: Arrays\n"
     "How many numbers would you like to add? ( ex: 4 )"
     "Enter a number: Enter a number: Enter a number: The sum is 42\n"
     "\n"
     "Now we can delete...\n"
     "   Deleting integer number 0\n"
     "   Deleting integer number 1\n"
     "   Deleting integer number 2\n"
     "Now we can delete the array of pointers\n"
     "Done!\n"
     "Done!\n"},

    {"CountZeroAsksForNothing", "0\n",
     "Dyanmic Memory: Arrays\n"
     "How many numbers would you like to add? ( ex: 4 )The sum is 0\n"
     "\n"
     "Now we can delete...\n"
     "Now we can delete the array of pointers\n"
     "Done!\n"
     "Done!\n"},

    {"OneNegativeEntry", "1\n-5\n",
     "Dyanmic Memory: Arrays\n"
     "How many numbers would you like to add? ( ex: 4 )Enter a number: The sum is -5\n"
     "\n"
     "Now we can delete...\n"
     "   Deleting integer number 0\n"
     "Now we can delete the array of pointers\n"
     "Done!\n"
     "Done!\n"},

    {"NoticesCountFromZero", "4\n1\n-2\n3\n-4\n",
     "Dyanmic Memory: Arrays\n"
     "How many numbers would you like to add? ( ex: 4 )"
     "Enter a number: Enter a number: Enter a number: Enter a number: The sum is -2\n"
     "\n"
     "Now we can delete...\n"
     "   Deleting integer number 0\n"
     "   Deleting integer number 1\n"
     "   Deleting integer number 2\n"
     "   Deleting integer number 3\n"
     "Now we can delete the array of pointers\n"
     "Done!\n"
     "Done!\n"},

    {"SumWrapsPastLargest", "2 2147483647 1\n",
     "Dyanmic Memory: Arrays\n"
     "How many numbers would you like to add? ( ex: 4 )"
     "Enter a number: Enter a number: The sum is -2147483648\n"
     "\n"
     "Now we can delete...\n"
     "   Deleting integer number 0\n"
     "   Deleting integer number 1\n"
     "Now we can delete the array of pointers\n"
     "Done!\n"
     "Done!\n"},

    {"SumWrapsPastSmallest", "2 -2147483648 -1\n",
     "Dyanmic Memory: Arrays\n"
     "How many numbers would you like to add? ( ex: 4 )"
     "Enter a number: Enter a number: The sum is 2147483647\n"
     "\n"
     "Now we can delete...\n"
     "   Deleting integer number 0\n"
     "   Deleting integer number 1\n"
     "Now we can delete the array of pointers\n"
     "Done!\n"
     "Done!\n"},

    // A count that cannot be read runs as a count of 0.
    {"CountNotANumber", "many\n",
     "Dyanmic Memory: Arrays\n"
     "How many numbers would you like to add? ( ex: 4 )The sum is 0\n"
     "\n"
     "Now we can delete...\n"
     "Now we can delete the array of pointers\n"
     "Done!\n"
     "Done!\n"},

    // A bad entry as the last one: the stream fails, but no entry is left
    // after it whose value the failed stream would leave open.
    {"EntryNotANumberLast", "3\n10\n20\nten\n",
     "Dyanmic Memory: Arrays\n"
     "How many numbers would you like to add? ( ex: 4 )"
     "Enter a number: Enter a number: Enter a number: The sum is 30\n"
     "\n"
     "Now we can delete...\n"
     "   Deleting integer number 0\n"
     "   Deleting integer number 1\n"
     "   Deleting integer number 2\n"
     "Now we can delete the array of pointers\n"
     "Done!\n"
     "Done!\n"},

    // Beyond the range, the last entry is stored as the nearest limit.
    {"EntryAboveRangeLast", "2\n-1\n99999999999\n",
     "Dyanmic Memory: Arrays\n"
     "How many numbers would you like to add? ( ex: 4 )"
     "Enter a number: Enter a number: The sum is 2147483646\n"
     "\n"
     "Now we can delete...\n"
     "   Deleting integer number 0\n"
     "   Deleting integer number 1\n"
     "Now we can delete the array of pointers\n"
     "Done!\n"
     "Done!\n"},

    {"EntryBelowRangeLast", "2\n1\n-99999999999\n",
     "Dyanmic Memory: Arrays\n"
     "How many numbers would you like to add? ( ex: 4 )"
     "Enter a number: Enter a number: The sum is -2147483647\n"
     "\n"
     "Now we can delete...\n"
     "   Deleting integer number 0\n"
     "   Deleting integer number 1\n"
     "Now we can delete the array of pointers\n"
     "Done!\n"
     "Done!\n"},

    // The rows below are this project's choices where the exercise leaves
    // one: a count that was never read, or is negative, runs as a count of
    // 0, and an entry whose read stores nothing adds 0.
    {"EmptyInput", "",
     "Dyanmic Memory: Arrays\n"
     "How many numbers would you like to add? ( ex: 4 )The sum is 0\n"
     "\n"
     "Now we can delete...\n"
     "Now we can delete the array of pointers\n"
     "Done!\n"
     "Done!\n",
     Open::Run},

    {"NegativeCount", "-3\n",
     "Dyanmic Memory: Arrays\n"
     "How many numbers would you like to add? ( ex: 4 )The sum is 0\n"
     "\n"
     "Now we can delete...\n"
     "Now we can delete the array of pointers\n"
     "Done!\n"
     "Done!\n",
     Open::Run},

    // A bad entry is stored as 0 and fails the stream: the entries after it
    // store nothing, keep their 0 and are still announced and released.
    {"EntryNotANumber", "3\n10\nten\n20\n",
     "Dyanmic Memory: Arrays\n"
     "How many numbers would you like to add? ( ex: 4 )"
     "Enter a number: Enter a number: Enter a number: The sum is 10\n"
     "\n"
     "Now we can delete...\n"
     "   Deleting integer number 0\n"
     "   Deleting integer number 1\n"
     "   Deleting integer number 2\n"
     "Now we can delete the array of pointers\n"
     "Done!\n"
     "Done!\n",
     Open::Sum},

    // Beyond the range: stored as the nearest limit, and the stream fails.
    {"EntryBeyondRange", "3\n-99999999999\n1\n1\n",
     "Dyanmic Memory: Arrays\n"
     "How many numbers would you like to add? ( ex: 4 )"
     "Enter a number: Enter a number: Enter a number: The sum is -2147483648\n"
     "\n"
     "Now we can delete...\n"
     "   Deleting integer number 0\n"
     "   Deleting integer number 1\n"
     "   Deleting integer number 2\n"
     "Now we can delete the array of pointers\n"
     "Done!\n"
     "Done!\n",
     Open::Sum},

    // Entries the input never reached add 0.
    {"InputEndsEarly", "3\n10\n20",
     "Dyanmic Memory: Arrays\n"
     "How many numbers would you like to add? ( ex: 4 )"
     "Enter a number: Enter a number: Enter a number: The sum is 30\n"
     "\n"
     "Now we can delete...\n"
     "   Deleting integer number 0\n"
     "   Deleting integer number 1\n"
     "   Deleting integer number 2\n"
     "Now we can delete the array of pointers\n"
     "Done!\n"
     "Done!\n",
     Open::Sum},
};

class DialogueTest : public rules::Case<Dialogue> {};

// Judges a run by the exercise's rules alone, recording what differs.
// `xml` holds memcheck's report, for a run under it.
void judgeByTheRules(const Dialogue& row, const Outcome& run, rules::MemcheckXml& xml)
{
    const auto judges = row.open == Open::Nothing ? rules::Judges::Fixed : rules::Judges::Choice;
    rules::Finding report{.judges = judges, .kind = rules::Kind::tool_report, .input = row.input};
    report.tool = sanitized ? "sanitizers" : "memcheck";
    report.report = valgrind.empty() ? rules::toolReport(run) : xml.report(run);
    // memcheck's report is read beside how the run ended.
    report.got = valgrind.empty() ? "" : rules::MemcheckXml::ending(run);
    if ((!valgrind.empty() || sanitized) && !report.report.empty() && !run.timedOut &&
        !run.flooded) {
        rules::record(report);
    }
    if (!valgrind.empty() && !xml.unwritten(run).empty()) {
        rules::recordBlind(row.input, "memcheck", xml.unwritten(run), judges);
    }
    // LeakSanitizer stops the program's threads with ptrace for its search:
    // where ptrace is refused it cannot search, which says nothing of the
    // version (memcheck still searches for leaks in its own runs).
    const std::string leakSearch = "LeakSanitizer has encountered a fatal error";
    if (sanitized && run.err.find(leakSearch) != std::string::npos) {
        rules::recordBlind(row.input, "sanitizers",
                           "search for leaks: " + leakSearch + " (ptrace refused?)", judges);
    }
    if (rules::recordUnfinished(run, row.input, judges) || !valgrind.empty() || sanitized) {
        return;  // a tool's run judges its report; the transcript is the plain run's
    }
    if (row.open == Open::Run && run.exitStatus != 0 && run.err.empty()) {
        rules::record(judges, rules::Kind::no_message, row.input, std::to_string(run.exitStatus));
    }
    // An entry whose read stores nothing leaves its sum open, and nothing
    // else: the run is the version's own worked example (run once) but for
    // its numbers, whatever its texts are; the texts are the fixed rows'.
    rules::Finding text = rules::textDifference(row.output, run.out);
    if (row.open == Open::Sum) {
        static const std::string workedExample = runWithInput({program}, dialogues[0].input).out;
        text = rules::textDifference(rules::numbersLeftOpen(workedExample),
                                     rules::numbersLeftOpen(run.out));
    }
    text.judges = judges;
    text.input = row.input;
    if (row.open != Open::Run && text.kind != rules::Kind::none) {
        rules::record(text);
    }
    if (row.open != Open::Run && run.exitStatus != 0) {
        // With what it said on standard error, which tells why it stopped.
        rules::record({.judges = judges,
                       .kind = rules::Kind::exit_status,
                       .input = row.input,
                       .got = std::to_string(run.exitStatus),
                       .report = run.err.substr(0, 4096)});
    } else if (row.open == Open::Nothing && !run.err.empty()) {
        rules::record(judges, rules::Kind::stderr, row.input, run.err.substr(0, 4096));
    }
}

// One run of the row under memcheck, its XML report written to `xml`;
// `origins` has memcheck say where each uninitialised value came from.
Outcome underMemcheckXml(const Dialogue& row, rules::MemcheckXml& xml, bool origins)
{
    std::vector<std::string> command =
        underMemcheck(valgrind, program, rules::MemcheckXml::xmlDescriptor);
    if (origins) {
        command.insert(command.begin() + 1, "--track-origins=yes");
    }
    return runWithInput(command, row.input, RLIM_INFINITY, 2 * rules::patience(),
                        {xml.descriptor()});
}

TEST_P(DialogueTest, WritesExactTranscript)
{
    const Dialogue& dialogue = GetParam();
    if (!valgrind.empty() && rules::exercise) {
        // The checker reads memcheck's XML. Where an uninitialised value
        // came from is the line to change, and only --track-origins says
        // so, at a third more of the run's time: a run whose report tells
        // of such a value is taken again with it, and judged by that run.
        // Every other report is the same with it or without.
        auto xml = std::make_unique<rules::MemcheckXml>();
        Outcome run = underMemcheckXml(dialogue, *xml, false);
        if (xml->report(run).find("uninitialised") != std::string::npos) {
            xml = std::make_unique<rules::MemcheckXml>();
            run = underMemcheckXml(dialogue, *xml, true);
        }
        judgeByTheRules(dialogue, run, *xml);
        return;
    }

    const std::vector<std::string> command =
        valgrind.empty() ? std::vector<std::string>{program} : underMemcheck(valgrind, program);
    const Outcome run = runWithInput(command, dialogue.input, RLIM_INFINITY,
                                     valgrind.empty() ? rules::patience() : 2 * rules::patience());
    if (rules::exercise) {
        rules::MemcheckXml unused;  // read only under memcheck
        judgeByTheRules(dialogue, run, unused);
        return;
    }

    EXPECT_EQ(run.out, dialogue.output);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.signal, 0);
    if (valgrind.empty()) {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_NE(run.err.find("All heap blocks were freed -- no leaks are possible"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("ERROR SUMMARY: 0 errors from 0 contexts"), std::string::npos)
            << run.err;
    }
}

const auto isOpen = [](const Dialogue& row) { return row.open != Open::Nothing; };
INSTANTIATE_TEST_SUITE_P(Fixed, DialogueTest,
                         testing::ValuesIn(rules::rowsWhere(dialogues, false, isOpen)),
                         rules::rowName<Dialogue>);
INSTANTIATE_TEST_SUITE_P(Open, DialogueTest,
                         testing::ValuesIn(rules::rowsWhere(dialogues, true, isOpen)),
                         rules::rowName<Dialogue>);

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    rules::takeExerciseRulesFlag(argc, argv);
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg.rfind("--valgrind=", 0) == 0) {
            valgrind = arg.substr(11);
        } else if (arg == "--sanitized") {
            sanitized = true;
        } else {
            program = arg;
        }
    }
    if (program.empty()) {
        std::fprintf(stderr,
                     "usage: %s [--exercise-rules] [--valgrind=PATH | --sanitized] PROGRAM\n",
                     argv[0]);
        return 2;
    }
    return RUN_ALL_TESTS();
}
