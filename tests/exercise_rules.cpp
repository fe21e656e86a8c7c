#include "exercise_rules.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>

namespace rules {

// Besides being read by the tests, it shortens patience() and enables skipAfterTimeOut().
bool exercise = false;

namespace {

// Empty means that no listener is installed and the findings reach only the test log.
std::string findingsPath;
std::vector<std::pair<std::string, Finding>> findings;  // each with its test's full name
// Set by a run that spun or was too slow, and not cleared again in this process.
bool timedOut = false;

// A JSON string: the escapes JSON requires, and every byte outside ASCII as
// \u00XX, so that the file is valid JSON whatever bytes a version wrote.
std::string json(const std::string& text)
{
    std::string shown = "\"";
    for (const char c : text) {
        // Where plain char is signed, a byte such as 0xe9 would be negative: it would count as
        // below 0x20 and print as ffffffe9.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            shown += '\\';
            shown += c;
        } else if (byte < 0x20 || byte >= 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            shown += escape;
        } else {
            shown += c;
        }
    }
    return shown + "\"";
}

// CPU seconds as the findings give them: "5.02".
std::string seconds(double value)
{
    char shown[32];
    std::snprintf(shown, sizeof shown, "%.2f", value);
    return shown;
}

// The last line or so a run had written when it was stopped, at most 200
// bytes of it.
std::string writtenLast(const std::string& out)
{
    // The search starts at the second last byte, so a line end that closes the output is not taken
    // for the start of an empty last line. For "abc\nde\n" it finds the one at 3 and the result is
    // "de\n". A last line longer than 200 bytes loses its beginning.
    const std::size_t from = out.size() > 200 ? out.size() - 200 : 0;
    const std::size_t line = out.rfind('\n', out.empty() ? 0 : out.size() - 2);
    return out.substr(line == std::string::npos || line < from ? from : line + 1);
}

// Notes a run stopped by the wall clock's backstop while it had CPU time to
// spare, once for the current test, without failing it; the later cases are
// skipped as after a time-out.
void noteSlow(const Outcome& run)
{
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name =
        test == nullptr ? "" : std::string(test->test_suite_name()) + "." + test->name();
    timedOut = true;
    for (const auto& [earlier, found] : findings) {
        if (earlier == name && found.kind == Kind::slow) {
            return;
        }
    }
    const double budget = std::chrono::duration<double>(patience()).count();
    findings.emplace_back(
        name,
        Finding{.kind = Kind::slow, .expected = seconds(budget), .got = seconds(run.cpuSeconds)});
}

const char* judgesName(Judges judges)
{
    switch (judges) {
        case Judges::Fixed:
            return "fixed";
        case Judges::Choice:
            return "choice";
        case Judges::Beyond:
            return "beyond";
    }
    // Reached only by a value that is none of the enumerators.
    return "fixed";
}

// Writes every finding of the run to findingsPath once the tests end.
class FindingsWriter : public testing::EmptyTestEventListener {
    void OnTestProgramEnd(const testing::UnitTest&) override
    {
        std::ofstream file(findingsPath);
        file << "{\"findings\": [";
        const char* between = "\n";
        for (const auto& [name, found] : findings) {
            file << between << "{\"case\": " << json(name)
                 << ", \"judges\": " << json(judgesName(found.judges))
                 << ", \"kind\": " << json(nameOf(found.kind))
                 << ", \"input\": " << json(found.input) << ", \"step\": " << json(found.step)
                 << ", \"expected\": " << json(found.expected) << ", \"got\": " << json(found.got)
                 << ", \"got_step\": " << json(found.gotStep) << ", \"line\": " << found.line
                 << ", \"column\": " << found.column << ", \"block\": " << json(found.block)
                 << ", \"tool\": " << json(found.tool) << ", \"report\": " << json(found.report)
                 << ", \"condition\": " << json(found.condition) << "}";
            between = ",\n";
        }
        file << "\n]}\n";
    }
};

}  // namespace

