// A helper that throws on a negative entry, a recursive sum and smart
// pointers: the blocks are given back as the exception leaves main's try.
#include <iostream>
#include <memory>
#include <stdexcept>
#include <vector>

int read_entry()
{
    int entry = 0;
    std::cin >> entry;
    if (entry < 0) {
        throw std::runtime_error("a negative entry");
    }
    return entry;
}

int sum_from(const std::vector<std::unique_ptr<int>>& numbers, std::size_t first)
{
    if (first == numbers.size()) {
        return 0;
    }
    return *numbers[first] + sum_from(numbers, first + 1);
}

int main()
{
    int count = 0;
    std::cin >> count;
    try {
        std::vector<std::unique_ptr<int>> numbers;
        for (int i = 0; i < count; i++) {
            numbers.push_back(std::make_unique<int>(read_entry()));
        }
        std::cout << "The sum is " << sum_from(numbers, 0) << std::endl;
    } catch (const std::runtime_error& error) {
        std::cout << "Stopped: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
