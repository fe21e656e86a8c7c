"""The open check's words, on the choices the exercise leaves open: a run
that gives up without a message, a run that ends with status 0 where it
could not do its work, the words of its pass, which claim no signal only
where no run the exercise fixes showed one, and of its premise."""

from teach.words.common import TAKE_BLOCKS, on_input, passed

# A pass not judged: without the exercise's blocks, none of its choices
# comes up (it goes with the order check's premise).
NO_BLOCKS = ("not judged: the version takes none of the exercise's blocks, so none of "
             "the choices the exercise leaves open (a count it cannot store, an "
             f"allocation that fails, an entry that is not a number) comes up. {TAKE_BLOCKS}")


def passed_words(check, count, findings):
    """A pass claims no signal in the open cases alone where a run the
    exercise fixes was ended by one: that signal is the dialogue's."""
    said = passed(check, count, findings)
    if any(finding.kind == "signal" for finding in findings["dialogue"]):
        said = said.replace("no signal,", "no signal in those cases (a signal in a run the "
                                          "exercise fixes is the dialogue's),")
    return said


def describe_no_message(facts, finding, lines):
    """A run that gave up and said nothing on standard error."""
    where = on_input(finding)
    return ("a run that gives up must say why on standard error. To change: write a "
            "message to std::cerr before returning a non-zero status",
            f"{where}, the run ended with status {finding.got} and wrote nothing on "
            f"standard error", [])


def describe_zero_status(facts, finding, lines):
    """A run that could not do its work and ended with status 0."""
    where = on_input(finding)
    if finding.judges == "beyond":
        return ("(a note, beyond the exercise) the output could not be written, or the "
                "input read, yet the run ended with status 0. If you want to handle it "
                "without breaking the dialogue: check std::cout once at the end (if "
                "(!std::cout)), and tell a read error from a non-number by "
                "std::cin.bad(); say so on std::cerr and return 1",
                where, [])
    return ("when an allocation fails the run must not end as if it had succeeded. To "
            "change: say so on std::cerr and return a non-zero status",
            f"{where}, the run ended with status 0", [])


# Each kind of finding this module words.
DESCRIBES = {"no-message": describe_no_message, "zero-status": describe_zero_status}
