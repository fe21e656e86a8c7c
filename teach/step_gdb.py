"""Runs inside gdb (gdb -x teach/step_gdb.py PROGRAM) for teach/step.py.

Runs the program once on a pseudo-terminal of its own and stops before
every line of main. At each stop it records one step: the line about to
run, main's locals, the heap blocks main has taken with operator new, and
the terminal's screen. The request comes as JSON in the environment
variable STEP_REQUEST:

    {"input": text typed, "result": file to write, "count": [local, most]}

and the result is written there as JSON: {"steps": [...]} or {"error":
"one line"}. gdb's own output is of no use to the caller; everything it
needs is in that file.
"""

import json
import os
import select
import termios
import traceback

import gdb

# How long the terminal may take to pass on what was written to it.
SCREEN_SECONDS = 5
# A run of at most 8 entries takes about a hundred steps.
MAX_STEPS = 5000
VEOF = b"\x04"
# At a syscall catchpoint, rax holds -ENOSYS on entry and the result on return.
ENTERING_SYSCALL = -38
READ, WRITE = 0, 1

ALLOCATIONS = {
    "operator new(unsigned long, std::nothrow_t const&)": "new",
    "operator new[](unsigned long, std::nothrow_t const&)": "new[]",
    "operator new(unsigned long)": "new",
    "operator new[](unsigned long)": "new[]",
}
RELEASES = [
    "operator delete(void*)",
    "operator delete(void*, unsigned long)",
    "operator delete[](void*)",
    "operator delete[](void*, unsigned long)",
]


class StepError(Exception):
    """A run that cannot be stepped through; its text is the one line."""


class Terminal:
    """A pseudo-terminal for the program, and what a user at it would see.

    The program's writes and the echo of what is typed both reach the
    screen through the terminal; `owed` counts the bytes the terminal must
    still pass on, so that the screen at a step holds everything written
    before it.
    """

    def __init__(self, typed):
        self.master, self.slave = os.openpty()
        attributes = termios.tcgetattr(self.slave)
        attributes[1] |= termios.OPOST | termios.ONLCR  # "\n" shows as "\r\n"
        attributes[3] |= termios.ICANON | termios.ECHO  # line by line, echoed
        termios.tcsetattr(self.slave, termios.TCSANOW, attributes)
        self.name = os.ttyname(self.slave)
        self.typed = typed.encode()
        self.shown = b""
        self.owed = 0

    def type_answer(self):
        """Type what the program's read of standard input gets: the next line
        with its Enter, or the rest without one followed by Ctrl-D, or, once
        everything is typed, Ctrl-D alone, which is the end of the input."""
        line, enter, self.typed = self.typed.partition(b"\n")
        keys = line + enter if enter else line + VEOF
        os.write(self.master, keys)
        self.expect(line + enter)

    def expect(self, written):
        """The terminal will show these bytes, each line end as "\r\n"."""
        self.owed += len(written) + written.count(b"\n")

    def screen(self):
        while self.owed > 0:
            ready, _, _ = select.select([self.master], [], [], SCREEN_SECONDS)
            if not ready:
                raise StepError("the terminal did not show what the program wrote")
            chunk = os.read(self.master, 4096)
            self.shown += chunk
            self.owed -= len(chunk)
        return self.shown.decode(errors="replace").replace("\r\n", "\n")


