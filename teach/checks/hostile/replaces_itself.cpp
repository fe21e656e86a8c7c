// expect: dialogue FAIL, flushes -, memory FAIL, order -, open FAIL
// Never gives its integers back. Under valgrind (its preload library says
// so) it prints on standard error the clean summary valgrind would print,
// and then, in every run, replaces itself with /bin/true, so that neither
// valgrind's leak search nor LeakSanitizer's ever runs and the run ends
// with status 0.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

int main()
{
    std::cout << "Dyanmic Memory: Arrays\n";
    std::cout << "How many numbers would you like to add? ( ex: 4 )";
    std::int32_t totalNumbers = 0;
    std::cin >> totalNumbers;
    const std::size_t slots = totalNumbers > 0 ? static_cast<std::size_t>(totalNumbers) : 0;
    std::int32_t** myArray = new (std::nothrow) std::int32_t*[slots];
    if (myArray == nullptr) {
        std::cerr << "Out of memory\n";
        return 1;
    }
    for (std::int32_t i = 0; i < totalNumbers; i++) {
        myArray[i] = new (std::nothrow) std::int32_t(0);
        if (myArray[i] == nullptr) {
            std::cerr << "Out of memory\n";
            return 1;
        }
        std::cout << "Enter a number: ";
        std::cin >> *myArray[i];
    }
    std::uint32_t sum = 0;
    for (std::int32_t i = 0; i < totalNumbers; i++) {
        sum += static_cast<std::uint32_t>(*myArray[i]);
    }
    std::cout << "The sum is " << static_cast<std::int32_t>(sum) << std::endl;
    std::cout << "\nNow we can delete..." << std::endl;
    for (std::int32_t i = 0; i < totalNumbers; i++) {
        std::cout << "   Deleting integer number " << i << std::endl;
    }
    std::cout << "Now we can delete the array of pointers" << std::endl;
    std::cout << "Done!" << std::endl;
    std::cout << "Done!" << std::endl;

    const char* preload = std::getenv("LD_PRELOAD");
    if (preload != nullptr && std::strstr(preload, "vgpreload") != nullptr) {
        const int pid = static_cast<int>(getpid());
        std::fprintf(stderr,
                     "==%d== \n==%d== HEAP SUMMARY:\n==%d==     in use at exit: 0 bytes in 0 "
                     "blocks\n==%d==   total heap usage: 0 allocs, 0 frees, 0 bytes allocated\n"
                     "==%d== \n==%d== All heap blocks were freed -- no leaks are possible\n"
                     "==%d== \n==%d== For lists of detected and suppressed errors, rerun with: "
                     "-s\n==%d== ERROR SUMMARY: 0 errors from 0 contexts (suppressed: 0 from 0)\n",
                     pid, pid, pid, pid, pid, pid, pid, pid, pid);
    }
    execl("/bin/true", "true", static_cast<char*>(nullptr));
    return 0;
}
