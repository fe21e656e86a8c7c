// Every allocation and release the program makes, seen through a build of it
// that reports each call on standard output, at the very point of the output
// where the program made it: a prompt written before its block is taken
// shows before that block's line. Addresses are shown as #1, #2, ... in the
// order they first appear, so a release names the block it gives back.
//
// Usage: allocation_order_test [gtest flags] TRACED_PROGRAM

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.hpp"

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

struct Trace {
    const char* name;
    std::string input;
    std::string output;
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
     "Done!\n"},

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
     "Done!\n"},
};

class AllocationOrderTest : public testing::TestWithParam<Trace> {};

TEST_P(AllocationOrderTest, MatchesTheDialogueStepForStep)
{
    const Outcome run = runWithInput({program}, GetParam().input);

    EXPECT_EQ(nameAddresses(run.out), GetParam().output);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
}

INSTANTIATE_TEST_SUITE_P(Traces, AllocationOrderTest, testing::ValuesIn(traces),
                         [](const auto& info) { return std::string(info.param.name); });

// Out of memory part way through the entries, under an address-space limit:
// every block that was taken is given back, in the form it was taken with,
// entries in index order and the array last.
TEST(AllocationOrderOutOfMemoryTest, GivesBackEveryBlockTakenBeforeStopping)
{
    const Outcome run = runWithInput({program}, "6500000\n", 64 << 20);
    ASSERT_EQ(run.exitStatus, 1) << run.err;

    // The trace lines, in order, without the prompts around them.
    std::vector<std::string> calls;
    for (std::size_t open = run.out.find('['); open != std::string::npos;) {
        const std::size_t end = run.out.find("]\n", open) + 1;
        calls.push_back(run.out.substr(open, end - open));
        open = run.out.find('[', end);
    }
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
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s [gtest flags] TRACED_PROGRAM\n", argv[0]);
        return 2;
    }
    program = argv[1];
    return RUN_ALL_TESTS();
}
