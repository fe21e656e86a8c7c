// The integers held by a std::vector's elements: its storage is a block the
// vector takes, each element the address of an integer.
#include <iostream>
#include <vector>

int main()
{
    int count = 0;
    std::cin >> count;
    std::vector<int*> numbers(count);
    for (int i = 0; i < count; i++) {
        numbers[i] = new int(0);
        std::cin >> *numbers[i];
    }
    int sum = 0;
    for (int i = 0; i < count; i++) {
        sum += *numbers[i];
    }
    std::cout << "The sum is " << sum << std::endl;
    for (int i = 0; i < count; i++) {
        delete numbers[i];
    }
    return 0;
}