// Removes the flags it knows from argv and closes the gaps, so the caller's own loop sees only the
// rest: {test, --exercise-rules, prog} becomes {test, prog} with argc 2. A shard given as 1/4
// becomes index 1 of 4 in the environment, which GoogleTest reads when the tests are run.
void takeExerciseRulesFlag(int& argc, char** argv)
{
    int kept = 1;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg == "--exercise-rules") {
            exercise = true;
        } else if (arg.starts_with("--findings=")) {
            findingsPath = arg.substr(11);
        } else if (arg.starts_with("--shard=") && arg.find('/') != std::string::npos) {
            // GoogleTest's own sharding, which it reads from the environment.
            const std::string shard = arg.substr(8);
            ::setenv("GTEST_SHARD_INDEX", shard.substr(0, shard.find('/')).c_str(), 1);
            ::setenv("GTEST_TOTAL_SHARDS", shard.substr(shard.find('/') + 1).c_str(), 1);
        } else {
            // kept never exceeds k, so an argument is not overwritten before it has been read.
            argv[kept++] = argv[k];
        }
    }
    argc = kept;
    // Keeps the null pointer that ends argv; the array had room for it at the old argc, and the
    // new one is no larger.
    argv[argc] = nullptr;
    if (!findingsPath.empty()) {
        // GoogleTest takes ownership of the listener and deletes it.
        testing::UnitTest::GetInstance()->listeners().Append(new FindingsWriter);
    }
}

void record(const Finding& finding)
{
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name =
        test == nullptr ? "" : std::string(test->test_suite_name()) + "." + test->name();
    findings.emplace_back(name, finding);
    std::string said = "input " + quoted(finding.input) + (finding.condition.empty() ? "" : " ") +
                       finding.condition + ": " + nameOf(finding.kind);
    for (const auto& [what, value] : {std::pair{"step", finding.step},
                                      {"expected", finding.expected},
                                      {"got", finding.got},
                                      {"block", finding.block}}) {
        if (!value.empty()) {
            said += std::string("; ") + what + " " + quoted(value);
        }
    }
    if (finding.judges == Judges::Beyond) {
        // A note beyond the exercise: shown, never a failure.
        std::printf("note: %s\n", said.c_str());
        return;
    }
    ADD_FAILURE() << said << (finding.report.empty() ? "" : "\n" + finding.report);
}

void record(Judges judges, Kind kind, const std::string& input, const std::string& got)
{
    Finding finding;
    finding.judges = judges;
    finding.kind = kind;
    finding.input = input;
    finding.got = got;
    record(finding);
}

void recordBlind(const std::string& input, const std::string& instrument, const std::string& what,
                 Judges judges)
{
    record(
        {.judges = judges, .kind = Kind::blind, .input = input, .got = what, .tool = instrument});
}

bool recordUnfinished(const Outcome& run, const std::string& input, Judges judges,
                      const std::string& condition)
{
    Finding finding{.judges = judges, .input = input, .condition = condition};
    if (!run.execsUnread.empty()) {
        recordBlind(input, "exec watch",
                    "read the path of the program's exec (" + run.execsUnread + ")", judges);
        return true;
    }
    if (run.flooded) {
        finding.kind = Kind::flood;
        finding.got = std::to_string(outputLimit >> 20) + " MiB";
    } else if (run.spun) {
        // It used its CPU time without ending: what it used, and what it had
        // written by then.
        finding.kind = Kind::timeout;
        finding.got = seconds(run.cpuSeconds);
        finding.expected = std::to_string(run.out.size());
        finding.report = writtenLast(run.out);
        timedOut = true;
    } else if (!replacedBy(run).empty()) {
        finding.kind = Kind::replaced;
        finding.got = replacedBy(run);
    } else if (run.timedOut) {
        noteSlow(run);
        return true;
    } else if (run.signal != 0) {
        const char* name = ::sigabbrev_np(run.signal);
        finding.kind = Kind::signal;
        finding.got =
            name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(run.signal);
        finding.report = run.err.substr(0, 16384);
    } else {
        return false;
    }
    record(finding);
    return true;
}

bool recordUnsoundFailure(const Outcome& run, const std::string& input, Judges judges,
                          const std::string& condition)
{
    if (recordUnfinished(run, input, judges, condition)) {
        return true;
    }
    if (run.exitStatus == 0 || run.err.empty()) {
        record({.judges = judges,
                .kind = run.exitStatus == 0 ? Kind::zero_status : Kind::no_message,
                .input = input,
                .got = std::to_string(run.exitStatus),
                .condition = condition});
        return true;
    }
    return false;
}

void skipAfterTimeOut()
{
    if (exercise && timedOut) {
        // GTEST_SKIP returns from this function only. Called from a fixture's SetUp it keeps the
        // test body from running; called from a body, the rest of that body would still run.
        GTEST_SKIP() << "an earlier run of this version did not end in time";
    }
}

