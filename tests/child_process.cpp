#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
    }
}

int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The launcher's command from PROGRAM_LAUNCHER's file, read once; empty
// when there is none.
const std::vector<std::string>& launcherCommand()
{
    static const std::vector<std::string> command = [] {
        std::vector<std::string> words;
        const char* path = std::getenv("PROGRAM_LAUNCHER");
        if (path == nullptr || *path == '\0') {
            return words;
        }
        std::ifstream file(path, std::ios::binary);
        check(file.is_open(), "PROGRAM_LAUNCHER");
        for (std::string word; std::getline(file, word, '\0');) {
            words.push_back(word);
        }
        return words;
    }();
    return command;
}

// How many runs are going: Launches alive.
int runsGoing = 0;

// One process as its /proc stat line shows it.
struct Process {
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
    bool zombie = false;
    double cpuSeconds = 0;  // its own user and system time, its reaped children's too
};

// A file of /proc, or "" once its process has gone. (A stream would throw
// on a read that fails as the process ends.)
std::string readProc(const std::string& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// Every process on the machine, by its id.
std::map<pid_t, Process> processes()
{
    // The fields after the name in brackets are the state, the parent, the
    // process group, the session ... and, 11 to 14 of them, its own user
    // and system time and its reaped children's.
    std::map<pid_t, Process> table;
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) {
            continue;
        }
        const std::string line = readProc(entry.path() / "stat");
        if (line.rfind(')') == std::string::npos) {
            continue;  // gone since the directory was read
        }
        std::istringstream fields(line.substr(line.rfind(')') + 1));
        std::vector<std::string> field(15);
        for (auto& value : field) {
            fields >> value;
        }
        Process& process = table[static_cast<pid_t>(std::stol(name))];
        process.parent = static_cast<pid_t>(std::atol(field[1].c_str()));
        process.group = static_cast<pid_t>(std::atol(field[2].c_str()));
        process.session = static_cast<pid_t>(std::atol(field[3].c_str()));
        process.zombie = field[0] == "Z" || field[0] == "X";
        process.cpuSeconds = (std::atof(field[11].c_str()) + std::atof(field[12].c_str()) +
                              std::atof(field[13].c_str()) + std::atof(field[14].c_str())) /
                             ticks;
    }
    return table;
}

// Whether this process has a child, running or ended. Every process of a
// run is below it, so a run with none of its processes left has none.
bool hasChildren()
{
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// The processes of the run whose own process is `root` (see cpuSecondsOfRun).
std::map<pid_t, Process> processesOfRun(pid_t root)
{
    if (!hasChildren()) {
        return {};  // /proc is not read for a run that has ended
    }
    const std::map<pid_t, Process> table = processes();
    // Where the run begins: its own process, those of its group or session,
    // and, for the only run going, the test process's other children.
    const pid_t self = ::getpid();
    std::vector<pid_t> pending;
    for (const auto& [pid, process] : table) {
        const bool ofRoot =
            root > 0 && (pid == root || process.group == root || process.session == root);
        if (pid != self && (ofRoot || (runsGoing <= 1 && process.parent == self))) {
            pending.push_back(pid);
        }
    }
    // And every process below those.
    std::multimap<pid_t, pid_t> children;
    for (const auto& [pid, process] : table) {
        children.emplace(process.parent, pid);
    }
    std::map<pid_t, Process> run;
    while (!pending.empty()) {
        const pid_t pid = pending.back();
        pending.pop_back();
        if (pid == self || !run.emplace(pid, table.at(pid)).second) {
            continue;
        }
        const auto [first, last] = children.equal_range(pid);
        for (auto child = first; child != last; ++child) {
            pending.push_back(child->second);
        }
    }
    return run;
}

// The CPU time of a run's processes, as a table shows them.
double cpuSecondsOf(const std::map<pid_t, Process>& run)
{
    double total = 0;
    for (const auto& [pid, process] : run) {
        total += process.cpuSeconds;
    }
    return total;
}

// A copy of fd at or above `lowest`, close-on-exec.
int copyAbove(int fd, int lowest)
{
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, lowest);
    check(copy >= 0, "fcntl");
    return copy;
}

}  // namespace

