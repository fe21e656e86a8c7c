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
#pragma once

#include <chrono>
#include <string>

#include "child_process.hpp"

namespace rules {

// True once takeExerciseRulesFlag has found --exercise-rules.
extern bool exercise;

// Removes --exercise-rules from the arguments, noting whether it was there.
void takeExerciseRulesFlag(int& argc, char** argv);

// How long one run may take: a version that never ends fails soon. A run
// under valgrind may take twice as long.
std::chrono::milliseconds patience();

// Text as a C++ string literal would show it, "3\n10\n".
std::string quoted(const std::string& text);

// Where two transcripts first part, as `line L, column C: expected "...",
// got "..."` (each from the start of the word that differs to the end of
// its line, cut short when long); "" when they are the same.
std::string firstDifference(const std::string& expected, const std::string& got);

// A transcript with the number on its sum line replaced by "N": what an
// entry whose read stores nothing adds is the implementer's choice.
std::string sumLeftOpen(const std::string& transcript);

// Why a run did not end by itself (a signal, the time-out, a flood of
// output), or "".
std::string unfinished(const Outcome& run);

// Why a run is not a sound choice where the exercise leaves one: it did not
// end by itself, or it ended non-zero without a word on standard error.
std::string unsoundChoice(const Outcome& run);

// Why a run is not a sound way to fail: it did not end by itself, or it
// ended with status 0, or without a message on standard error.
std::string unsoundFailure(const Outcome& run);

// What valgrind memcheck (run with --error-exitcode=99) or the sanitizers
// reported, with the words that come before it on standard error, or "".
std::string toolReport(const Outcome& run, bool underValgrind);

}  // namespace rules