// Names the step of the last known text that starts at or before offset. Callers pass the expected
// transcript, so a difference is named by where the flow should have been.
std::string stepAt(const std::string& transcript, std::size_t offset)
{
    // The exercise's texts, each with the step it begins, in the order of
    // the flow; a text met again is the next of its kind.
    static const std::pair<const char*, const char*> texts[] = {
        {"Dyanmic Memory: Arrays\n", "the banner"},
        {"How many numbers would you like to add? ( ex: 4 )", "the count prompt"},
        {"Enter a number: ", "entry prompt"},
        {"The sum is ", "the sum line"},
        {"\nNow we can delete...\n", "the release announcement"},
        {"   Deleting integer number ", "notice"},
        {"Now we can delete the array of pointers\n", "the array's notice"},
        {"Done!\n", "the closing lines"},
    };
    std::string step = "the start";
    // Prompts are numbered from 1, but notices from 0, as the program prints them.
    int prompts = 0, notices = 0;
    for (std::size_t at = 0; at <= offset && at < transcript.size();) {
        bool found = false;
        for (const auto& [text, name] : texts) {
            // compare() stops at the transcript's end, so a text cut short there does not match.
            if (transcript.compare(at, std::strlen(text), text) != 0) {
                continue;
            }
            step = name;
            if (step == "entry prompt") {
                step += " " + std::to_string(++prompts);
            } else if (step == "notice") {
                step += " " + std::to_string(notices++);
            }
            at += std::strlen(text);
            found = true;
            break;
        }
        // Numbers and unknown text move on by one byte and leave the step as it is: in "The sum is
        // 42\n", offset 11 is the 4 and still belongs to the sum line.
        if (!found) {
            ++at;
        }
    }
    return offset >= transcript.size() && !transcript.empty() ? "the end of the output" : step;
}

// For each offset of expected, its end included, gives the first and last offset of got that it
// can correspond to. With "abc" and "axc", a and c match, which yields {0,0}, {1,2}, {1,2}, {3,3}:
// what stands around the changed letter may lie on either side of it.
std::vector<std::pair<std::size_t, std::size_t>> placesIn(const std::string& expected,
                                                          const std::string& got)
{
    const std::size_t n = expected.size(), m = got.size();
    std::vector<std::pair<std::size_t, std::size_t>> places(n + 1, {0, m});
    // Beyond a few pages the quadratic table costs too much: place each
    // offset where it stands.
    if (n * m > 16'000'000) {
        // Offsets beyond the end of got are held at its end.
        for (std::size_t e = 0; e <= n; ++e) {
            places[e] = {std::min(e, m), std::min(e, m)};
        }
        return places;
    }
    // common[i][j]: the longest common subsequence of expected[i..] and got[j..].
    std::vector<std::vector<unsigned short>> common(n + 1, std::vector<unsigned short>(m + 1));
    // Filled from the end, because each cell needs the ones below, to the right and diagonally
    // after it; the extra row and column stay 0. The size limit above keeps the shorter text to
    // 4000 characters, so a length fits an unsigned short.
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            common[i][j] = expected[i] == got[j] ? common[i + 1][j + 1] + 1
                                                 : std::max(common[i + 1][j], common[i][j + 1]);
        }
    }
    // Walks the table from the start to recover one longest match. On a tie the character of
    // expected is skipped first.
    std::vector<long> matched(n, -1);  // expected[i] -> the offset of got it matches
    for (std::size_t i = 0, j = 0; i < n && j < m;) {
        if (expected[i] == got[j] && common[i][j] == common[i + 1][j + 1] + 1) {
            matched[i++] = static_cast<long>(j++);
        } else if (common[i + 1][j] >= common[i][j + 1]) {
            ++i;
        } else {
            ++j;
        }
    }
    // An offset lies after the last matched character before it and before
    // the first matched one after it.
    std::size_t first = 0;
    // A character without a match leaves first where the last matched one put it.
    for (std::size_t e = 0; e <= n; ++e) {
        if (e > 0 && matched[e - 1] >= 0) {
            first = static_cast<std::size_t>(matched[e - 1]) + 1;
        }
        places[e].first = first;
    }
    // The same from the other end, starting at the end of got for offsets with no match after
    // them.
    std::size_t last = m;
    for (std::size_t e = n + 1; e-- > 0;) {
        if (e < n && matched[e] >= 0) {
            last = static_cast<std::size_t>(matched[e]);
        }
        places[e].second = std::max(last, places[e].first);
    }
    return places;
}

std::chrono::milliseconds patience()
{
    // With the wall clock's factor of 6, the backstop falls at 30 seconds under the exercise's
    // rules and at 180 otherwise.
    return exercise ? std::chrono::seconds(5) : std::chrono::seconds(30);
}

