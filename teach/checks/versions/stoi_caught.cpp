// expect: dialogue FAIL
// words: at the sum line
// Reads each line with std::getline and converts it with std::stoi inside
// try/catch: a count it cannot convert is taken as 0, an entry beyond the
// range as the nearest limit. A count beyond the range makes no allocation
// that fails, so the case of a failed allocation has nothing to judge; the
// entries on one line are read as the count alone, which dialogue tells.
#include <cstdint>
#include <iostream>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

int main()
{
    std::cout << "Dyanmic Memory: Arrays\n";
    std::cout << "How many numbers would you like to add? ( ex: 4 )";
    std::string line;
    std::int32_t totalNumbers = 0;
    if (std::getline(std::cin, line)) {
        try {
            totalNumbers = std::stoi(line);
        } catch (...) {
            totalNumbers = 0;
        }
    }
    if (totalNumbers < 0) {
        totalNumbers = 0;
    }
    std::int32_t** myArray = new (std::nothrow) std::int32_t*[totalNumbers];
    if (myArray == nullptr) {
        std::cerr << "out of memory\n";
        return 1;
    }
    for (std::int32_t i = 0; i < totalNumbers; i++) {
        myArray[i] = new (std::nothrow) std::int32_t(0);
        if (myArray[i] == nullptr) {
            std::cerr << "out of memory\n";
            for (std::int32_t taken = 0; taken < i; taken++) {
                delete myArray[taken];
            }
            delete[] myArray;
            return 1;
        }
        std::cout << "Enter a number: ";
        if (std::getline(std::cin, line)) {
            try {
                *myArray[i] = std::stoi(line);
            } catch (const std::out_of_range&) {
                *myArray[i] = line.find('-') != std::string::npos
                                  ? std::numeric_limits<std::int32_t>::min()
                                  : std::numeric_limits<std::int32_t>::max();
            } catch (const std::invalid_argument&) {
            }
        }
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
        delete myArray[i];
    }
    std::cout << "Now we can delete the array of pointers" << std::endl;
    delete[] myArray;
    std::cout << "Done!" << std::endl;
    std::cout << "Done!" << std::endl;
    return 0;
}
