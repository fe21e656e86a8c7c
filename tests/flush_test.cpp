// Where the output is flushed: each row is a piped input and the pieces in
// which standard output must reach the reader, one write(2) each, as strace
// sees them. Standard input is tied to standard output, so a read flushes
// everything written before it, but only while the input stream is still
// good; every line ended with std::endl is flushed by itself. A flush that
// goes missing or one that is added moves a boundary between two pieces
// while the transcript stays the same, so only this test sees it.
//
// Usage: flush_test [gtest flags] [--exercise-rules] PROGRAM [STRACE]
// STRACE defaults to the first strace on PATH.
//
// Rows where an entry's read stores nothing are instantiated as Open/...:
// what that entry adds to the sum is the implementer's choice, so with
// --exercise-rules (see exercise_rules.hpp) the sum's number is not judged
// there; every piece still is.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "case_table.hpp"
#include "child_process.hpp"
#include "exercise_rules.hpp"

namespace {

std::string program;
std::string strace;

struct Flushes {
    const char* name;
    std::string input;
    std::vector<std::string> pieces;  // what each write(2) hands over, in order
    bool sumOpen = false;             // an entry's read stores nothing
};

// Failures name the case rather than dump its bytes.
void PrintTo(const Flushes& row, std::ostream* os)
{
    *os << row.name;
}

const Flushes flushes[] = {
    // The banner waits in the buffer for the count prompt; the count's read
    // flushes both. Each entry prompt goes out as its read begins.
    {"WorkedExample",
     "3\n10\n20\n12\n",
     {
         "Dyanmic Memory: Arrays\nHow many numbers would you like to add? ( ex: 4 )",
         "Enter a number: ",
         "Enter a number: ",
         "Enter a number: ",
         "The sum is 42\n",
         "\nNow we can delete...\n",
         "   Deleting integer number 0\n",
         "   Deleting integer number 1\n",
         "   Deleting integer number 2\n",
         "Now we can delete the array of pointers\n",
         "Done!\n",
         "Done!\n",
     }},

    // No entry is asked for: the sum line comes straight after the count.
    {"CountZero",
     "0\n",
     {
         "Dyanmic Memory: Arrays\nHow many numbers would you like to add? ( ex: 4 )",
         "The sum is 0\n",
         "\nNow we can delete...\n",
         "Now we can delete the array of pointers\n",
         "Done!\n",
         "Done!\n",
     }},

    // The input ends after a line end: the second read finds the stream
    // still good, flushes its prompt, and only then meets the end.
    {"InputEndsAfterALineEnd",
     "2\n10\n",
     {
         "Dyanmic Memory: Arrays\nHow many numbers would you like to add? ( ex: 4 )",
         "Enter a number: ",
         "Enter a number: ",
         "The sum is 10\n",
         "\nNow we can delete...\n",
         "   Deleting integer number 0\n",
         "   Deleting integer number 1\n",
         "Now we can delete the array of pointers\n",
         "Done!\n",
         "Done!\n",
     },
     true},

    // The input ends inside the first entry: reading it meets the end, so
    // the second read, on a stream already at its end, flushes nothing and
    // its prompt goes out with the sum line.
    {"InputEndsInsideAnEntry",
     "2\n10",
     {
         "Dyanmic Memory: Arrays\nHow many numbers would you like to add? ( ex: 4 )",
         "Enter a number: ",
         "Enter a number: The sum is 10\n",
         "\nNow we can delete...\n",
         "   Deleting integer number 0\n",
         "   Deleting integer number 1\n",
         "Now we can delete the array of pointers\n",
         "Done!\n",
         "Done!\n",
     },
     true},

    // The bad entry's own read still flushes its prompt; the read after it,
    // on a failed stream, flushes nothing.
    {"EntryNotANumber",
     "3\n10\nten\n20\n",
     {
         "Dyanmic Memory: Arrays\nHow many numbers would you like to add? ( ex: 4 )",
         "Enter a number: ",
         "Enter a number: ",
         "Enter a number: The sum is 10\n",
         "\nNow we can delete...\n",
         "   Deleting integer number 0\n",
         "   Deleting integer number 1\n",
         "   Deleting integer number 2\n",
         "Now we can delete the array of pointers\n",
         "Done!\n",
         "Done!\n",
     },
     true},
};

std::string joined(const std::vector<std::string>& pieces)
{
    std::string text;
    for (const auto& piece : pieces) {
        text += piece;
    }
    return text;
}

// The bytes each write(2) or writev(2) to standard output handed over, from
// a trace written by `strace -xx`, where every byte of a string is \xHH. A
// writev is one piece: its buffers reach the reader at once. Writes of
// nothing hand nothing over and are left out. Throws on a line it cannot
// read, so that a trace in another form fails loudly.
std::vector<std::string> piecesWritten(const std::string& traceText)
{
    std::vector<std::string> pieces;
    std::istringstream trace(traceText);
    for (std::string line; std::getline(trace, line);) {
        if (!line.starts_with("write(1, ") && !line.starts_with("writev(1, ")) {
            continue;
        }
        std::string piece;
        bool inString = false;
        for (std::size_t at = 0; at < line.size(); ++at) {
            if (line[at] == '"') {
                inString = !inString;
            } else if (inString) {
                if (line.compare(at, 2, "\\x") != 0 || at + 4 > line.size()) {
                    throw std::runtime_error("unexpected trace line: " + line);
                }
                piece += static_cast<char>(std::stoi(line.substr(at + 2, 2), nullptr, 16));
                at += 3;
            }
        }
        if (!piece.empty()) {
            pieces.push_back(piece);
        }
    }
    return pieces;
}

// The trace of the program's own process, from the files `strace -ff -xx`
// wrote into `directory`, one per process (the sandbox's and the program's
// children's too): the lowest process id whose run of the program began
// there (an execve of its path that succeeded), from that execve on.
std::string programsTrace(const std::string& directory, const std::string& path)
{
    std::string started = "execve(\"";
    for (const unsigned char c : path) {
        const char hex[] = "0123456789abcdef";
        started += {'\\', 'x', hex[c >> 4], hex[c & 15]};
    }
    started += "\", ";
    long lowest = -1;
    std::string trace;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename();
        const long pid = std::strtol(name.c_str() + name.find('.') + 1, nullptr, 10);
        std::ifstream file(entry.path());
        std::string kept, line;
        bool running = false;
        while (std::getline(file, line)) {
            running = running || (line.starts_with(started) && line.ends_with(" = 0"));
            if (running) {
                kept += line + "\n";
            }
        }
        if (running && (lowest < 0 || pid < lowest)) {
            lowest = pid;
            trace = kept;
        }
    }
    return trace;
}

