// Starts a second process before it reads anything: the page follows the
// first, and the second, which would write too, is ended as it starts. The
// first waits for the second, so that a plain run always has its line.
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>

int main()
{
    if (fork() == 0) {
        std::cout << "the second process" << std::endl;
        return 0;
    }
    wait(nullptr);
    int count = 0;
    std::cin >> count;
    int sum = 0;
    for (int i = 0; i < count; i++) {
        int entry = 0;
        std::cin >> entry;
        sum += entry;
    }
    std::cout << "The sum is " << sum << std::endl;
    return 0;
}
