// The whole dialogue, checked byte for byte: each row is a piped input and
// the exact standard output a user sees for it. Every row is a complete run,
// which exits 0 and writes nothing to standard error.
//
// Usage: dialogue_test [gtest flags] [--valgrind=PATH] PROGRAM
// With --valgrind, every row runs under memcheck, which must find no error
// and no block still in use at exit.

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace {

std::string program;
std::string valgrind;  // empty: run the program directly

struct Dialogue {
    const char* name;
    std::string input;
    std::string output;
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

    {"EmptyInput", "",
     "Dyanmic Memory: Arrays\n"
     "How many numbers would you like to add? ( ex: 4 )The sum is 0\n"
     "\n"
     "Now we can delete...\n"
     "Now we can delete the array of pointers\n"
     "Done!\n"
     "Done!\n"},

    {"NegativeCount", "-3\n",
     "Dyanmic Memory: Arrays\n"
     "How many numbers would you like to add? ( ex: 4 )The sum is 0\n"
     "\n"
     "Now we can delete...\n"
     "Now we can delete the array of pointers\n"
     "Done!\n"
     "Done!\n"},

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
     "Done!\n"},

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
     "Done!\n"},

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
     "Done!\n"},
};

class DialogueTest : public testing::TestWithParam<Dialogue> {};

TEST_P(DialogueTest, WritesExactTranscript)
{
    const Dialogue& dialogue = GetParam();
    const std::vector<std::string> command =
        valgrind.empty() ? std::vector<std::string>{program} : underMemcheck(valgrind, program);

    const Outcome run = runWithInput(command, dialogue.input);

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

INSTANTIATE_TEST_SUITE_P(Transcripts, DialogueTest, testing::ValuesIn(dialogues),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg.rfind("--valgrind=", 0) == 0) {
            valgrind = arg.substr(11);
        } else {
            program = arg;
        }
    }
    if (program.empty()) {
        std::fprintf(stderr, "usage: %s [--valgrind=PATH] PROGRAM\n", argv[0]);
        return 2;
    }
    return RUN_ALL_TESTS();
}