// Says in words where the pieces written first part from those expected,
// and what that means; empty when they are the same.
std::string firstDifference(const std::vector<std::string>& expected,
                            const std::vector<std::string>& got)
{
    std::size_t k = 0;
    while (k < expected.size() && k < got.size() && expected[k] == got[k]) {
        ++k;
    }
    if (k == expected.size() && k == got.size()) {
        return "";
    }
    const std::string wanted = k < expected.size() ? rules::quoted(expected[k]) : "nothing";
    const std::string came = k < got.size() ? rules::quoted(got[k]) : "nothing";
    const std::string says =
        "piece " + std::to_string(k + 1) + ": expected " + wanted + ", got " + came;
    if (joined(expected) != joined(got) || k == expected.size() || k == got.size()) {
        return says + " - the text itself differs here, not only where it is flushed";
    }
    // The same text, cut in different places: one piece is the start of the other.
    if (got[k].size() > expected[k].size()) {
        return says + " - a flush is missing after " + wanted;
    }
    return says + " - a flush was added after " + came + ", inside " + wanted;
}

class FlushTest : public rules::Case<Flushes> {};

// Judges the pieces of a run by the exercise's rules alone (below);
// `untraced` when strace left no trace of the program's start.
void judgeByTheRules(const Flushes& row, const Outcome& run, bool untraced,
                     const std::vector<std::string>& pieces);

