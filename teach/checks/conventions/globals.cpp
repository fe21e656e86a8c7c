// conventions: global banner 8, global sum 9, missing-local sum -
// The banner in a const global and the total in a global of its own: both
// are globals, and main has no local `sum`.
#include <cstdint>
#include <iostream>

// Written first.
const char* const banner = "Dyanmic Memory: Arrays\n";
std::int32_t sum = 0;

int main()
{
    std::cout << banner;
    std::cout << "How many numbers would you like to add? ( ex: 4 )";
    std::int32_t totalNumbers = 0;
    std::cin >> totalNumbers;

    std::int32_t** myArray = new std::int32_t*[totalNumbers];
    for (std::int32_t i = 0; i < totalNumbers; i++) {
        myArray[i] = new std::int32_t(0);
        std::cout << "Enter a number: ";
        std::cin >> *myArray[i];
    }

    for (std::int32_t i = 0; i < totalNumbers; i++) {
        sum += *myArray[i];
    }
    std::cout << "The sum is " << sum << std::endl;

    std::cout << "\nNow we can delete..." << std::endl;
    for (std::int32_t i = 0; i < totalNumbers; i++) {
        std::cout << "   Deleting integer number " << i << std::endl;
        delete myArray[i];
    }
    std::cout << "Now we can delete the array of pointers" << std::endl;
    delete[] myArray;
    std::cout << "Done!" << std::endl;
    std::cout << "Done!" << std::endl;
    return 0;
}