class Heap:
    """The blocks main has taken with operator new, in the order taken."""

    def __init__(self):
        self.blocks = []

    def taken(self, address, size, form):
        self.blocks.append({"address": address, "bytes": size, "form": form, "released": False})

    def given_back(self, address):
        for block in reversed(self.blocks):
            if block["address"] == address and not block["released"]:
                block["released"] = True
                return
        raise StepError(f"main gave back {address:#x}, which it never took")

    def seen_from(self, pointers):
        """Each block as the step shows it: a live block's contents are read as
        the type of a pointer that leads to it, starting from the locals and
        going on through the pointers found in blocks; a block no pointer
        leads to is shown as its bytes."""
        live = {b["address"]: b for b in self.blocks if not b["released"]}
        contents = {}
        while pointers:
            pointer = pointers.pop(0)
            block = live.get(int(pointer))
            target = pointer.type.strip_typedefs().target()
            if block is None or block["address"] in contents or target.sizeof == 0:
                continue
            elements = [pointer[k] for k in range(block["bytes"] // target.sizeof)]
            contents[block["address"]] = [str(element) for element in elements]
            if target.strip_typedefs().code == gdb.TYPE_CODE_PTR:
                pointers += elements
        inferior = gdb.selected_inferior()
        shown = []
        for block in self.blocks:
            text = None
            if not block["released"]:
                text = contents.get(block["address"])
                if text is None:
                    memory = inferior.read_memory(block["address"], block["bytes"]).tobytes()
                    text = [memory.hex(" ")] if memory else []
            shown.append({"address": f"{block['address']:#x}", "bytes": block["bytes"],
                          "form": block["form"], "released": block["released"],
                          "contents": text})
        return shown


class Scopes:
    """Which of main's locals have been declared at each stop.

    A local is declared once the line that declares it has run since
    execution last entered its block. A loop's own block is entered anew
    each time the loop starts, so each loop's i counts from its own start
    and is not shown outside that loop.
    """

    def __init__(self):
        self.completed = {}  # block start -> lines run since it was entered
        self.last_line = None

    def chain(self, frame):
        """The blocks around the stop, innermost last, up to the function's."""
        blocks = []
        block = frame.block()
        while block is not None:
            blocks.insert(0, block)
            if block.function is not None:
                break
            block = block.superblock
        return blocks

    def arrive(self, frame, line):
        """Move to a new step at this line; returns main's locals there."""
        blocks = self.chain(frame)
        starts = [block.start for block in blocks]
        for start in list(self.completed):
            if start not in starts:
                del self.completed[start]
            elif self.last_line is not None:
                self.completed[start].add(self.last_line)
        self.last_line = line
        values, pointers = {}, []
        for block in blocks:
            done = self.completed.setdefault(block.start, set())
            for symbol in sorted((s for s in block if s.is_variable), key=lambda s: s.line):
                if symbol.line not in done:
                    values[symbol.name] = None
                    continue
                value = frame.read_var(symbol)
                values[symbol.name] = str(value)
                if value.type.strip_typedefs().code == gdb.TYPE_CODE_PTR:
                    pointers.append(value)
        return values, pointers


def register(name):
    return int(gdb.selected_frame().read_register(name))


def return_address():
    """At the first instruction of a called function: where it will return to,
    which lies at the top of the stack."""
    pointer = gdb.lookup_type("unsigned long").pointer()
    return int(gdb.Value(register("rsp")).cast(pointer).dereference())


def step_through(request):
    terminal = Terminal(request["input"])
    count_name, most = request["count"]
    gdb.execute("set pagination off")
    gdb.execute("set startup-with-shell off")
    gdb.execute(f"tty {terminal.name}")
    gdb.Breakpoint("main", internal=True, temporary=True)
    gdb.execute("run", to_string=True)

    main = gdb.lookup_global_symbol("main")
    function = gdb.block_for_pc(int(main.value().address))
    # A stop before each line of main: every address where one starts but the
    # first, where main sets up its frame before its first line.
    line_starts = {entry.pc for entry in main.symtab.linetable()
                   if function.start < entry.pc < function.end}
    for pc in line_starts:
        gdb.Breakpoint(f"*{pc:#x}", internal=True)
    allocations = {gdb.Breakpoint(name, internal=True).number: form
                   for name, form in ALLOCATIONS.items()}
    releases = {gdb.Breakpoint(name, internal=True).number for name in RELEASES}
    gdb.execute("catch syscall read write", to_string=True)
    syscalls = {b.number for b in gdb.breakpoints()}  # the one breakpoint not internal

    heap, scopes, steps = Heap(), Scopes(), []
    # The call from main under way: the number of the breakpoint where it
    # returns -> the form of new and the size asked for, or None and the
    # address given back.
    pending = {}
    stop = {"hit": None, "signal": None}
    gdb.events.stop.connect(lambda event: stop.update(
        hit=[b.number for b in getattr(event, "breakpoints", [])],
        signal=getattr(event, "stop_signal", None)))

    def record():
        frame = gdb.selected_frame()
        line = gdb.find_pc_line(frame.pc()).line
        if steps and steps[-1]["line"] == line:
            return  # the same line's next piece of code: still one step
        values, pointers = scopes.arrive(frame, line)
        count = values.get(count_name)
        if count is not None and int(count) > most:
            raise StepError(f"the program read a count of {count}; at most {most} can be shown")
        steps.append({"line": line, "locals": values, "blocks": heap.seen_from(pointers),
                      "screen": terminal.screen()})
        if len(steps) > MAX_STEPS:
            raise StepError(f"the run took more than {MAX_STEPS} steps")

    record()
    while True:
        stop["hit"] = None
        gdb.execute("continue", to_string=True)
        if stop["hit"] is None:  # the program has exited
            break
        if stop["signal"]:
            raise StepError(f"the program stopped with {stop['signal']}")
        hit = set(stop["hit"])
        if hit & pending.keys():
            form, argument = pending.pop(min(hit & pending.keys()))
            if form is None:
                heap.given_back(argument)
            elif register("rax"):
                heap.taken(register("rax"), argument, form)
        if gdb.selected_frame().pc() in line_starts:
            record()
        elif hit & (allocations.keys() | releases):
            # A call from main takes effect when it returns there. The library's
            # own calls inside it (nothrow new calls plain new, sized delete
            # jumps to plain delete) are part of that one call.
            back = return_address()
            if not pending and function.start <= back < function.end:
                returned = gdb.Breakpoint(f"*{back:#x}", internal=True, temporary=True)
                form = next((allocations[n] for n in hit if n in allocations), None)
                pending[returned.number] = (form, register("rdi"))
        elif hit & syscalls and register("rax") == ENTERING_SYSCALL:
            if register("orig_rax") == READ and register("rdi") == 0:
                terminal.type_answer()
        elif hit & syscalls and register("orig_rax") == WRITE and register("rdi") in (1, 2):
            if register("rax") > 0:
                written = gdb.selected_inferior().read_memory(register("rsi"), register("rax"))
                terminal.expect(written.tobytes())
    return {"steps": steps}


def main():
    request = json.loads(os.environ["STEP_REQUEST"])
    try:
        result = step_through(request)
    except StepError as error:
        result = {"error": str(error)}
    except gdb.error as error:
        result = {"error": f"gdb: {error}"}
    except Exception:
        result = {"error": traceback.format_exc().strip().splitlines()[-1]}
    with open(request["result"], "w") as out:
        json.dump(result, out)
    if gdb.selected_inferior().pid:
        gdb.execute("kill", to_string=True)


main()
