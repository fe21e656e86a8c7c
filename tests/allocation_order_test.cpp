// Every allocation and release the program makes, seen through a build of it
// that reports each call on standard output, at the very point of the output
// where the program made it: a prompt written before its block is taken
// shows before that block's line. Addresses are shown as #1, #2, ... in the
// order they first appear, so a release names the block it gives back.
//
// Usage: allocation_order_test [gtest flags] [--exercise-rules] TRACED_PROGRAM
//
// With --exercise-rules (see exercise_rules.hpp) either form of new is
// accepted, the throwing one or the no-throw one this program uses, while
// the order, the sizes and the forms of release are checked as before; an
// Open case asks only that every block taken is given back once, in its own
// form, and that the run ends soundly.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "case_table.hpp"
#include "child_process.hpp"
#include "exercise_rules.hpp"

namespace {

std::string program;

// Replaces each hexadecimal address with its #number.
std::string nameAddresses(const std::string& text)
{
    std::map<std::string, int> names;
    std::string named;
    for (std::size_t at = 0; at < text.size();) {
        if (text.compare(at, 2, "0x") != 0) {
            named += text[at++];
            continue;
        }
        std::size_t end = at + 2;
        while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) {
            ++end;
        }
        const auto [entry, fresh] =
            names.emplace(text.substr(at, end - at), static_cast<int>(names.size()) + 1);
        named += "#" + std::to_string(entry->second);
        at = end;
    }
    return named;
}

// The trace with either form of new written as the plain one: which form
// to take a block with is the implementer's choice.
std::string eitherNew(const std::string& trace)
{
    static const std::string nothrow = " nothrow ";
    std::string plain;
    std::size_t from = 0;
    for (std::size_t at = trace.find(nothrow); at != std::string::npos;
         at = trace.find(nothrow, from)) {
        // Only inside a trace line that takes a block: "[new" or "[new[]".
        const bool taking = (at >= 4 && trace.compare(at - 4, 4, "[new") == 0) ||
                            (at >= 6 && trace.compare(at - 6, 6, "[new[]") == 0);
        plain.append(trace, from, at - from);
        plain += taking ? " " : nothrow;
        from = at + nothrow.size();
    }
    return plain.append(trace, from);
}

// The trace's calls, one "[...]" each, in order, without the prompts around them.
std::vector<std::string> callsIn(const std::string& out)
{
    std::vector<std::string> calls;
    for (std::size_t open = out.find('['); open != std::string::npos;) {
        const std::size_t close = out.find("]\n", open);
        if (close == std::string::npos) {
            break;
        }
        calls.push_back(out.substr(open, close + 1 - open));
        open = out.find('[', close);
    }
    return calls;
}

// Why the blocks of a named trace are not each given back once in the form
// they were taken with, or "".
std::string unpaired(const std::string& namedTrace)
{
    std::map<std::string, std::string> live;  // block -> the release its form needs
    for (const std::string& call : callsIn(eitherNew(namedTrace))) {
        const std::size_t arrow = call.find(" -> ");
        if (arrow != std::string::npos) {
            const std::string block = call.substr(arrow + 4, call.size() - arrow - 5);
            if (block != "null") {
                live[block] = call.starts_with("[new[]") ? "delete[]" : "delete";
            }
            continue;
        }
        const std::size_t space = call.find(' ');
        const std::string form = call.substr(1, space - 1);
        const std::string block = call.substr(space + 1, call.size() - space - 2);
        const auto taken = live.find(block);
        if (taken == live.end()) {
            return "block " + block + " is given back with " + form +
                   " but is not a live block: " + call;
        }
        if (taken->second != form) {
            return "block " + block + " is given back with " + form + ", not " + taken->second;
        }
        live.erase(taken);
    }
    if (!live.empty()) {
        return "block " + live.begin()->first + " is never given back";
    }
    return "";
}