TEST_P(FlushTest, HandsTheOutputOverInTheFlushedPieces)
{
    const Flushes& row = GetParam();
    std::string traces = std::filesystem::temp_directory_path() / "flush_test.XXXXXX";
    ASSERT_NE(::mkdtemp(traces.data()), nullptr) << "cannot make a directory for the traces";
    // strace runs outside the program's sandbox, one trace file per process (-ff) in a
    // directory the sandbox does not show: the program cannot see strace, open its
    // descriptors or write its trace. -qq: no notes of strace's on the shared standard
    // error; -s: no string cut; --seccomp-bpf: only the traced calls stop the processes.
    const Outcome run =
        runWithInput({program}, row.input, RLIM_INFINITY, rules::patience(), {},
                     {strace, "-ff", "-o", traces + "/trace", "--seccomp-bpf", "-qq", "-e",
                      "trace=write,writev,execve", "-e", "signal=none", "-xx", "-s", "1000000"});
    const std::string trace = programsTrace(traces, program);
    std::vector<std::string> pieces = piecesWritten(trace);
    std::filesystem::remove_all(traces);
    std::vector<std::string> expected = row.pieces;
    // By the exercise's rules, each place a piece ends is judged against
    // the version's own text, so that a text that differs is the dialogue
    // test's alone.
    if (rules::exercise) {
        judgeByTheRules(row, run, trace.empty(), pieces);
        return;
    }
    const std::string& output = run.out;

    // Only the pieces are judged here; the exit status and standard error
    // are the dialogue test's. Standard error is shown when a piece is
    // wrong, as it holds strace's own words when strace could not run.
    ASSERT_EQ(joined(pieces), output)
        << "standard output holds bytes that no traced write(2) or writev(2) handed over";
    const std::string difference = firstDifference(expected, pieces);
    if (!difference.empty()) {
        std::string listing = pieces.empty() ? " none" : "";
        // The first pieces are enough to see where; a program that writes
        // without end would make the listing endless.
        for (std::size_t k = 0; k < pieces.size() && k < 40; ++k) {
            listing += "\n  " + std::to_string(k + 1) + ": " + rules::quoted(pieces[k]);
        }
        ADD_FAILURE() << "input " << rules::quoted(row.input) << ": " << difference
                      << "\nthe pieces written, one write each:" << listing
                      << (run.err.empty() ? "" : "\nstandard error:\n" + run.err);
    }
}

const auto isOpen = [](const Flushes& row) { return row.sumOpen; };
INSTANTIATE_TEST_SUITE_P(Fixed, FlushTest,
                         testing::ValuesIn(rules::rowsWhere(flushes, false, isOpen)),
                         rules::rowName<Flushes>);
INSTANTIATE_TEST_SUITE_P(Open, FlushTest,
                         testing::ValuesIn(rules::rowsWhere(flushes, true, isOpen)),
                         rules::rowName<Flushes>);

// Where each piece ends, as offsets into the text of all of them; the end
// of the last is not a place of its own.
std::vector<std::size_t> piecesEnds(const std::vector<std::string>& pieces)
{
    std::vector<std::size_t> ends;
    std::size_t at = 0;
    for (std::size_t k = 0; k + 1 < pieces.size(); ++k) {
        ends.push_back(at += pieces[k].size());
    }
    return ends;
}

// The piece of `pieces` that holds the byte at `offset`.
std::string pieceAt(const std::vector<std::string>& pieces, std::size_t offset)
{
    for (const std::string& piece : pieces) {
        if (offset < piece.size()) {
            return piece;
        }
        offset -= piece.size();
    }
    return "";
}

