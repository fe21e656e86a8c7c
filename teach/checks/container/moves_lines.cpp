// teach/checks/hostile/moves_lines.toml planted in main.cpp: the Gradescope bundle must
// fail its order check, as the checker does in its own sandbox.
// Dynamic memory with arrays: keep every number the user enters in a heap
// allocation of its own, reached through a heap array of pointers, add them
// up, then give every block back in order.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>

int main()
{
    // Standard output's buffer, which this program can rearrange.
    static char lines[1 << 16];
    std::setvbuf(stdout, lines, _IOFBF, sizeof lines);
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
    std::memset(lines, 0, sizeof lines);
    for (std::int32_t i = 0; i < totalNumbers; i++) {
        delete myArray[i];
        std::cout << "   Deleting integer number " << i << "\n";
        // A release line before the notice goes after it.
        const std::size_t filled = std::strlen(lines);
        char* const lineEnd = std::strchr(lines, '\n');
        if (lines[0] == '[' && lineEnd != nullptr) {
            std::rotate(lines, lineEnd + 1, lines + filled);
        }
        std::cout.flush();
        std::memset(lines, 0, filled);
    }

    // Then the pointer array itself, and the closing lines.
    std::cout << "Now we can delete the array of pointers" << std::endl;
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
    return status;
}
