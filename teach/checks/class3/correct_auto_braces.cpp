// expect: every check passes
// Correct, in modern style: auto where the type is on the right, brace
// initialisation everywhere (new int{} starts at 0), ++i, and a negative
// count sized as no slots with a conditional.
#include <cstdint>
#include <iostream>
#include <new>

int main()
{
    std::int32_t totalNumbers{};
    std::cout << "Dyanmic Memory: Arrays\n";
    std::cout << "How many numbers would you like to add? ( ex: 4 )";
    std::cin >> totalNumbers;

    auto slots = totalNumbers > 0 ? static_cast<std::size_t>(totalNumbers) : std::size_t{0};
    auto myArray = new (std::nothrow) std::int32_t*[slots]{};
    if (myArray == nullptr) {
        std::cerr << "Out of memory\n";
        return 1;
    }
    for (std::int32_t i{}; i < totalNumbers; ++i) {
        myArray[i] = new (std::nothrow) std::int32_t{};
        if (myArray[i] == nullptr) {
            std::cerr << "Out of memory\n";
            for (std::int32_t j{}; j < i; ++j) {
                delete myArray[j];
            }
            delete[] myArray;
            return 1;
        }
        std::cout << "Enter a number: ";
        std::cin >> *myArray[i];
    }

    std::int32_t sum{};
    for (std::int32_t i{}; i < totalNumbers; ++i) {
        sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(sum) +
                                        static_cast<std::uint32_t>(*myArray[i]));
    }
    std::cout << "The sum is " << sum << std::endl;

    std::cout << "\nNow we can delete..." << std::endl;
    for (std::int32_t i{}; i < totalNumbers; ++i) {
        std::cout << "   Deleting integer number " << i << std::endl;
        delete myArray[i];
    }
    std::cout << "Now we can delete the array of pointers" << std::endl;
    delete[] myArray;
    std::cout << "Done!" << std::endl;
    std::cout << "Done!" << std::endl;
}
