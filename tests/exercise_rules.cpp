#include "exercise_rules.hpp"

#include <cstdio>
#include <cstring>
#include <regex>

namespace rules {

bool exercise = false;

void takeExerciseRulesFlag(int& argc, char** argv)
{
    int kept = 1;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--exercise-rules") == 0) {
            exercise = true;
        } else {
            argv[kept++] = argv[k];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
}

std::chrono::milliseconds patience()
{
    return exercise ? std::chrono::seconds(5) : std::chrono::seconds(30);
}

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
    std::size_t word = at;
    while (word > lineStart && expected[word - 1] != ' ' && at - word < 20) {
        --word;
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(at - lineStart + 1) +
           ": expected " + shownFrom(expected, word) + ", got " + shownFrom(got, word);
}

std::string sumLeftOpen(const std::string& transcript)
{
    static const std::regex sum("The sum is -?[0-9]+\n");
    return std::regex_replace(transcript, sum, "The sum is N\n");
}

std::string unfinished(const Outcome& run)
{
    if (run.flooded) {
        return "cut off after writing more than " + std::to_string(outputLimit >> 20) +
               " MiB of output";
    }
    if (run.timedOut) {
        return "did not end within " +
               std::to_string(
                   std::chrono::duration_cast<std::chrono::seconds>(patience()).count()) +
               " s";
    }
    if (run.signal != 0) {
        const char* name = ::sigabbrev_np(run.signal);
        return std::string("killed by SIG") + (name != nullptr ? name : std::to_string(run.signal));
    }
    return "";
}

std::string unsoundChoice(const Outcome& run)
{
    std::string why = unfinished(run);
    if (why.empty() && run.exitStatus != 0 && run.err.empty()) {
        why = "exit status " + std::to_string(run.exitStatus) +
              " with nothing on standard error to say why";
    }
    return why;
}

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

std::string toolReport(const Outcome& run, bool underValgrind)
{
    const bool reported =
        underValgrind
            ? run.exitStatus == 99 || run.err.find("ERROR SUMMARY: 0 errors") == std::string::npos
            : run.err.find("ERROR: AddressSanitizer") != std::string::npos ||
                  run.err.find("ERROR: LeakSanitizer") != std::string::npos ||
                  run.err.find(": runtime error: ") != std::string::npos;
    return reported ? run.err.substr(0, 16384) : "";
}

}  // namespace rules