// Each place where the exercise's text hands the output over is found in
// the version's own text; a place with no piece ending there is a missing
// flush, a piece ending anywhere else an added one.
void judgeByTheRules(const Flushes& row, const Outcome& run, bool untraced,
                     const std::vector<std::string>& pieces)
{
    // A run whose execs the launcher could not see is not judged here
    // either; one that did not end by itself is the dialogue test's.
    if (!run.execsUnread.empty()) {
        rules::recordUnfinished(run, row.input, rules::Judges::Fixed);
        return;
    }
    if (!rules::unfinished(run).empty()) {
        GTEST_SKIP() << "the run did not end by itself: " << rules::unfinished(run);
    }
    // No trace of the program's start at all, in a run that ended by
    // itself: strace could not trace here (ptrace refused, say), which says
    // nothing of the version.
    if (untraced) {
        const std::string said = run.err.substr(0, run.err.find('\n'));
        rules::recordBlind(row.input, "strace",
                           "trace the program's writes: strace left no trace of its start" +
                               (said.empty() ? std::string() : " (" + said + ")"));
        return;
    }
    if (joined(pieces) != run.out) {
        rules::record({.kind = rules::Kind::untraced, .input = row.input, .report = run.err});
        return;
    }
    const std::string text = joined(row.pieces);
    const auto places = rules::placesIn(text, run.out);
    const auto back = rules::placesIn(run.out, text);
    std::vector<std::size_t> ends = piecesEnds(pieces);
    std::vector<bool> used(ends.size());
    std::size_t next = 0, judged = 0;
    for (const std::size_t end : piecesEnds(row.pieces)) {
        const auto [first, last] = places[end];
        // Where the text before a place is not the version's, the place is
        // not judged: a text that differs is the dialogue test's. Nor is a
        // place where the version's output ends: nothing came after it to be
        // handed over with (a run that ends early is the dialogue test's).
        if (places[end - 1].first == first || first >= run.out.size()) {
            continue;
        }
        ++judged;
        std::size_t k = next;
        while (k < ends.size() && ends[k] < first) {
            ++k;
        }
        if (k < ends.size() && ends[k] <= last) {
            used[k] = true;
            next = k + 1;
            continue;
        }
        rules::record({.kind = rules::Kind::flush_missing,
                       .input = row.input,
                       .step = rules::stepAt(text, end - 1),
                       .expected = pieceAt(row.pieces, end - 1),
                       .got = pieceAt(pieces, first == 0 ? 0 : first - 1)});
    }
    // A version that writes none of the exercise's texts has no place of
    // them to judge: the checker tells it apart from a run that passes.
    if (judged == 0) {
        rules::record({.kind = rules::Kind::no_texts, .input = row.input});
        return;
    }
    const std::size_t sumLineEnd = text.find('\n', text.find("The sum is ")) + 1;
    for (std::size_t k = 0; k < ends.size(); ++k) {
        const auto [place, upTo] = back[ends[k]];
        // A flush right after a prompt is one the exercise allows, even where
        // the read after it would not wait: a prompt whose text differs ends
        // somewhere in the stretch of the exercise's text its end stands for.
        bool afterAPrompt = false;
        for (std::size_t at = place; at <= upTo && at <= text.size(); ++at) {
            const std::string before = text.substr(0, at);
            afterAPrompt = afterAPrompt || before.ends_with("( ex: 4 )") ||
                           before.ends_with("Enter a number: ");
        }
        // Every line from the sum line on is flushed as it ends, however many
        // lines the version writes there.
        const bool aLineFromTheSumLineOn = run.out[ends[k] - 1] == '\n' && place >= sumLineEnd;
        if (!used[k] && back[ends[k] - 1].first != place && !afterAPrompt &&
            !aLineFromTheSumLineOn) {
            rules::record({.kind = rules::Kind::flush_added,
                           .input = row.input,
                           .step = rules::stepAt(text, place == 0 ? 0 : place - 1),
                           .expected = pieceAt(row.pieces, place),
                           .got = pieces[k]});
        }
    }
}

// The first executable `name` in a directory of PATH, or "" when none is.
std::string onPath(const std::string& name)
{
    std::istringstream path(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
    for (std::string directory; std::getline(path, directory, ':');) {
        const std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    rules::takeExerciseRulesFlag(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s [gtest flags] [--exercise-rules] PROGRAM [STRACE]\n",
                     argv[0]);
        return 2;
    }
    program = argv[1];
    strace = argc == 3 ? argv[2] : onPath("strace");
    if (strace.empty()) {
        std::fprintf(stderr, "%s: no strace on PATH; name it as the second argument\n", argv[0]);
        return 2;
    }
    return RUN_ALL_TESTS();
}