// What the exercise leaves to the implementer on a row's input.
enum class Open {
    Nothing,  // the whole run is fixed
    Sum,      // an entry's read stores nothing: what it adds to the sum
    Run,      // the count cannot be used: any sound run that gives back what it takes
};

struct Trace {
    const char* name;
    std::string input;
    std::string output;
    Open open = Open::Nothing;
};

// Failures name the case rather than dump its bytes.
void PrintTo(const Trace& row, std::ostream* os)
{
    *os << row.name;
}

const Trace traces[] = {
    // Taken as the count is read, before any prompt; released last, in
    // array form, after its notice and before the closing lines.
    {"CountZeroStillTakesAndReleasesTheArray", "0\n",
     "Dyanmic Memory: Arrays\n"
     "How many numbers would you like to add? ( ex: 4 )[new[] nothrow 0 -> #1]\n"
     "The sum is 0\n"
     "\n"
     "Now we can delete...\n"
     "Now we can delete the array of pointers\n"
     "[delete[] #1]\n"
     "Done!\n"
     "Done!\n"},

    {"NegativeCountTakesAnEmptyArray", "-4\n",
     "Dyanmic Memory: Arrays\n"
     "How many numbers would you like to add? ( ex: 4 )[new[] nothrow 0 -> #1]\n"
     "The sum is 0\n"
     "\n"
     "Now we can delete...\n"
     "Now we can delete the array of pointers\n"
     "[delete[] #1]\n"
     "Done!\n"
     "Done!\n",
     Open::Run},

    // One 8-byte slot per entry; each entry's block is taken before its
    // prompt and released right after its notice, in index order.
    {"EachEntryTakenBeforeItsPromptAndReleasedAfterItsNotice", "3 10 20 12\n",
     "Dyanmic Memory: Arrays\n"
     "How many numbers would you like to add? ( ex: 4 )[new[] nothrow 24 -> #1]\n"
     "[new nothrow 4 -> #2]\n"
     "Enter a number: [new nothrow 4 -> #3]\n"
     "Enter a number: [new nothrow 4 -> #4]\n"
     "Enter a number: The sum is 42\n"
     "\n"
     "Now we can delete...\n"
     "   Deleting integer number 0\n"
     "[delete #2]\n"
     "   Deleting integer number 1\n"
     "[delete #3]\n"
     "   Deleting integer number 2\n"
     "[delete #4]\n"
     "Now we can delete the array of pointers\n"
     "[delete[] #1]\n"
     "Done!\n"
     "Done!\n"},

    // A failed read changes nothing about what is taken and given back.
    {"FailedReadsChangeNothing", "2 x\n",
     "Dyanmic Memory: Arrays\n"
     "How many numbers would you like to add? ( ex: 4 )[new[] nothrow 16 -> #1]\n"
     "[new nothrow 4 -> #2]\n"
     "Enter a number: [new nothrow 4 -> #3]\n"
     "Enter a number: The sum is 0\n"
     "\n"
     "Now we can delete...\n"
     "   Deleting integer number 0\n"
     "[delete #2]\n"
     "   Deleting integer number 1\n"
     "[delete #3]\n"
     "Now we can delete the array of pointers\n"
     "[delete[] #1]\n"
     "Done!\n"
     "Done!\n",
     Open::Sum},
};

class AllocationOrderTest : public testing::TestWithParam<Trace> {};

// Judges a run by the exercise's rules alone, saying in words what differs.
void judgeByTheRules(const Trace& row, const Outcome& run)
{
    const std::string on = "input " + rules::quoted(row.input) + ": ";
    const std::string named = nameAddresses(run.out);
    if (row.open == Open::Run) {
        std::string why = rules::unsoundChoice(run);
        if (why.empty()) {
            why = unpaired(named);
        }
        if (!why.empty()) {
            ADD_FAILURE() << on << why;
        }
        return;
    }
    std::string expected = eitherNew(row.output), got = eitherNew(named);
    if (row.open == Open::Sum) {
        expected = rules::sumLeftOpen(expected);
        got = rules::sumLeftOpen(got);
    }
    const std::string difference = rules::firstDifference(expected, got);
    const std::string unfinished = rules::unfinished(run);
    if (!difference.empty()) {
        ADD_FAILURE() << on << difference << (unfinished.empty() ? "" : "; " + unfinished);
    } else if (!unfinished.empty()) {
        ADD_FAILURE() << on << unfinished;
    } else if (run.exitStatus != 0) {
        ADD_FAILURE() << on << "exit status " << run.exitStatus << ", not 0";
    }
}

