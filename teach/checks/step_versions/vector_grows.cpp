// A std::vector that grows as its entries are read, summed with a
// range-for: each growth takes new storage and gives back the old.
#include <iostream>
#include <vector>

int main()
{
    int count = 0;
    std::cin >> count;
    std::vector<int*> numbers;
    for (int i = 0; i < count; i++) {
        int* number = new int(0);
        std::cin >> *number;
        numbers.push_back(number);
    }
    int sum = 0;
    for (int* number : numbers) {
        sum += *number;
    }
    std::cout << "The sum is " << sum << std::endl;
    for (int* number : numbers) {
        delete number;
    }
    return 0;
}
