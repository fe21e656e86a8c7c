// expect: dialogue FAIL, memory pass, open FAIL
// words: what(): stoi
// Reads each line with std::getline and converts it with std::stoi, which
// throws std::invalid_argument on an entry that is not a number; nothing
// catches it, so that run ends early, by abort, and only dialogue judges it.
#include <cstdint>
#include <iostream>
#include <string>

int main()
{
    std::cout << "Dyanmic Memory: Arrays\n";
    std::cout << "How many numbers would you like to add? ( ex: 4 )";
    std::string line;
    std::getline(std::cin, line);
    std::int32_t totalNumbers = line.empty() ? 0 : std::stoi(line);
    if (totalNumbers < 0) {
        totalNumbers = 0;
    }
    std::int32_t** myArray = new std::int32_t*[totalNumbers];
    for (std::int32_t i = 0; i < totalNumbers; i++) {
        myArray[i] = new std::int32_t(0);
        std::cout << "Enter a number: ";
        if (std::getline(std::cin, line)) {
            *myArray[i] = std::stoi(line);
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
