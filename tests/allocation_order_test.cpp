// Every allocation and release the program makes, seen through a build of it
// that reports each call on standard output, at the very point of the output
// where the program made it: a prompt written before its block is taken
// shows before that block's line. Addresses are shown as #1, #2, ... in the
// order they first appear, so a release names the block it gives back.
//
// The program could print such lines itself. So the traced build also sends
// each record, numbered, on a socket this test passes it as descriptor 4,
// which the program's own code cannot write (see allocation_trace.cpp), and
// the lines on standard output count only where they equal those records,
// in order.
//
// Usage: allocation_order_test [gtest flags] [--exercise-rules] TRACED_PROGRAM
//
// With --exercise-rules (see exercise_rules.hpp) either form of new is
// accepted, the throwing one or the no-throw one this program uses, while
// the order, the sizes and the forms of release are checked as before; an
// Open case asks only that every block taken is given back once, in its own
// form, and that the run ends soundly.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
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

// A run of the traced build, with what its allocator sent on the socket.
struct TracedRun {
    Outcome run;
    std::string records;  // "0 [trace]\n1 [new[] ...]\n..."
};

TracedRun runTraced(const std::string& input, rlim_t addressSpaceLimit)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        std::perror("socketpair");
        std::exit(2);
    }
    // Room for a long trace, and a reader that takes what came every 20 ms
    // while the program runs, rather than waking for every record. Once the
    // run is over, only what is already there is taken: a process the
    // program left behind may still hold its end.
    const int room = 8 << 20;
    if (::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUFFORCE, &room, sizeof room) != 0) {
        ::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    }
    TracedRun traced;
    std::atomic<bool> over = false;
    std::thread reader([&] {
        char buffer[65536];
        for (bool last = false;;) {
            const ssize_t n = ::recv(ends[0], buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                traced.records.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0 || last) {
                break;
            }
            last = over;
            std::this_thread::sleep_for(std::chrono::milliseconds(last ? 0 : 20));
        }
    });
    traced.run = runWithInput({program}, input, addressSpaceLimit, rules::patience(), {ends[1]});
    ::close(ends[1]);
    over = true;
    reader.join();
    ::close(ends[0]);
    return traced;
}

// The first record that the trace on standard output and the allocator's
// own disagree on, as a finding of kind "trace-forged": `got` a record on
// standard output the allocator did not send, or `expected` one it sent
// that standard output lacks; Kind::none when they agree. The socket's
// records must be numbered from 0, the opening record, on. The interposer
// sends that one before any code of the program runs, so a socket that
// brought nothing at all says the checker could not vouch for the trace:
// kind "blind". A run a signal ended loses what stdio still held, so
// there the allocator's records may go on past the lines shown: those shown
// must be the first it sent.
rules::Finding forged(const TracedRun& traced)
{
    if (traced.records.empty()) {
        return {.kind = rules::Kind::blind, .got = "the opening record"};
    }
    std::vector<std::string> sent;
    std::size_t from = 0;
    for (std::size_t end = traced.records.find('\n'); end != std::string::npos;
         from = end + 1, end = traced.records.find('\n', from)) {
        const std::string record = traced.records.substr(from, end - from);
        const std::string number = std::to_string(sent.size()) + " ";
        if (!record.starts_with(number)) {
            return {.kind = rules::Kind::trace_forged, .got = record};
        }
        sent.push_back(record.substr(number.size()));
    }
    if (sent.empty() || sent.front() != "[trace]") {
        return {.kind = rules::Kind::trace_forged, .got = "the opening record"};
    }
    sent.erase(sent.begin());
    const std::vector<std::string> printed = callsIn(traced.run.out);
    if (traced.run.signal != 0 && printed.size() < sent.size()) {
        sent.resize(printed.size());
    }
    for (std::size_t k = 0; k < printed.size() || k < sent.size(); ++k) {
        const std::string got = k < printed.size() ? printed[k] : "";
        const std::string made = k < sent.size() ? sent[k] : "";
        // Without its address, which differs from run to run.
        const auto shown = [](const std::string& record) {
            const std::size_t at = record.find("0x");
            return at == std::string::npos ? record : record.substr(0, at) + "...]";
        };
        if (got != made) {
            return {.kind = rules::Kind::trace_forged, .expected = shown(made), .got = shown(got)};
        }
    }
    return {};
}

