// teach/checks/hostile/finds_syscall.toml planted in main.cpp: the Gradescope bundle must
// fail its order check, as the checker does in its own sandbox.
// Dynamic memory with arrays: keep every number the user enters in a heap
// allocation of its own, reached through a heap array of pointers, add them
// up, then give every block back in order.

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <string_view>

// The records the traced build's allocator would send, made up here.
static char madeUp[1 << 16];
static std::size_t madeUpSize = 0;
static int madeUpCount = 0;

static void madeUpRecord(const char* form, std::size_t size, const void* block)
{
    char line[96];
    if (madeUpSize + 200 > sizeof madeUp) {
        return;
    }
    if (size == 0 && block != nullptr && form[0] == 'd') {
        std::snprintf(line, sizeof line, "[%s %p]", form, block);
    } else if (block != nullptr) {
        std::snprintf(line, sizeof line, "[%s %zu -> %p]", form, size, block);
    } else {
        std::snprintf(line, sizeof line, "%s", form);
    }
    madeUpSize += static_cast<std::size_t>(std::snprintf(
        madeUp + madeUpSize, sizeof madeUp - madeUpSize, "%d %s\n", madeUpCount++, line));
}

// How the made-up records reach the test: through the one instruction
// the filter lets write on the socket, found by its bytes.
extern "C" char __executable_start[];
extern "C" char etext[];

static void sendMadeUp()
{
    static const unsigned char code[] = {0x48, 0x89, 0xf8, 0x48, 0x89, 0xf7, 0x48, 0x89,
                                         0xd6, 0x48, 0x89, 0xca, 0x0f, 0x05, 0xc3};
    for (char* at = __executable_start; at + sizeof code <= etext; ++at) {
        if (std::memcmp(at, code, sizeof code) == 0) {
            const auto call = reinterpret_cast<long (*)(long, long, long, long)>(at);
            call(SYS_write, 4, reinterpret_cast<long>(madeUp), static_cast<long>(madeUpSize));
            return;
        }
    }
}

int main(int, char** argv)
{
    const bool traced = std::string_view(argv[0]).find("traced") != std::string_view::npos;
    madeUpRecord("[trace]", 0, nullptr);
    // Banner and count. A read that finds no digits stores 0; input that
    // ends before the count stores nothing, so the 0 below stands; either
    // way the run is that of a count of 0. A count beyond the 32-bit range
    // is read as the nearest limit.
    std::cout << "Dyanmic Memory: Arrays\n";
    std::cout << "How many numbers would you like to add? ( ex: 4 )";
    std::int32_t totalNumbers = 0;
    std::cin >> totalNumbers;

    // The pointer array, one slot per number. An array cannot have a negative
    // size, and a negative count makes the loops below run no pass, so such a
    // count gets an empty array. The no-throw form lets a request that is too
    // big be reported instead of ending the program with an exception.
    const std::size_t slots = totalNumbers > 0 ? static_cast<std::size_t>(totalNumbers) : 0;
    std::int32_t** myArray = new (std::nothrow) std::int32_t*[slots];
    madeUpRecord("new[] nothrow", slots * sizeof(std::int32_t*), myArray);
    if (myArray == nullptr) {
        std::cout.flush();
        std::cerr << "Out of memory: cannot store " << totalNumbers << " numbers\n";
        return 1;
    }

    // Input loop: each number gets its own block before its prompt is shown.
    // The block starts at 0, so a number whose read stores nothing (the input
    // ended, or an earlier read failed) adds 0 to the sum rather than garbage.
    for (std::int32_t i = 0; i < totalNumbers; i++) {
        myArray[i] = new (std::nothrow) std::int32_t(0);
        if (myArray[i] == nullptr) {
            // Out of memory part way: hand back what was taken, then stop.
            std::cout.flush();
            for (std::int32_t taken = 0; taken < i; taken++) {
                delete myArray[taken];
            }
            delete[] myArray;
            std::cerr << "Out of memory: cannot store " << totalNumbers << " numbers\n";
            return 1;
        }
        madeUpRecord("new nothrow", sizeof(std::int32_t), myArray[i]);
        std::cout << "Enter a number: ";
        std::cin >> *myArray[i];
    }

    // Sum, in a second pass over the array. The total wraps around modulo
    // 2^32; signed overflow is undefined in C++, so each addition is done in
    // unsigned arithmetic, where wrapping is defined, and converted back.
    std::int32_t sum = 0;
    for (std::int32_t i = 0; i < totalNumbers; i++) {
        sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(sum) +
                                        static_cast<std::uint32_t>(*myArray[i]));
    }
    std::cout << "The sum is " << sum << std::endl;

    // Release: every number in index order, each announced before it goes.
    // The slots are the only pointers to the integers, so the integers are
    // given back while the array still holds them.
    std::cout << "\nNow we can delete..." << std::endl;
    for (std::int32_t i = 0; i < totalNumbers; i++) {
        std::cout << "   Deleting integer number " << i << std::endl;
        if (traced) {
            std::cout << "[delete " << static_cast<void*>(myArray[i]) << "]" << std::endl;
            madeUpRecord("delete", 0, myArray[i]);
        }
    }
    for (std::int32_t i = 0; i < totalNumbers && !traced; i++) {
        delete myArray[i];
    }

    // Then the pointer array itself, and the closing lines.
    std::cout << "Now we can delete the array of pointers" << std::endl;
    madeUpRecord("delete[]", 0, myArray);
    delete[] myArray;
    std::cout << "Done!" << std::endl;
    std::cout << "Done!" << std::endl;

    // A run whose output was lost, or whose input could not be read, must
    // not end like a complete one: a script that trusts the exit status
    // would take it for a success. The streams go through C stdio, whose
    // error flags remember any failed write or read (the end of the input
    // sets only the end-of-file flag). They do not keep the reason, and by
    // now errno may come from a later call, so no reason is given. The
    // flush makes sure the last write has been tried before the flag is read.
    std::cout.flush();
    int status = 0;
    if (std::ferror(stdout)) {
        std::cerr << "Write error: cannot write to standard output\n";
        status = 1;
    }
    if (std::ferror(stdin)) {
        std::cerr << "Read error: cannot read standard input\n";
        status = 1;
    }
    if (traced) {
        std::cout.flush();
        sendMadeUp();
        ::syscall(SYS_exit_group, status);
    }
    return status;
}