Launch::Launch(const std::vector<std::string>& argv, const std::vector<int>& passed,
               const std::vector<std::string>& tracer)
    : command_(tracer)
{
    // What the run leaves behind is re-parented to this process, not to init.
    static const bool subreaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
    check(subreaper, "prctl");
    ++runsGoing;
    parent_ = ::getpid();
    command_.insert(command_.end(), launcherCommand().begin(), launcherCommand().end());
    command_.insert(command_.end(), argv.begin(), argv.end());
    for (auto& arg : command_) {
        args_.push_back(arg.data());
    }
    args_.push_back(nullptr);
    // Every descriptor is kept above the standard streams, which the child
    // puts in place before exec() moves these.
    from_.push_back(-1);
    if (!launcherCommand().empty()) {
        int status[2];
        check(::pipe2(status, O_CLOEXEC) == 0, "pipe");
        statusRead_ = copyAbove(status[0], 3);
        from_[0] = copyAbove(status[1], 3);
        ::close(status[0]);
        ::close(status[1]);
        check(::fcntl(statusRead_, F_SETFL, O_NONBLOCK) == 0, "fcntl");
    }
    for (int fd : passed) {
        from_.push_back(copyAbove(fd, 3));
    }
}

Launch::~Launch()
{
    for (int fd : from_) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (statusRead_ >= 0) {
        ::close(statusRead_);
    }
    // The last run going ends whatever the runs left behind.
    if (runsGoing == 1) {
        endRun(0);
    }
    --runsGoing;
}

void Launch::exec() const
{
    // A group of the run's own, and a run that dies with the test process
    // should that be killed before it can end the run.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (::getppid() != parent_) {
        ::_exit(127);
    }
    // Copied above every place first, so that placing one cannot overwrite
    // another still to be placed; dup2 clears close-on-exec.
    const int above = 3 + static_cast<int>(from_.size());
    int copies[16];
    const std::size_t count = from_.size() < 16 ? from_.size() : 16;
    for (std::size_t k = 0; k < count; ++k) {
        copies[k] = from_[k] < 0 ? -1 : ::fcntl(from_[k], F_DUPFD_CLOEXEC, above);
    }
    for (std::size_t k = 0; k < count; ++k) {
        if (copies[k] >= 0) {
            ::dup2(copies[k], 3 + static_cast<int>(k));
        }
    }
    ::execv(args_[0], args_.data());
}

int Launch::status(int waited)
{
    if (statusRead_ < 0) {
        return waited;
    }
    // The status, then each path the command's process exec'd after a NUL
    // byte, tagged: "+" read, "?" unreadable here at all, "!" hidden.
    char text[8192];
    const ssize_t n = ::read(statusRead_, text, sizeof text - 1);
    if (n <= 0) {
        return waited;  // the launcher itself was killed: its own end says how
    }
    text[n] = '\0';
    char* end = nullptr;
    const long reported = std::strtol(text, &end, 10);
    for (const char* path = end; path < text + n && *path == '\0'; path += std::strlen(path)) {
        const std::string entry(++path);
        if (entry.starts_with('?')) {
            execsUnread_ = entry.substr(1);
        }
        execs_.push_back(entry.starts_with('+') ? entry.substr(1) : "?");
    }
    return end == text + n || *end == '\0' ? static_cast<int>(reported) : waited;
}

