// Runs a program as a child process with pipes on all three standard
// streams, the way a user's shell would with piped input.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// How a finished child ended and what it wrote.
struct Outcome {
    std::string out;        // everything written to standard output
    std::string err;        // everything written to standard error
    int exitStatus = -1;    // exit status, or -1 when a signal ended it
    int signal = 0;         // the signal that ended it, or 0
    bool timedOut = false;  // still running at the wall clock's backstop, and killed
    bool spun = false;      // killed for using up its CPU time without ending
    bool flooded = false;   // killed for writing more than outputLimit
    // The paths the command's own process exec'd, as the launcher saw them
    // (the command itself first); empty without a launcher. An exec whose
    // path the process hid from the launcher (it made itself not dumpable,
    // say) is there as "?".
    std::vector<std::string> execs;
    // Why the launcher could not read the path of the command's first exec,
    // which says it cannot read any here (its blindness, not the program's
    // doing), or "" when it could.
    std::string execsUnread;
    double cpuSeconds = 0;  // CPU time the run used, its every process's together
};

// A run's wall clock is only a backstop, this many times its CPU time: on a
// loaded machine, or in a container given half a CPU, a run gets less CPU
// than the clock shows, and is judged by the CPU it really had.
constexpr int wallClockPerCpuSecond = 6;

// A run's processes: its own process `root` and every process below it,
// every one in its process group or session (the run starts in a group of
// its own), and, while it is the only run going, every other process below
// the test process. The test process makes itself their subreaper, so a
// process whose parent ended, a double fork's or a setsid'd one's, is
// re-parented to it rather than to init, and stays within reach. (With
// several runs going, such a process is one of theirs, but of which one
// cannot be told: it is ended with the last of them.)
//
// The CPU time, in seconds, that the run's processes have used so far,
// their reaped children's too, as /proc shows them.
double cpuSecondsOfRun(pid_t root);

// Kills every process of the run (SIGKILL) and reaps those that were the
// test process's children, round after round while it forks, until none is
// left. A `root` of 0 or less names no process of its own: the run's
// processes are then only those that the last run going leaves.
void endRun(pid_t root);

// What a child may write, standard output and error together, before it is
// killed: a program that prints without end is cut off, not held in memory.
constexpr std::size_t outputLimit = 64 << 20;

// How a command is started. When the environment's PROGRAM_LAUNCHER names
// a file, the command that file holds (its arguments each ended by a NUL
// byte) goes in front of every command run: teach/check.py puts each run of
// the program in a sandbox of its own this way, where it cannot reach the
// test that judges it. The launcher reports the command's wait status on
// descriptor 3, since the sandbox's own exit status cannot tell a signal
// from an exit status. `passed` descriptors reach the command as 4, 5...
// A `tracer` command (strace and its flags) goes in front of the launcher,
// outside the sandbox: the program can neither see it nor reach its trace.
// While a Launch lives, its run is going (see cpuSecondsOfRun); the last
// Launch to go ends every process the runs left behind (endRun).
class Launch {
public:
    explicit Launch(const std::vector<std::string>& argv, const std::vector<int>& passed = {},
                    const std::vector<std::string>& tracer = {});
    ~Launch();
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    // In the forked child, once its standard streams are in place: starts a
    // process group of its own (the leader of a session, as forkpty makes
    // one, has one already), to be killed should the test process die,
    // puts the status pipe and the passed descriptors in place and runs the
    // command. Async-signal-safe; returns only when exec failed.
    void exec() const;

    // The command's wait status, given the one waitpid gave for the process
    // forked (the launcher's, when there is one).
    int status(int waited);

    // The paths the launcher reported after the status (see Outcome::execs),
    // and why it could not read them (see Outcome::execsUnread).
    const std::vector<std::string>& execs() const { return execs_; }
    const std::string& execsUnread() const { return execsUnread_; }

private:
    std::vector<std::string> command_;
    std::vector<char*> args_;
    std::vector<int> from_;  // descriptors to place at 3, 4...; -1 for none
    int statusRead_ = -1;
    std::vector<std::string> execs_;
    std::string execsUnread_;
    pid_t parent_ = -1;  // the test process, which the forked child must find its parent
};

class ChildProcess {
public:
    // Starts argv[0] with the given arguments. A finite addressSpaceLimit is
    // set as RLIMIT_AS in the child before it runs the program.
    explicit ChildProcess(const std::vector<std::string>& argv,
                          rlim_t addressSpaceLimit = RLIM_INFINITY,
                          const std::vector<int>& passed = {},
                          const std::vector<std::string>& tracer = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Queues text for the child's standard input; it is written as the child
    // reads, while its output keeps being collected.
    void send(std::string_view text);

    // Waits until standard output, from where the last wait ended, holds
    // `text`. Returns what arrived in that time; it lacks `text` on time-out.
    std::string awaitOutput(std::string_view text, std::chrono::milliseconds timeout);

    // Closes this end of the standard output pipe, as a reader that goes
    // away would: the child's next write to it raises SIGPIPE.
    void closeOutput();

    // Closes standard input once the queued text is written, collects the
    // rest of the output and waits for the child to end. A run whose
    // processes have used `cpuTime` between them is killed (spun), and so is
    // one still running at the backstop, wallClockPerCpuSecond times that
    // on the wall clock (timedOut). Once the child has ended or been killed,
    // so is every process the run started (endRun); the CPU time they had
    // used is counted in the run's.
    Outcome finish(std::chrono::milliseconds cpuTime);

private:
    // Moves data between the pipes until `done` holds or the deadline passes.
    template <typename Done>
    bool pump(std::chrono::steady_clock::time_point deadline, Done done);

    // Reaps the child once it has ended, waiting for it no longer than the
    // deadline; whether it has.
    bool reaped(std::chrono::steady_clock::time_point deadline, int& status, rusage& usage);

    Launch launch_;
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    bool closeInputWhenSent_ = false;
    std::string pendingInput_;
    Outcome outcome_;
    std::size_t awaited_ = 0;  // how much of the output earlier waits consumed
};

// Gives every signal its default disposition and blocks none: the state a
// shell starts a program in. An ignored signal stays ignored across exec, and
// the harness ignores SIGPIPE for itself, so every child it forks calls this
// before exec. Async-signal-safe.
void restoreDefaultSignals();

// Runs a program to completion with the given standard input, within
// `cpuTime` of CPU time (and its wall clock's backstop).
Outcome runWithInput(const std::vector<std::string>& argv, std::string_view input,
                     rlim_t addressSpaceLimit = RLIM_INFINITY,
                     std::chrono::milliseconds cpuTime = std::chrono::seconds(30),
                     const std::vector<int>& passed = {},
                     const std::vector<std::string>& tracer = {});

// The command that runs `program` under valgrind memcheck, ending with
// status 99 on any memory error or on any block still in use at exit. Its
// options are teach/readers/valgrind.py's MEMCHECK (a unit test holds them
// equal). With an `xmlDescriptor`, memcheck writes its report there as XML
// in place of its text on standard error.
std::vector<std::string> underMemcheck(const std::string& valgrind, const std::string& program,
                                       int xmlDescriptor = -1);