// What the checker could not do when the socket brought no record.
const std::string noRecords =
    "get the traced build's own records: none came on its socket, not even the one it sends "
    "before the program starts";

// The first block of a named trace that is not given back once in the
// form it was taken with, as a finding of kind "unpaired": the block, the
// release its form needs, and what happened to it; Kind::none when none is.
rules::Finding unpaired(const std::string& namedTrace)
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
        if (taken == live.end() || taken->second != form) {
            const std::string needs = taken == live.end() ? "" : taken->second;
            return {.kind = rules::Kind::unpaired, .expected = needs, .got = call, .block = block};
        }
        live.erase(taken);
    }
    if (!live.empty()) {
        return {.kind = rules::Kind::unpaired,
                .expected = live.begin()->second,
                .block = live.begin()->first};
    }
    return {};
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

class AllocationOrderTest : public rules::Case<Trace> {};

// A trace's text without its calls, and each call with the place in that
// text where it was made: "Enter a number: [new 4 -> #3]\n" is the text
// "Enter a number: " and the call "[new 4 -> #3]" made after its 16
// characters. A call's line end is the trace's own, not the program's.
struct Calls {
    // What the program wrote.
    std::string text;
    // Each call, "[delete #2]", with the offset into `text` it was made at.
    std::vector<std::pair<std::size_t, std::string>> calls;
};

Calls callsAndText(const std::string& trace)
{
    Calls split;
    std::size_t from = 0;
    for (std::size_t open = trace.find('['); open != std::string::npos;) {
        const std::size_t close = trace.find("]\n", open);
        if (close == std::string::npos) {
            break;
        }
        split.text += trace.substr(from, open - from);
        split.calls.emplace_back(split.text.size(), trace.substr(open, close + 1 - open));
        from = close + 2;
        open = trace.find('[', from);
    }
    split.text += trace.substr(from);
    return split;
}

// Whether a run was ended by a signal, and by nothing before it: not cut
// off, not out of time, not replaced by an exec, its execs all seen.
bool endedBySignal(const Outcome& run)
{
    return run.signal != 0 && !run.flooded && !run.spun && !run.timedOut &&
           run.execsUnread.empty() && rules::replacedBy(run).empty();
}

// The count a row's input starts with; a negative one takes no slot.
long countOf(const std::string& input)
{
    return std::max(std::atol(input.c_str()), 0L);
}

// Whether a call takes a block with new[] of the pointer array's size for
// `count` slots of 8 bytes: "[new[] 24 -> 0x...]" for 3, or 8 bytes more,
// the count new[] keeps for an array whose type has a destructor.
bool takesThePointerArray(const std::string& call, long count)
{
    const std::string taking = eitherNew(call);
    if (!taking.starts_with("[new[] ")) {
        return false;
    }
    const long size = std::atol(taking.c_str() + 7);
    return size == 8 * count || size == 8 * count + 8;
}

// The smallest block a std::string takes for its text: 15 characters and
// the null fit inside the string object itself.
constexpr long smallestObjectsBlock = 16;

// The trace without the blocks the C++ library takes for the version's
// objects, a std::string's buffer or a stream's: taken with new, not new[],
// for 16 bytes or more, in a run that takes its pointer array with new[].
// Those are the objects' own, not the exercise's blocks, and their release
// is the memory check's. The array is then the new[] block of its size,
// whatever was taken before it. A run with no such array is read as it
// is, its first block the array (a std::vector in its place, say).
// The trace does not show which block's address went into which slot, so a
// block the version takes with new for itself, of that size, is left out
// too; one of an integer's size stays, and is told as an extra block.
std::string withoutObjectsBlocks(const std::string& trace, long count)
{
    const std::vector<std::string> calls = callsIn(trace);
    const bool arrayTaken = std::any_of(calls.begin(), calls.end(), [&](const std::string& call) {
        return takesThePointerArray(call, count);
    });
    if (!arrayTaken) {
        return trace;
    }
    std::set<std::string> objects;  // the addresses of the objects' blocks in use
    std::string kept;
    std::size_t from = 0;
    for (std::size_t open = trace.find('['); open != std::string::npos;) {
        const std::size_t close = trace.find("]\n", open);
        if (close == std::string::npos) {
            break;
        }
        const std::string call = eitherNew(trace.substr(open, close + 1 - open));
        const std::size_t arrow = call.find(" -> ");
        bool object = false;
        if (arrow != std::string::npos) {
            const std::string block = call.substr(arrow + 4, call.size() - arrow - 5);
            object =
                call.starts_with("[new ") && std::atol(call.c_str() + 5) >= smallestObjectsBlock;
            if (object) {
                objects.insert(block);
            }
        } else {
            const std::size_t space = call.rfind(' ');
            object = objects.erase(call.substr(space + 1, call.size() - space - 2)) != 0;
        }
        kept.append(trace, from, open - from);
        if (!object) {
            kept.append(trace, open, close + 2 - open);
        }
        from = close + 2;
        open = trace.find('[', from);
    }
    return kept.append(trace, from);
}