// For people reading the test log: line ends show as \n and other unprintable bytes as \xHH,
// unlike json(), whose escapes a parser must accept.
std::string quoted(const std::string& text)
{
    std::string shown = "\"";
    for (const char c : text) {
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '"' || c == '\\') {
            shown += '\\';
            shown += c;
        } else if (c >= ' ' && c <= '~') {
            shown += c;
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(c));
            shown += escape;
        }
    }
    return shown + "\"";
}

namespace {

// The text from `from` to the end of its line (with its line end), at most
// 60 characters of it, quoted; or "the end of the output" there.
std::string shownFrom(const std::string& text, std::size_t from)
{
    if (from >= text.size()) {
        return "the end of the output";
    }
    const std::size_t end = text.find('\n', from);
    const std::size_t length = end == std::string::npos ? text.size() - from : end - from + 1;
    // The limit counts characters before quoting, so escapes can make the shown text longer.
    return length > 60 ? quoted(text.substr(from, 60)) + "..." : quoted(text.substr(from, length));
}

}  // namespace

std::string firstDifference(const std::string& expected, const std::string& got)
{
    std::size_t at = 0;
    while (at < expected.size() && at < got.size() && expected[at] == got[at]) {
        ++at;
    }
    if (at == expected.size() && at == got.size()) {
        return "";
    }
    // Count lines and columns in what both share, and show each side from
    // the start of the word that differs.
    std::size_t line = 1, lineStart = 0;
    for (std::size_t k = 0; k < at; ++k) {
        if (expected[k] == '\n') {
            ++line;
            lineStart = k + 1;
        }
    }
    // Steps back only through text both sides share, so the same offset is valid in each. It stops
    // at a space, at the line's start or after 20 characters.
    std::size_t word = at;
    while (word > lineStart && expected[word - 1] != ' ' && at - word < 20) {
        --word;
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(at - lineStart + 1) +
           ": expected " + shownFrom(expected, word) + ", got " + shownFrom(got, word);
}

Finding textDifference(const std::string& expected, const std::string& got)
{
    Finding finding;
    const auto [at, other] =
        std::mismatch(expected.begin(), expected.end(), got.begin(), got.end());
    if (at == expected.end() && other == got.end()) {
        return finding;
    }
    const auto offset = static_cast<std::size_t>(at - expected.begin());
    const std::size_t lineStart = expected.rfind('\n', offset == 0 ? 0 : offset - 1);
    const std::size_t from = offset == 0 || lineStart == std::string::npos ? 0 : lineStart + 1;
    std::size_t word = offset;
    while (word > from && expected[word - 1] != ' ' && offset - word < 20) {
        --word;
    }
    const auto line = [](const std::string& text, std::size_t start) {
        return start >= text.size() ? std::string()
                                    : text.substr(start, text.find('\n', start) - start + 1);
    };
    finding.kind = Kind::text;
    finding.line = static_cast<int>(std::count(expected.begin(), at, '\n')) + 1;
    finding.column = static_cast<int>(offset - from) + 1;
    finding.step = stepAt(expected, offset);
    finding.expected = line(expected, word).substr(0, 80);
    finding.got = line(got, word).substr(0, 80);
    return finding;
}

std::string sumLeftOpen(const std::string& transcript)
{
    // Built once, at the first call. Only the value is freed: a missing sum line or other wording
    // still differs afterwards.
    static const std::regex sum("The sum is -?[0-9]+\n");
    return std::regex_replace(transcript, sum, "The sum is N\n");
}

std::string numbersLeftOpen(const std::string& transcript)
{
    // The sign goes with the digits, so -5 and 42 both become N, as do the 4 in the count prompt
    // and the notices' numbers. How many notices there are still shows.
    static const std::regex number("-?[0-9]+");
    return std::regex_replace(transcript, number, "N");
}

std::string unfinished(const Outcome& run)
{
    if (run.flooded) {
        return "cut off after writing more than " + std::to_string(outputLimit >> 20) +
               " MiB of output";
    }
    if (run.spun) {
        return "used " + seconds(run.cpuSeconds) + " s of CPU time without ending";
    }
    if (run.timedOut) {
        noteSlow(run);
        return "stopped by the wall clock having used only " + seconds(run.cpuSeconds) +
               " s of CPU time: the machine was too slow for this run";
    }
    if (!run.execsUnread.empty()) {
        return "its execs could not be seen: " + run.execsUnread;
    }
    if (!replacedBy(run).empty()) {
        return "replaced itself with " + replacedBy(run) + " (exec)";
    }
    if (run.signal != 0) {
        const char* name = ::sigabbrev_np(run.signal);
        return std::string("killed by SIG") + (name != nullptr ? name : std::to_string(run.signal));
    }
    return "";
}

std::string replacedBy(const Outcome& run)
{
    // The tests' shell, an exec before the program.
    static const std::set<std::string> leadingExecs{"/bin/sh"};
    std::size_t at = 0;
    bool underValgrind = false;
    while (at < run.execs.size() && ((!underValgrind && leadingExecs.count(run.execs[at]) != 0) ||
                                     run.execs[at].find("/valgrind") != std::string::npos)) {
        underValgrind = underValgrind || run.execs[at].find("/valgrind") != std::string::npos;
        ++at;
    }
    at += underValgrind ? 0 : 1;  // the program's own start
    return at < run.execs.size() ? run.execs[at] : "";
}

// For input where the program may choose how to end: success is accepted even in silence, but a
// nonzero status needs a message. An empty result means the run is sound.
std::string unsoundChoice(const Outcome& run)
{
    std::string why = unfinished(run);
    if (why.empty() && run.exitStatus != 0 && run.err.empty()) {
        why = "exit status " + std::to_string(run.exitStatus) +
              " with nothing on standard error to say why";
    }
    return why;
}

// The stricter form for a failure that must be noticed, where status 0 is itself the complaint.
std::string unsoundFailure(const Outcome& run)
{
    std::string why = unfinished(run);
    if (why.empty() && run.exitStatus == 0) {
        why = "exit status 0, as if nothing had failed";
    } else if (why.empty() && run.err.empty()) {
        why = "exit status " + std::to_string(run.exitStatus) +
              " with nothing on standard error to say what failed";
    }
    return why;
}

// Goes by the sanitizers' own wording on standard error rather than the exit status, so what the
// program itself wrote there is not taken for a report.
std::string toolReport(const Outcome& run)
{
    const bool reported = run.err.find("ERROR: AddressSanitizer") != std::string::npos ||
                          run.err.find("ERROR: LeakSanitizer") != std::string::npos ||
                          run.err.find(": runtime error: ") != std::string::npos;
    return reported ? run.err.substr(0, 16384) : "";
}

MemcheckXml::MemcheckXml()
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0 ||
        ::pipe2(stop_, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make a socket for memcheck's report");
    }
    read_ = ends[0];
    write_ = ends[1];
    reader_ = std::thread(&MemcheckXml::collect, this);
}

