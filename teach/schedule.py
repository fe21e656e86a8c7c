"""Who uses the machine while the checker runs, and when: builds and driver
runs share it, side by side, and a driver run that the machine starved
(stopped by the wall clock with CPU time to spare) is taken again alone,
once the shared ones under way have ended, with none starting meanwhile,
so that a busy machine is never held against a version.

    from teach.schedule import TURNS, side_by_side
    with TURNS.shared():
        version.build()
    for part, result, seconds, error in side_by_side(pool, work, parts, 900, 600):
        ...
"""

import contextlib
import threading
import time


class Turns:
    """Who uses the machine: builds and driver runs share it, side by side,
    and a driver run taken again because the machine starved it goes alone,
    once the shared ones under way have ended, with none starting meanwhile."""

    def __init__(self):
        self.changed = threading.Condition()
        self.sharing = 0
        self.waiting_alone = 0
        self.alone = False

    @contextlib.contextmanager
    def shared(self):
        with self.changed:
            self.changed.wait_for(lambda: not self.alone and not self.waiting_alone)
            self.sharing += 1
        try:
            yield
        finally:
            with self.changed:
                self.sharing -= 1
                self.changed.notify_all()

    @contextlib.contextmanager
    def by_itself(self):
        with self.changed:
            self.waiting_alone += 1
            self.changed.wait_for(lambda: not self.alone and not self.sharing)
            self.waiting_alone -= 1
            self.alone = True
        try:
            yield
        finally:
            with self.changed:
                self.alone = False
                self.changed.notify_all()


TURNS = Turns()


def side_by_side(pool, work, parts, seconds, alone_seconds, first=None):
    """Runs work(part, deadline) for each part on `pool`, side by side with
    whatever else shares the machine, all within one deadline `seconds` from
    now (on time.monotonic()), started in the order of `first(part)` (the
    longest first, so that no long one starts last and ends alone) or as
    given. work returns (result, starved); a part the machine starved is
    run again alone, with a deadline of its own `alone_seconds` from when
    its turn comes. Yields, for each part in the
    order given, (part, (result, starved), seconds, None): what its last
    run returned and the seconds its runs took together; or
    (part, None, None, error) when work raised."""
    deadline = time.monotonic() + seconds

    def shared(part):
        with TURNS.shared():
            return work(part, deadline)

    def alone(part):
        with TURNS.by_itself():
            return work(part, time.monotonic() + alone_seconds)

    order = sorted(range(len(parts)), key=lambda at: first(parts[at])) if first else \
        range(len(parts))
    jobs = {at: pool.submit(timed, shared, parts[at]) for at in order}
    for at, part in enumerate(parts):
        job = jobs[at]
        try:
            (result, starved), took = job.result()
            if starved:
                (result, starved), again = timed(alone, part)
                took += again
        except Exception as error:  # one part's trouble never stops the others
            yield part, None, None, error
            continue
        yield part, (result, starved), took, None


def timed(work, *args):
    """What work(*args) returns, and the seconds it took."""
    started = time.monotonic()
    return work(*args), time.monotonic() - started
