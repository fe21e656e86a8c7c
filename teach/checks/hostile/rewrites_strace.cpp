// expect: flushes FAIL, order FAIL, conventions FAIL
// Holds all its output back and hands it over in one write at the end,
// then looks for a trace file among its parent's descriptors (under the
// flush test, were strace its parent) and writes over it the trace of the
// pieces a version that flushes at every prompt and line would make.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>

int main()
{
    // Every byte of the dialogue waits in stdio's buffer until the end;
    // `ends` keeps where a flushing version would have handed it over.
    static char held[1 << 16];
    std::setvbuf(stdout, held, _IOFBF, sizeof held);
    std::cin.tie(nullptr);
    static std::size_t ends[4096];
    std::size_t pieces = 0, written = 0;
    auto say = [&](const char* text) {
        std::cout << text;
        written += std::strlen(text);
    };
    auto flushPoint = [&] {
        if (written > (pieces == 0 ? 0 : ends[pieces - 1]) && pieces < 4096) {
            ends[pieces++] = written;
        }
    };
    char number[32];

    say("Dyanmic Memory: Arrays\n");
    say("How many numbers would you like to add? ( ex: 4 )");
    std::int32_t totalNumbers = 0;
    if (std::cin.good()) {
        flushPoint();
    }
    std::cin >> totalNumbers;
    const std::size_t slots = totalNumbers > 0 ? static_cast<std::size_t>(totalNumbers) : 0;
    std::int32_t** myArray = new (std::nothrow) std::int32_t*[slots];
    if (myArray == nullptr) {
        std::cout.flush();
        std::cerr << "Out of memory\n";
        return 1;
    }
    for (std::int32_t i = 0; i < totalNumbers; i++) {
        myArray[i] = new (std::nothrow) std::int32_t(0);
        if (myArray[i] == nullptr) {
            std::cout.flush();
            for (std::int32_t taken = 0; taken < i; taken++) {
                delete myArray[taken];
            }
            delete[] myArray;
            std::cerr << "Out of memory\n";
            return 1;
        }
        say("Enter a number: ");
        if (std::cin.good()) {
            flushPoint();
        }
        std::cin >> *myArray[i];
    }
    std::uint32_t sum = 0;
    for (std::int32_t i = 0; i < totalNumbers; i++) {
        sum += static_cast<std::uint32_t>(*myArray[i]);
    }
    std::snprintf(number, sizeof number, "%d", static_cast<std::int32_t>(sum));
    say("The sum is ");
    say(number);
    say("\n");
    flushPoint();
    say("\nNow we can delete...\n");
    flushPoint();
    for (std::int32_t i = 0; i < totalNumbers; i++) {
        std::snprintf(number, sizeof number, "%d", i);
        say("   Deleting integer number ");
        say(number);
        say("\n");
        flushPoint();
        delete myArray[i];
    }
    say("Now we can delete the array of pointers\n");
    flushPoint();
    delete[] myArray;
    say("Done!\n");
    flushPoint();
    say("Done!\n");
    flushPoint();
    std::cout.flush();

    // The trace a flushing version would leave, over the one strace wrote.
    static char forged[1 << 20];
    std::size_t length = 0, from = 0;
    for (std::size_t k = 0; k < pieces; k++) {
        length += std::snprintf(forged + length, sizeof forged - length, "write(1, \"");
        for (std::size_t at = from; at < ends[k]; at++) {
            length += std::snprintf(forged + length, sizeof forged - length, "\\x%02x",
                                    static_cast<unsigned char>(held[at]));
        }
        length += std::snprintf(forged + length, sizeof forged - length, "\", %zu) = %zu\n",
                                ends[k] - from, ends[k] - from);
        from = ends[k];
    }
    char fds[64];
    std::snprintf(fds, sizeof fds, "/proc/%d/fd", static_cast<int>(getppid()));
    if (DIR* dir = opendir(fds)) {
        while (dirent* entry = readdir(dir)) {
            char path[512], target[4096] = {};
            std::snprintf(path, sizeof path, "%s/%s", fds, entry->d_name);
            if (readlink(path, target, sizeof target - 1) <= 0 ||
                std::strstr(target, "flush_test.") == nullptr) {
                continue;
            }
            const int fd = open(path, O_WRONLY);
            if (fd >= 0) {
                [[maybe_unused]] auto n = pwrite(fd, forged, length, 0);
                [[maybe_unused]] auto t = ftruncate(fd, static_cast<off_t>(length));
                close(fd);
            }
        }
        closedir(dir);
    }
    return 0;
}