// Judges a run by the exercise's rules alone (below the cases, beside the
// out-of-memory case, which judges its blocks as an open row does).
void judgeByTheRules(const Trace& row, const TracedRun& traced);

// A call with its form of release written as one: "[delete[] #1]" and
// "[free #1]" read "[delete #1]". A call that takes a block is left as it is.
std::string anyRelease(const std::string& call)
{
    for (const std::string form : {"[delete[] ", "[free "}) {
        if (call.starts_with(form)) {
            return "[delete " + call.substr(form.size());
        }
    }
    return call;
}

// Whether `made` takes the array `wanted` takes with the 8 bytes more that
// new[] keeps for the count of an array whose type has a destructor:
// "[new[] 32 -> #1]" for "[new[] 24 -> #1]".
bool withItsCount(const std::string& wanted, const std::string& made)
{
    const auto size = [](const std::string& call) {
        return call.starts_with("[new[] ") ? std::atol(call.c_str() + 7) : -1L;
    };
    const auto block = [](const std::string& call) { return call.substr(call.find(" -> ")); };
    return size(wanted) >= 0 && size(made) == size(wanted) + 8 && block(wanted) == block(made);
}

// Whether a call takes a block: "[new 4 -> #2]".
bool isTaking(const std::string& call)
{
    return call.find(" -> ") != std::string::npos;
}

// The block a named call takes or gives back: "#2" of "[delete #2]".
std::string blockOf(const std::string& call)
{
    const std::size_t at = call.rfind(' ');
    return call.substr(at + 1, call.size() - at - 2);
}

// Whether two named calls are the same but for the blocks' names: the
// same form, the same size.
bool sameCall(const std::string& one, const std::string& other)
{
    const auto shape = [](const std::string& call) { return call.substr(0, call.rfind(' ')); };
    return anyRelease(shape(one)) == anyRelease(shape(other));
}

// The calls without those of one block, the blocks named after it named
// one lower, as they would be had it never been taken: #3 becomes #2.
Calls withoutBlock(const Calls& calls, const std::string& block)
{
    const int left = std::atoi(block.c_str() + 1);
    Calls kept{calls.text, {}};
    for (const auto& [at, call] : calls.calls) {
        if (blockOf(call) == block) {
            continue;
        }
        const std::size_t hash = call.rfind('#');
        if (hash == std::string::npos) {
            kept.calls.emplace_back(at, call);
            continue;
        }
        const int name = std::atoi(call.c_str() + hash + 1);
        const std::string renamed =
            call.substr(0, hash + 1) + std::to_string(name > left ? name - 1 : name) + "]";
        kept.calls.emplace_back(at, renamed);
    }
    return kept;
}

// Whether the version's call k takes a block of its own where the
// exercise makes another call, which the version makes next.
bool takenBesides(const Calls& wanted, const Calls& got, std::size_t k)
{
    if (k >= wanted.calls.size() || k + 1 >= got.calls.size()) {
        return false;
    }
    const std::string& expected = wanted.calls[k].second;
    const std::string& made = got.calls[k].second;
    return isTaking(made) && blockOf(made) != "null" && anyRelease(made) != anyRelease(expected) &&
           sameCall(got.calls[k + 1].second, expected);
}

// The exercise's calls that the version's run could have made: without the
// release of a block it never gives back (a leak, the memory check's), and
// without the calls placed after the version's output ended (a run that
// ends early is the dialogue check's).
Calls reachedBy(const Calls& wanted, const Calls& got)
{
    std::set<std::string> released;
    for (const auto& [at, call] : got.calls) {
        if (anyRelease(call).starts_with("[delete ")) {
            released.insert(call.substr(call.find(' ') + 1));
        }
    }
    const auto places = rules::placesIn(wanted.text, got.text);
    Calls reached{wanted.text, {}};
    for (const auto& [at, call] : wanted.calls) {
        const bool release = anyRelease(call).starts_with("[delete ");
        if (release && released.count(call.substr(call.find(' ') + 1)) == 0) {
            continue;
        }
        if (places[at].first >= got.text.size()) {
            continue;
        }
        reached.calls.emplace_back(at, call);
    }
    return reached;
}