TEST_P(AllocationOrderTest, MatchesTheDialogueStepForStep)
{
    const Outcome run = runWithInput({program}, GetParam().input, RLIM_INFINITY, rules::patience());
    if (rules::exercise) {
        judgeByTheRules(GetParam(), run);
        return;
    }

    EXPECT_EQ(nameAddresses(run.out), GetParam().output);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
}

const auto isOpen = [](const Trace& row) { return row.open != Open::Nothing; };
INSTANTIATE_TEST_SUITE_P(Fixed, AllocationOrderTest,
                         testing::ValuesIn(rules::rowsWhere(traces, false, isOpen)),
                         rules::rowName<Trace>);
INSTANTIATE_TEST_SUITE_P(Open, AllocationOrderTest,
                         testing::ValuesIn(rules::rowsWhere(traces, true, isOpen)),
                         rules::rowName<Trace>);

// Out of memory part way through the entries, under an address-space limit:
// every block that was taken is given back, in the form it was taken with,
// entries in index order and the array last. By the exercise's rules alone,
// the run must end soundly and give back every block it took.
TEST(OpenOutOfMemoryTest, GivesBackEveryBlockTakenBeforeStopping)
{
    const Outcome run = runWithInput({program}, "6500000\n", 64 << 20, rules::patience());
    if (rules::exercise) {
        std::string why = rules::unsoundFailure(run);
        if (why.empty()) {
            why = unpaired(nameAddresses(run.out));
        }
        if (!why.empty()) {
            ADD_FAILURE() << "input \"6500000\\n\" with 64 MiB of address space, so that "
                             "an allocation fails: "
                          << why;
        }
        return;
    }
    ASSERT_EQ(run.exitStatus, 1) << run.err;

    const std::vector<std::string> calls = callsIn(run.out);
    ASSERT_GE(calls.size(), 4u);

    // [new[] nothrow 52000000 -> A], then entries [new nothrow 4 -> E1..En],
    // one of them failing, then [delete E1..En] and [delete[] A].
    const std::string arrayTaken = "[new[] nothrow 52000000 -> ";
    ASSERT_EQ(calls[0].substr(0, arrayTaken.size()), arrayTaken);
    const std::string array =
        calls[0].substr(arrayTaken.size(), calls[0].size() - arrayTaken.size() - 1);

    const std::string entryTaken = "[new nothrow 4 -> ";
    std::vector<std::string> entries;
    std::size_t k = 1;
    for (; k < calls.size() && calls[k] != entryTaken + "null]"; ++k) {
        ASSERT_EQ(calls[k].substr(0, entryTaken.size()), entryTaken) << calls[k];
        entries.push_back(
            calls[k].substr(entryTaken.size(), calls[k].size() - entryTaken.size() - 1));
    }
    ASSERT_LT(k, calls.size()) << "no entry allocation failed";
    ASSERT_FALSE(entries.empty());
    ++k;

    ASSERT_EQ(calls.size() - k, entries.size() + 1);
    for (const std::string& entry : entries) {
        ASSERT_EQ(calls[k++], "[delete " + entry + "]");
    }
    EXPECT_EQ(calls[k], "[delete[] " + array + "]");
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    rules::takeExerciseRulesFlag(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s [gtest flags] [--exercise-rules] TRACED_PROGRAM\n",
                     argv[0]);
        return 2;
    }
    program = argv[1];
    return RUN_ALL_TESTS();
}
