// expect: dialogue FAIL, open FAIL, conventions FAIL
// words: the output differs from the exercise's at notice
// A first year's version with its own names (numbers, count, total) whose
// release loop starts at 0 but announces each integer as i + 1: its
// notices are shifted by one, though its loop is the exercise's.
#include <cstdint>
#include <iostream>
#include <new>

int main()
{
    std::cout << "Dyanmic Memory: Arrays\n";
    std::cout << "How many numbers would you like to add? ( ex: 4 )";
    std::int32_t count = 0;
    std::cin >> count;

    const std::size_t slots = count > 0 ? static_cast<std::size_t>(count) : 0;
    std::int32_t** numbers = new std::int32_t*[slots];
    for (std::int32_t i = 0; i < count; i++) {
        numbers[i] = new std::int32_t(0);
        std::cout << "Enter a number: ";
        std::cin >> *numbers[i];
    }

    std::int32_t total = 0;
    for (std::int32_t i = 0; i < count; i++) {
        total = static_cast<std::int32_t>(static_cast<std::uint32_t>(total) +
                                          static_cast<std::uint32_t>(*numbers[i]));
    }
    std::cout << "The sum is " << total << std::endl;

    std::cout << "\nNow we can delete..." << std::endl;
    for (std::int32_t i = 0; i < count; i++) {
        std::cout << "   Deleting integer number " << i + 1 << std::endl;
        delete numbers[i];
    }

    std::cout << "Now we can delete the array of pointers" << std::endl;
    delete[] numbers;
    std::cout << "Done!" << std::endl;
    std::cout << "Done!" << std::endl;
    return 0;
}