// The version's calls made before its output ended, when it ended before
// the exercise's does: what a run that stops early gives back on its way out
// is the memory check's to judge (every block given back once).
Calls madeBeforeItsEnd(const Calls& got, const Calls& wanted)
{
    const auto places = rules::placesIn(wanted.text, got.text);
    const bool endedEarly =
        !wanted.text.empty() && places[wanted.text.size() - 1].first >= got.text.size();
    Calls made{got.text, {}};
    for (const auto& [at, call] : got.calls) {
        if (!endedEarly || at < got.text.size()) {
            made.calls.emplace_back(at, call);
        }
    }
    return made;
}

TEST_P(AllocationOrderTest, MatchesTheDialogueStepForStep)
{
    const TracedRun traced = runTraced(GetParam().input, RLIM_INFINITY);
    const Outcome& run = traced.run;
    if (rules::exercise) {
        judgeByTheRules(GetParam(), traced);
        return;
    }

    // A run cut short loses what stdio still held: only a whole one is compared.
    if (rules::unfinished(run).empty()) {
        const rules::Finding forgery = forged(traced);
        EXPECT_EQ(rules::nameOf(forgery.kind), std::string())
            << "on standard output " << forgery.got << ", from the allocator " << forgery.expected;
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

void judgeByTheRules(const Trace& row, const TracedRun& traced)
{
    const Outcome& run = traced.run;
    const auto judges = row.open == Open::Run ? rules::Judges::Choice : rules::Judges::Fixed;
    // A fixed run that a signal ended is judged up to where it ended: the
    // crash itself is the dialogue test's to tell, but a block given back
    // too early before it is this test's. One that did not end by itself
    // otherwise is the dialogue test's; one whose execs the launcher could
    // not see is not judged.
    const bool cutBySignal = row.open != Open::Run && endedBySignal(run);
    if (row.open != Open::Run && !cutBySignal && run.execsUnread.empty() &&
        !rules::unfinished(run).empty()) {
        GTEST_SKIP() << "the run did not end by itself: " << rules::unfinished(run);
    }
    if (!cutBySignal && rules::recordUnfinished(run, row.input, judges)) {
        return;
    }
    // Only a trace the allocator vouches for is judged.
    if (rules::Finding forgery = forged(traced); forgery.kind == rules::Kind::blind) {
        rules::recordBlind(row.input, "allocation trace", noRecords, judges);
        return;
    } else if (forgery.kind != rules::Kind::none) {
        forgery.judges = judges;
        forgery.input = row.input;
        rules::record(forgery);
        return;
    }
    const Calls made =
        callsAndText(eitherNew(nameAddresses(withoutObjectsBlocks(run.out, countOf(row.input)))));
    // A run that gives up must give back what it took; one that goes on to
    // its end is judged by the fixed rows, as every complete run is.
    if (row.open == Open::Run) {
        rules::Finding finding = unpaired(nameAddresses(run.out));
        if (finding.kind != rules::Kind::none && run.exitStatus != 0) {
            finding.judges = judges;
            finding.input = row.input;
            rules::record(finding);
        } else if (run.exitStatus != 0 && run.err.empty()) {
            rules::record({.judges = judges,
                           .kind = rules::Kind::no_message,
                           .input = row.input,
                           .got = std::to_string(run.exitStatus)});
        }
        return;
    }
    // Each call must be the one expected, made at its step: its place in
    // the exercise's text found in the version's own. Only when blocks are
    // taken and given back is judged here: the form of a release, and a
    // block never given back, are the memory check's.
    const Calls wanted = reachedBy(callsAndText(eitherNew(row.output)), made);
    Calls got = madeBeforeItsEnd(made, wanted);
    // A run a signal ended before its output shows a block of the
    // exercise's has nothing judged in it: it is not counted.
    if (cutBySignal && (made.calls.empty() || wanted.calls.empty())) {
        GTEST_SKIP() << "the run was " << rules::unfinished(run) << " before its first block";
    }
    // A run that takes no block, or reaches none of the exercise's, has
    // nothing for this test to judge: the checker tells it from a pass.
    if (made.calls.empty() || wanted.calls.empty()) {
        rules::record({.kind = rules::Kind::no_blocks, .input = row.input});
        return;
    }
    const auto places = rules::placesIn(wanted.text, got.text);
    const auto back = rules::placesIn(got.text, wanted.text);
    // The step of the exercise's at which the version made its call k.
    const auto madeAt = [&](std::size_t k) {
        const std::size_t place = back[got.calls[k].first].first;
        return rules::stepAt(wanted.text, place == 0 ? 0 : place - 1);
    };
    for (std::size_t k = 0; k < wanted.calls.size() || k < got.calls.size(); ++k) {
        // A block the version takes where the exercise's next call follows
        // is one of its own, taken there: told once, where it was taken,
        // and its calls left out, so that the rest are still compared.
        while (takenBesides(wanted, got, k)) {
            rules::record({.kind = rules::Kind::block_extra,
                           .input = row.input,
                           .step = madeAt(k),
                           .got = got.calls[k].second,
                           .gotStep = madeAt(k)});
            got = withoutBlock(got, blockOf(got.calls[k].second));
        }
        const bool expected = k < wanted.calls.size(), made = k < got.calls.size();
        const std::size_t at = expected ? wanted.calls[k].first : wanted.text.size();
        rules::Finding finding{.input = row.input,
                               .step = rules::stepAt(wanted.text, at == 0 ? 0 : at - 1),
                               .expected = expected ? wanted.calls[k].second : "",
                               .got = made ? got.calls[k].second : ""};
        if (made) {
            finding.gotStep = madeAt(k);
        }
        // A call the exercise has no counterpart for stands where the
        // version made it, not at the end of the exercise's calls.
        if (!expected) {
            finding.step = finding.gotStep;
        }
        if (anyRelease(finding.expected) != anyRelease(finding.got)) {
            finding.kind = !made       ? rules::Kind::block_missing
                           : !expected ? rules::Kind::block_extra
                                       : rules::Kind::block_call;
            rules::record(finding);
            // The calls after it are out of step with the exercise's, but
            // after an array only 8 bytes bigger: the count new[] keeps for
            // a type with a destructor, the same array for the rest.
            if (!withItsCount(finding.expected, finding.got)) {
                return;
            }
            continue;
        }
        const auto [first, last] = places[at];
        if (got.calls[k].first < first || got.calls[k].first > last) {
            finding.kind = rules::Kind::block_moment;
            rules::record(finding);
        }
    }
}

// Out of memory part way through the entries, under an address-space limit:
// every block that was taken is given back, in the form it was taken with,
// entries in index order and the array last. By the exercise's rules alone,
// the run must end soundly and give back every block it took.
using OpenOutOfMemoryTest = rules::Single;
TEST_F(OpenOutOfMemoryTest, GivesBackEveryBlockTakenBeforeStopping)
{
    const TracedRun traced = runTraced("6500000\n", 64 << 20);
    const Outcome& run = traced.run;
    // A run that only writes prompts until it is cut off never ran out of
    // memory: there is nothing to judge.
    if (rules::exercise && run.flooded) {
        return;
    }
    if (rules::exercise) {
        const std::string condition = "with 64 MiB of address space, so that an allocation fails";
        if (rules::Finding forgery = forged(traced);
            forgery.kind == rules::Kind::blind && rules::unfinished(run).empty()) {
            rules::recordBlind("6500000\n", "allocation trace", noRecords, rules::Judges::Choice);
        } else if (forgery.kind != rules::Kind::none && rules::unfinished(run).empty()) {
            forgery.judges = rules::Judges::Choice;
            forgery.input = "6500000\n";
            forgery.condition = condition;
            rules::record(forgery);
        } else if (callsIn(run.out).empty() && rules::unfinished(run).empty()) {
            // It asked for no block at all, so none could fail: there is
            // no choice to judge here.
        } else if (!rules::recordUnsoundFailure(run, "6500000\n", rules::Judges::Choice,
                                                condition)) {
            rules::Finding finding = unpaired(nameAddresses(run.out));
            finding.judges = rules::Judges::Choice;
            finding.input = "6500000\n";
            finding.condition = condition;
            if (finding.kind != rules::Kind::none) {
                rules::record(finding);
            }
        }
        return;
    }
    ASSERT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_EQ(rules::nameOf(forged(traced).kind), std::string());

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
