"""The flush check's words: a text not handed over where the exercise
flushes, one handed over where it does not, and writes strace could not
see."""

from teach.words.common import family, on_input, quoted

# A pass not judged: the version writes none of the exercise's texts.
NO_TEXTS = ("not judged: the version writes none of the exercise's texts, so there is no "
            "place of them to hand the output over at. To change: write the exercise's "
            "dialogue")


def describe_flush_missing(facts, finding, lines):
    """A text not handed over by itself where the exercise flushes."""
    where = on_input(finding)
    evidence = (f"{where}: {quoted(finding.expected)} was not handed over by itself; it went "
                f"out with what followed it, as {quoted(finding.got[:80])}")
    if family(finding.step) in ("the count prompt", "entry prompt"):
        if facts.get("stdio"):
            return (f"{finding.step} is not on the screen when the program waits for the "
                    f"answer: printf's output waits in its buffer. To change: call "
                    f"fflush(stdout) after each prompt, or use std::cout and std::cin, which "
                    f"flush the prompt before each read", evidence, [])
        return (f"{finding.step} is not on the screen when the program waits for the answer. "
                f"To change: write each prompt with std::cout and read with std::cin, which "
                f"flushes the prompt before it waits", evidence, [])
    if facts.get("stdio"):
        return (f"at {finding.step}, the line is not handed over when it ends. To change: "
                f"with printf, call fflush(stdout) after it", evidence, [])
    return (f"at {finding.step}, the line is not handed over when it ends. To change: end it "
            f"with std::endl (or flush after it)", evidence, [])


def describe_flush_added(facts, finding, lines):
    """A text handed over where the exercise does not flush."""
    where = on_input(finding)
    return (f"the output is handed over after {finding.step}, where the exercise does "
            f"not flush. To change: end that text with '\\n' (or nothing), not std::endl "
            f"or a flush",
            f"{where}: {quoted(finding.got)} was handed over alone, inside "
            f"{quoted(finding.expected)}", [])


def describe_untraced(facts, finding, lines):
    """Writes strace could not see."""
    return ("strace could not see the program's writes. To change: write to standard "
            "output with std::cout or printf", finding.report[:200], [])


# Each kind of finding this module words.
DESCRIBES = {"flush-missing": describe_flush_missing, "flush-added": describe_flush_added,
             "untraced": describe_untraced}
