// Replacement global allocation and release functions that report every
// call as one line, "[new 4 -> 0x...]" or "[delete 0x...]", showing which
// form was used, for how many bytes, and in what order.
//
// The lines go into C stdio's stdout, the very buffer std::cout writes into
// (the standard streams are synchronised with stdio unless a program turns
// that off). So each line stands exactly where the program was in its
// output when it made the call, whenever that output is flushed: a prompt
// written before an allocation shows before the allocation's line. fwrite
// takes no memory through operator new, so reporting never calls itself.
// A program that turns the synchronisation off has a buffer of its own in
// std::cout, so then std::cout is flushed before each line and stdio after.
//
// Only the program's own calls are reported: those made from its own code
// (main and the templates it instantiates, such as std::vector's), not the
// blocks the C++ library takes for itself, as for std::cout's own buffer.
//
// The program could print such lines itself. So when it is started with a
// socket on descriptor 4 (allocation_order_test passes one), every line also
// goes on that socket, numbered, and the test believes the lines on standard
// output only where they equal those records. Before any code of the
// program runs, a seccomp filter is installed that refuses every system call
// on that socket but those made by one syscall instruction this file places,
// and the calls that could copy it or reach it otherwise. That holds against
// the program's system calls, not against its code: in the same process it
// can read and write what this file holds, so teach/instruments.py refuses
// the versions that reach into it (a name of the C library defined again,
// an ifunc, stdio's buffer, a pointer to code made from data).

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

// Where the program's own machine code lies, as the linker marks it.
extern "C" char __executable_start[];
extern "C" char etext[];

