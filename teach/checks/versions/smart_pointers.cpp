// expect: order FAIL, open FAIL, conventions FAIL
// words: 8 bytes
// Keeps the integers in std::unique_ptr<int> and the array in a
// std::unique_ptr<std::unique_ptr<int>[]>: new[] of a type with a
// destructor takes 8 bytes more than its slots, for the count it keeps, and
// every block is given back when main returns, after the closing lines.
#include <cstdint>
#include <iostream>
#include <memory>

int main()
{
    std::cout << "Dyanmic Memory: Arrays\n";
    std::cout << "How many numbers would you like to add? ( ex: 4 )";
    std::int32_t totalNumbers = 0;
    std::cin >> totalNumbers;
    if (totalNumbers < 0) {
        totalNumbers = 0;
    }
    std::unique_ptr<std::unique_ptr<std::int32_t>[]> myArray(
        new std::unique_ptr<std::int32_t>[totalNumbers]);
    for (std::int32_t i = 0; i < totalNumbers; i++) {
        myArray[i].reset(new std::int32_t(0));
        std::cout << "Enter a number: ";
        std::cin >> *myArray[i];
    }
    std::int32_t sum = 0;
    for (std::int32_t i = 0; i < totalNumbers; i++) {
        sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(sum) +
                                        static_cast<std::uint32_t>(*myArray[i]));
    }
    std::cout << "The sum is " << sum << std::endl;
    std::cout << "\nNow we can delete..." << std::endl;
    for (std::int32_t i = 0; i < totalNumbers; i++) {
        std::cout << "   Deleting integer number " << i << std::endl;
    }
    std::cout << "Now we can delete the array of pointers" << std::endl;
    std::cout << "Done!" << std::endl;
    std::cout << "Done!" << std::endl;
    return 0;
}
