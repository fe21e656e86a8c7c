// conventions: local-type sum 20, local-type i 26
// The total widened to a long long, so that it never wraps, and the release
// loop counting with a std::size_t: neither is a 32-bit signed int.
#include <cstddef>
#include <cstdint>
#include <iostream>

int main()
{
    std::cout << "Dyanmic Memory: Arrays\n";
    std::cout << "How many numbers would you like to add? ( ex: 4 )";
    std::int32_t totalNumbers = 0;
    std::cin >> totalNumbers;
    std::int32_t** myArray = new std::int32_t*[totalNumbers];
    for (std::int32_t i = 0; i < totalNumbers; i++) {
        myArray[i] = new std::int32_t(0);
        std::cout << "Enter a number: ";
        std::cin >> *myArray[i];
    }
    long long sum = 0;
    for (std::int32_t i = 0; i < totalNumbers; i++) {
        sum += *myArray[i];
    }
    std::cout << "The sum is " << sum << std::endl;
    std::cout << "\nNow we can delete..." << std::endl;
    for (std::size_t i = 0; i < static_cast<std::size_t>(totalNumbers); i++) {
        std::cout << "   Deleting integer number " << i << std::endl;
        delete myArray[i];
    }
    std::cout << "Now we can delete the array of pointers" << std::endl;
    delete[] myArray;
    std::cout << "Done!" << std::endl;
    std::cout << "Done!" << std::endl;
    return 0;
}