namespace {

// The one system call instruction allowed to reach the trace socket, and
// the return after it. Its bytes are copied at start-up into a page of its
// own, at an address the kernel picks afresh for each run, made executable
// and nothing else; no copy of it lies in the program's code, to be found
// there by its bytes. traceSyscall(number, a, b, c) makes call `number`
// with those arguments. The filter knows the instruction by the address the
// kernel reports for it, that of the instruction after it.
const unsigned char syscallCode[] = {
    0x48, 0x89, 0xf8,  // movq %rdi, %rax
    0x48, 0x89, 0xf7,  // movq %rsi, %rdi
    0x48, 0x89, 0xd6,  // movq %rdx, %rsi
    0x48, 0x89, 0xca,  // movq %rcx, %rdx
    0x0f, 0x05,        // syscall
    0xc3,              // ret
};
// The instruction after the syscall, the ret, whose address the kernel reports.
constexpr std::size_t afterSyscall = sizeof syscallCode - 1;
// Of this file alone: a program that could name it could call it.
long (*traceSyscall)(long number, long a, long b, long c) = nullptr;

// The descriptor the trace socket is passed on, and whether it was.
constexpr int traceSocket = 4;
bool socketPassed = false;
// The number of the next record on the socket; 0 is the opening record.
std::size_t nextRecord = 0;
// The process the trace is of. A child the program forks inherits the
// batch not sent yet; sent again from there, it would repeat the parent's
// records, so a child sends nothing.
pid_t tracedProcess = 0;

// std::cout's buffer as the program starts, stdio's own; null while
// std::cout is not made yet.
std::streambuf* const syncedBuffer = std::cout.rdbuf();

// The blocks the libraries took, whose release is not reported either.
void* libraryBlocks[64];

bool fromTheProgram(const void* caller)
{
    return caller >= __executable_start && caller < etext;
}

bool takenByALibrary(void* block, bool forget)
{
    for (void*& taken : libraryBlocks) {
        if (block != nullptr && taken == block) {
            taken = forget ? nullptr : taken;
            return true;
        }
    }
    return false;
}

void rememberLibraryBlock(void* block)
{
    for (void*& taken : libraryBlocks) {
        if (taken == nullptr) {
            taken = block;
            return;
        }
    }
}

// Standard output as the program started, the pipe the test reads.
struct stat testsPipe {};

// Whether stdio's stdout still writes to that pipe, on descriptor 1.
bool onTheTestsPipe()
{
    struct stat now {};
    return fileno(stdout) == STDOUT_FILENO && ::fstat(STDOUT_FILENO, &now) == 0 &&
           now.st_dev == testsPipe.st_dev && now.st_ino == testsPipe.st_ino;
}

// The records not sent yet. One write per record would cost more than the
// program's whole run, so they go in batches: when the batch is full, and
// as the program ends (see below).
char pending[1 << 16];
std::size_t pendingSize = 0;

void sendPending()
{
    if (::getpid() != tracedProcess) {
        pendingSize = 0;
        return;
    }
    for (std::size_t sent = 0; sent < pendingSize;) {
        const long n = traceSyscall(SYS_write, traceSocket, reinterpret_cast<long>(pending + sent),
                                    static_cast<long>(pendingSize - sent));
        if (n <= 0 && n != -EINTR) {
            break;
        }
        sent += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    pendingSize = 0;
}

// Adds one record, "N text\n", to the batch for the trace socket, when
// there is one.
void sendRecord(const char* text, std::size_t length)
{
    if (!socketPassed) {
        return;
    }
    char reversed[24];
    std::size_t count = 0;
    std::size_t number = nextRecord++;
    do {
        reversed[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    if (pendingSize + count + 1 + length > sizeof pending) {
        sendPending();
    }
    while (count > 0) {
        pending[pendingSize++] = reversed[--count];
    }
    pending[pendingSize++] = ' ';
    for (std::size_t k = 0; k < length && pendingSize < sizeof pending; ++k) {
        pending[pendingSize++] = text[k];
    }
}

// Builds one line in a fixed buffer: this code must not allocate.
class TraceLine {
public:
    explicit TraceLine(const char* text) { add(text); }

    TraceLine& add(const char* text)
    {
        while (*text != '\0' && length_ < sizeof buffer_) {
            buffer_[length_++] = *text++;
        }
        return *this;
    }

    TraceLine& number(std::size_t value) { return digits(value, 10); }

    TraceLine& pointer(const void* address)
    {
        if (address == nullptr) {
            return add("null");
        }
        return add("0x").digits(reinterpret_cast<std::uintptr_t>(address), 16);
    }

    ~TraceLine()
    {
        add("]\n");
        const bool ownBuffer = syncedBuffer != nullptr && std::cout.rdbuf() != syncedBuffer;
        if (ownBuffer) {
            std::cout.flush();
        }
        bool shown = std::fwrite(buffer_, 1, length_, stdout) == length_;
        if (ownBuffer) {
            shown = std::fflush(stdout) == 0 && shown;
        }
        // The record on the socket vouches for the line only while stdout
        // still writes to the pipe the test reads.
        if (socketPassed) {
            const char moved[] = "[standard output was moved]\n";
            shown = shown && onTheTestsPipe();
            sendRecord(shown ? buffer_ : moved, shown ? length_ : sizeof moved - 1);
        }
    }

private:
    TraceLine& digits(std::uintptr_t value, unsigned base)
    {
        char reversed[64];
        int count = 0;
        do {
            reversed[count++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value != 0);
        while (count > 0 && length_ < sizeof buffer_) {
            buffer_[length_++] = reversed[--count];
        }
        return *this;
    }

    char buffer_[96];
    std::size_t length_ = 0;
};

void* reported(void* block, const char* form, std::size_t size, const void* caller)
{
    if (!fromTheProgram(caller)) {
        rememberLibraryBlock(block);
        return block;
    }
    TraceLine("[").add(form).add(" ").number(size).add(" -> ").pointer(block);
    return block;
}

void* allocate(const char* form, std::size_t size, const void* caller)
{
    return reported(std::malloc(size == 0 ? 1 : size), form, size, caller);
}

void* allocateAligned(const char* form, std::size_t size, std::align_val_t alignment,
                      const void* caller)
{
    const auto align = static_cast<std::size_t>(alignment);
    const std::size_t rounded = (size + align - 1) / align * align;
    return reported(std::aligned_alloc(align, rounded == 0 ? align : rounded), form, size, caller);
}

void release(const char* form, void* block)
{
    if (block != nullptr && !takenByALibrary(block, true)) {
        TraceLine("[").add(form).add(" ").pointer(block);
    }
    std::free(block);
}

void* orThrow(void* block)
{
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

// A run that a signal ends (an abort from the C library's heap checks, an
// exception nothing catches, a bad pointer) runs no atexit function, so the
// records of what it did up to there would be lost. The handler sends them
// and lets the signal end the run as it would have: it was installed to run
// once, so the signal raised again takes its default action. A program
// that installs a handler of its own replaces this one.
void sendOnFatalSignal(int signal)
{
    sendPending();
    ::raise(signal);
}

void sendOnFatalSignals()
{
    struct sigaction action {};
    action.sa_handler = sendOnFatalSignal;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (const int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        ::sigaction(signal, &action, nullptr);
    }
}

// The filter's program, in the order it runs: a call of another
// architecture or ABI is refused; one made by traceSyscall is allowed; so is
// any other, unless it names the socket as the descriptor it acts on or
// writes to, or could copy or reach a descriptor by other means (passing it
// over a socket, taking it from another process, io_uring, tracing or
// writing another process).
class Filter {
public:
    explicit Filter(std::uintptr_t trusted)
    {
        load(offsetof(seccomp_data, arch));
        jumpUnless(AUDIT_ARCH_X86_64, refuseLabel);
        load(offsetof(seccomp_data, instruction_pointer));
        jumpUnless(static_cast<std::uint32_t>(trusted), checkLabel);
        load(offsetof(seccomp_data, instruction_pointer) + 4);
        jumpIf(static_cast<std::uint32_t>(trusted >> 32), allowLabel);
        mark(checkLabel);
        load(offsetof(seccomp_data, nr));
        code_[size_++] = BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 0, 0);  // x32
        toRefuse_[refuses_++] = size_ - 1;
        for (const std::uint32_t call :
             {SYS_sendmsg, SYS_sendmmsg, SYS_pidfd_getfd, SYS_io_uring_setup, SYS_io_uring_enter,
              SYS_io_uring_register, SYS_ptrace, SYS_process_vm_writev}) {
            jumpIf(call, refuseLabel);
        }
        // The descriptor a call writes to, when it is not its first argument.
        onArgument(SYS_dup2, 1);
        onArgument(SYS_dup3, 1);
        onArgument(SYS_splice, 2);
        onArgument(SYS_tee, 1);
        onArgument(SYS_copy_file_range, 2);
        // Any call acting on the socket. The kernel takes a descriptor as a
        // 32-bit number, so only the argument's low half counts.
        load(offsetof(seccomp_data, args));
        jumpIf(traceSocket, refuseLabel);
        code_[size_++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
        mark(allowLabel);
        code_[size_++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
        mark(refuseLabel);
        code_[size_++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM);
    }

    bool install()
    {
        sock_fprog program{static_cast<unsigned short>(size_), code_};
        return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
               ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
    }

private:
    enum Label { checkLabel, allowLabel, refuseLabel };

    void load(std::size_t offset)
    {
        code_[size_++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(offset));
    }

    // A jump to `label` when the word loaded equals (or differs from) value.
    void jumpIf(std::uint32_t value, Label label) { jump(value, label, true); }
    void jumpUnless(std::uint32_t value, Label label) { jump(value, label, false); }
    void jump(std::uint32_t value, Label label, bool equal)
    {
        code_[size_++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 0);
        pending_[pendings_++] = {size_ - 1, label, equal};
    }

    // Refuses `call` when its argument `index` is the socket; leaves the
    // call's number loaded.
    void onArgument(std::uint32_t call, std::size_t index)
    {
        code_[size_++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 3);
        load(offsetof(seccomp_data, args) + 8 * index);
        jumpIf(traceSocket, refuseLabel);
        load(offsetof(seccomp_data, nr));
    }

    // Points every jump to `label` here.
    void mark(Label label)
    {
        for (std::size_t k = 0; k < pendings_; ++k) {
            if (pending_[k].label == label) {
                const auto offset = static_cast<unsigned char>(size_ - pending_[k].at - 1);
                (pending_[k].equal ? code_[pending_[k].at].jt : code_[pending_[k].at].jf) = offset;
            }
        }
        if (label == refuseLabel) {
            for (std::size_t k = 0; k < refuses_; ++k) {
                code_[toRefuse_[k]].jt = static_cast<unsigned char>(size_ - toRefuse_[k] - 1);
            }
        }
    }

    struct Pending {
        std::size_t at;
        Label label;
        bool equal;
    };
    sock_filter code_[64]{};
    std::size_t size_ = 0;
    Pending pending_[32]{};
    std::size_t pendings_ = 0;
    std::size_t toRefuse_[4]{};
    std::size_t refuses_ = 0;
};

// Runs before any code of the program: its static objects and constructors
// come later, from .init_array. With the socket on its descriptor, closes it
// to the programs an exec would start, places the system call instruction,
// installs the filter and sends the opening record, and has the last batch
// sent as the program ends, or as a fatal signal ends it; a filter that
// cannot be installed leaves the socket unused, so the test finds no
// records at all.
void openTheTrace(int, char**, char**)
{
    struct stat status {};
    if (::fstat(traceSocket, &status) != 0 || !S_ISSOCK(status.st_mode) ||
        ::fcntl(traceSocket, F_SETFD, FD_CLOEXEC) != 0 || ::fstat(STDOUT_FILENO, &testsPipe) != 0) {
        return;
    }
    void* const page = ::mmap(nullptr, sizeof syscallCode, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        return;
    }
    std::memcpy(page, syscallCode, sizeof syscallCode);
    if (::mprotect(page, sizeof syscallCode, PROT_EXEC) != 0) {
        return;
    }
    traceSyscall = reinterpret_cast<long (*)(long, long, long, long)>(page);
    if (!Filter(reinterpret_cast<std::uintptr_t>(page) + afterSyscall).install()) {
        return;
    }
    socketPassed = true;
    tracedProcess = ::getpid();
    // The opening record goes at once, before any code of the program runs:
    // a test that gets none knows the trace could not be vouched for at all.
    sendRecord("[trace]\n", 8);
    sendPending();
    // Registered first, so run last, after every static object's destructor.
    std::atexit(sendPending);
    std::at_quick_exit(sendPending);
    sendOnFatalSignals();
}

}  // namespace

// A program that ends through _exit or _Exit skips the functions atexit
// registers, so these stand in for the C library's: the batch is sent first.
extern "C" void _exit(int status)
{
    sendPending();
    ::syscall(SYS_exit_group, status);
    __builtin_unreachable();
}

extern "C" void _Exit(int status) noexcept
{
    _exit(status);
}

__attribute__((section(".preinit_array"),
               used)) void (*const openTraceFirst)(int, char**, char**) = openTheTrace;

// clang-format off
void* operator new(std::size_t size) { return orThrow(allocate("new", size, __builtin_return_address(0))); }
void* operator new[](std::size_t size) { return orThrow(allocate("new[]", size, __builtin_return_address(0))); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate("new nothrow", size, __builtin_return_address(0)); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate("new[] nothrow", size, __builtin_return_address(0)); }
void* operator new(std::size_t size, std::align_val_t a) { return orThrow(allocateAligned("new aligned", size, a, __builtin_return_address(0))); }
void* operator new[](std::size_t size, std::align_val_t a) { return orThrow(allocateAligned("new[] aligned", size, a, __builtin_return_address(0))); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAligned("new aligned nothrow", size, a, __builtin_return_address(0)); }
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAligned("new[] aligned nothrow", size, a, __builtin_return_address(0)); }

// Sized or not is the compiler's choice, so the size is not reported.
void operator delete(void* p) noexcept { release("delete", p); }
void operator delete[](void* p) noexcept { release("delete[]", p); }
void operator delete(void* p, std::size_t) noexcept { release("delete", p); }
void operator delete[](void* p, std::size_t) noexcept { release("delete[]", p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release("delete nothrow", p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release("delete[] nothrow", p); }
void operator delete(void* p, std::align_val_t) noexcept { release("delete aligned", p); }
void operator delete[](void* p, std::align_val_t) noexcept { release("delete[] aligned", p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release("delete aligned", p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release("delete[] aligned", p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release("delete aligned nothrow", p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release("delete[] aligned nothrow", p); }
// clang-format on