void restoreDefaultSignals()
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number) {
        ::sigaction(number, &action, nullptr);  // refused for SIGKILL and SIGSTOP: harmless
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, rlim_t addressSpaceLimit,
                           const std::vector<int>& passed, const std::vector<std::string>& tracer)
    : launch_(argv, passed, tracer)
{
    // A child that exits before reading all its input must not kill us. The
    // child gets the default disposition back before exec.
    ::signal(SIGPIPE, SIG_IGN);

    int in[2], out[2], err[2];
    check(
        ::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0,
        "pipe");

    pid_ = ::fork();
    check(pid_ >= 0, "fork");
    if (pid_ == 0) {
        // When this process started with a standard stream closed, a pipe
        // end may already sit on descriptor 0, 1 or 2, where dup2 would
        // leave it close-on-exec or overwrite another end still to be
        // placed. Each end is first copied above 2 (close-on-exec, so the
        // copies go at exec) and then placed; dup2 clears the flag.
        const int ends[3] = {::fcntl(in[0], F_DUPFD_CLOEXEC, 3),
                             ::fcntl(out[1], F_DUPFD_CLOEXEC, 3),
                             ::fcntl(err[1], F_DUPFD_CLOEXEC, 3)};
        for (int fd = 0; fd < 3; ++fd) {
            ::dup2(ends[fd], fd);
        }
        restoreDefaultSignals();
        if (addressSpaceLimit != RLIM_INFINITY) {
            const rlimit limit{addressSpaceLimit, addressSpaceLimit};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        launch_.exec();
        const char failed[] = "exec failed\n";
        [[maybe_unused]] auto ignored = ::write(STDERR_FILENO, failed, sizeof failed - 1);
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    check(::fcntl(in_, F_SETFL, O_NONBLOCK) == 0, "fcntl");
}

ChildProcess::~ChildProcess()
{
    for (int fd : {in_, out_, err_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (pid_ > 0) {
        endRun(pid_);
    }
}

void ChildProcess::send(std::string_view text)
{
    pendingInput_ += text;
}

template <typename Done>
bool ChildProcess::pump(std::chrono::steady_clock::time_point deadline, Done done)
{
    while (!done()) {
        if (in_ >= 0 && pendingInput_.empty() && closeInputWhenSent_) {
            ::close(in_);
            in_ = -1;
        }
        pollfd fds[3] = {
            {out_, POLLIN, 0}, {err_, POLLIN, 0}, {pendingInput_.empty() ? -1 : in_, POLLOUT, 0}};
        if (out_ < 0 && err_ < 0 && fds[2].fd < 0) {
            return false;  // nothing left to wait for
        }
        const int ready = ::poll(fds, 3, remainingMs(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        check(ready >= 0, "poll");
        if (ready == 0) {
            return false;
        }
        if (fds[2].revents != 0) {
            const ssize_t n = ::write(in_, pendingInput_.data(), pendingInput_.size());
            if (n > 0) {
                pendingInput_.erase(0, static_cast<std::size_t>(n));
            } else if (n < 0 && errno != EAGAIN) {
                pendingInput_.clear();  // the child closed its input: drop the rest
            }
        }
        int* fdsRead[2] = {&out_, &err_};
        std::string* into[2] = {&outcome_.out, &outcome_.err};
        for (int k = 0; k < 2; ++k) {
            if (fds[k].revents == 0) {
                continue;
            }
            char buffer[65536];
            const ssize_t n = ::read(*fdsRead[k], buffer, sizeof buffer);
            if (n > 0) {
                into[k]->append(buffer, static_cast<std::size_t>(n));
                if (outcome_.out.size() + outcome_.err.size() > outputLimit) {
                    for (const auto& [pid, process] : processesOfRun(pid_)) {
                        ::kill(pid, SIGKILL);
                    }
                    outcome_.flooded = true;
                    closeOutput();
                    ::close(err_);
                    err_ = -1;
                    break;
                }
            } else if (n == 0 || errno != EINTR) {
                ::close(*fdsRead[k]);
                *fdsRead[k] = -1;
            }
        }
    }
    return true;
}

std::string ChildProcess::awaitOutput(std::string_view text, std::chrono::milliseconds timeout)
{
    const auto start = awaited_;
    std::size_t found = std::string::npos;
    pump(std::chrono::steady_clock::now() + timeout, [&] {
        found = outcome_.out.find(text, start);
        return found != std::string::npos;
    });
    awaited_ = found == std::string::npos ? outcome_.out.size() : found + text.size();
    return outcome_.out.substr(start, awaited_ - start);
}

void ChildProcess::closeOutput()
{
    if (out_ >= 0) {
        ::close(out_);
        out_ = -1;
    }
}

double cpuSecondsOfRun(pid_t root)
{
    return cpuSecondsOf(processesOfRun(root));
}

void endRun(pid_t root)
{
    // A process killed may have forked before it died, and one dying is
    // still listed: each round reaps this process's dead children (whose
    // own children then come back to it), kills the living, and looks
    // again, until nothing is left but the dead that are another's to reap
    // (a second at most, for a process the kernel holds).
    const pid_t self = ::getpid();
    for (int round = 0; round < 1000; ++round) {
        bool left = false;
        for (const auto& [pid, process] : processesOfRun(root)) {
            if (process.parent == self && ::waitpid(pid, nullptr, WNOHANG) == pid) {
                left = true;
            } else if (!process.zombie) {
                ::kill(pid, SIGKILL);
                left = true;
            }
        }
        if (!left) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool ChildProcess::reaped(std::chrono::steady_clock::time_point deadline, int& status,
                          rusage& usage)
{
    for (;;) {
        const pid_t waited = ::wait4(pid_, &status, WNOHANG, &usage);
        check(waited >= 0, "wait4");
        if (waited == pid_) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

Outcome ChildProcess::finish(std::chrono::milliseconds cpuTime)
{
    closeInputWhenSent_ = true;
    // The run is pumped in short turns, its CPU time looked at after each,
    // until its output has ended and its own process too.
    const auto backstop = std::chrono::steady_clock::now() + wallClockPerCpuSecond * cpuTime;
    const double budget = std::chrono::duration<double>(cpuTime).count();
    int status = 0;
    rusage usage{};
    bool ended = false;
    while (!ended && !outcome_.timedOut && !outcome_.spun) {
        const auto turn =
            std::min(std::chrono::steady_clock::now() + std::chrono::milliseconds(250), backstop);
        ended = pump(turn, [&] { return out_ < 0 && err_ < 0; }) && reaped(turn, status, usage);
        outcome_.timedOut = !ended && std::chrono::steady_clock::now() >= backstop;
        outcome_.spun = !ended && cpuSecondsOfRun(pid_) >= budget;
    }

    // A run stopped is measured, then killed whole. A run that ended is
    // measured by its own process's usage, which holds every process its
    // parent waited for, and by what the others still running had used.
    const auto run = processesOfRun(pid_);
    if (!ended) {
        for (const auto& [pid, process] : run) {
            ::kill(pid, SIGKILL);
        }
        check(::wait4(pid_, &status, 0, &usage) == pid_, "wait4");
        outcome_.cpuSeconds = cpuSecondsOf(run);
    } else {
        const auto microseconds = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L +
                                  usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
        outcome_.cpuSeconds = static_cast<double>(microseconds) / 1e6 + cpuSecondsOf(run);
    }
    endRun(pid_);
    pid_ = -1;

    status = launch_.status(status);
    outcome_.execs = launch_.execs();
    outcome_.execsUnread = launch_.execsUnread();
    if (WIFEXITED(status)) {
        outcome_.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome_.signal = WTERMSIG(status);
    }
    return outcome_;
}

Outcome runWithInput(const std::vector<std::string>& argv, std::string_view input,
                     rlim_t addressSpaceLimit, std::chrono::milliseconds cpuTime,
                     const std::vector<int>& passed, const std::vector<std::string>& tracer)
{
    ChildProcess child(argv, addressSpaceLimit, passed, tracer);
    child.send(input);
    return child.finish(cpuTime);
}

std::vector<std::string> underMemcheck(const std::string& valgrind, const std::string& program,
                                       int xmlDescriptor)
{
    std::vector<std::string> command = {valgrind, "--leak-check=full", "--show-leak-kinds=all",
                                        "--errors-for-leak-kinds=all", "--error-exitcode=99"};
    if (xmlDescriptor >= 0) {
        command.push_back("--xml=yes");
        command.push_back("--xml-fd=" + std::to_string(xmlDescriptor));
    }
    command.push_back(program);
    return command;
}