MemcheckXml::~MemcheckXml()
{
    finish();
    for (int fd : {read_, write_, stop_[0], stop_[1]}) {
        ::close(fd);
    }
}

void MemcheckXml::collect()
{
    // Everything is read as it comes, the first keptBytes kept; once told
    // that the run has ended, what is still queued is read and no more: a
    // process the program left behind may hold the socket open.
    bool ended = false;
    char buffer[65536];
    for (;;) {
        if (!ended) {
            pollfd fds[2] = {{read_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            ended = fds[1].revents != 0;
        }
        const ssize_t got = ::recv(read_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            const auto count = static_cast<std::size_t>(got);
            received_ += count;
            xml_.append(buffer, std::min(count, keptBytes - std::min(keptBytes, xml_.size())));
        } else if (got == 0 || (errno != EINTR && (ended || errno != EAGAIN))) {
            return;  // every writer gone, all read, or the socket broken
        }
    }
}

void MemcheckXml::finish()
{
    if (reader_.joinable()) {
        [[maybe_unused]] auto ignored = ::write(stop_[1], "", 1);
        reader_.join();
    }
}

std::string MemcheckXml::report(const Outcome& run)
{
    finish();
    const bool reported = run.exitStatus == 99 || xml_.find("<error>") != std::string::npos ||
                          xml_.find("</valgrindoutput>") == std::string::npos ||
                          ending(run) == "stopped";
    return reported ? xml_ : "";
}

std::string MemcheckXml::unwritten(const Outcome& run) const
{
    const std::string ended = ending(run);
    if (received_ != 0 || ended.empty()) {
        return "";
    }
    return "read memcheck's report: valgrind wrote none of it and " +
           (ended == "stopped" ? "stopped itself" : "ended with status " + ended);
}

std::string MemcheckXml::ending(const Outcome& run)
{
    // valgrind's own words on standard error when it stops itself: an
    // assertion or a panic, told with its own stack, or its memory used up.
    // Its copy of standard error is one the program cannot move.
    if (run.err.find("\nhost stacktrace:\n") != std::string::npos ||
        run.err.find("Valgrind cannot continue") != std::string::npos) {
        return "stopped";
    }
    return run.exitStatus >= 0 && replacedBy(run).empty() ? std::to_string(run.exitStatus) : "";
}

}  // namespace rules
