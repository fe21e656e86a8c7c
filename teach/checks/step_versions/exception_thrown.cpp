// A helper that throws on a negative entry, a recursive sum and a smart
// pointer: the array is given back as the exception leaves main's try.
#include <iostream>
#include <memory>
#include <stdexcept>

int read_entry()
{
    int entry = 0;
    std::cin >> entry;
    if (entry < 0) {
        throw std::runtime_error("a negative entry");
    }
    return entry;
}

int sum_from(const int* numbers, int first, int count)
{
    if (first == count) {
        return 0;
    }
    return numbers[first] + sum_from(numbers, first + 1, count);
}

int main()
{
    int count = 0;
    std::cin >> count;
    try {
        std::unique_ptr<int[]> numbers = std::make_unique<int[]>(count);
        for (int i = 0; i < count; i++) {
            numbers[i] = read_entry();
        }
        std::cout << "The sum is " << sum_from(numbers.get(), 0, count) << std::endl;
    } catch (const std::runtime_error& error) {
        std::cout << "Stopped: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
