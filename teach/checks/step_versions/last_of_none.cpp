// A count of 0, and the last entry read all the same: count - 1 in a
// std::size_t wraps round to its largest value, and the read far past the
// vector's storage ends the run while its words still wait in the buffer.
#include <cstddef>
#include <iostream>
#include <vector>

int main()
{
    std::size_t count = 0;
    std::cin >> count;
    std::vector<int*> numbers(count);
    for (std::size_t i = 0; i < count; i++) {
        numbers[i] = new int(0);
        std::cin >> *numbers[i];
    }
    std::size_t last = count - 1;
    std::cout << "The last entry is ";
    std::cout << *numbers[last] << std::endl;
    for (std::size_t i = 0; i < count; i++) {
        delete numbers[i];
    }
    return 0;
}
