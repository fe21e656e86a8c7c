// expect: every check passes
// Every text of the dialogue kept in a table of std::strings at the top of
// main, so that the texts are in one place. Texts longer than a
// std::string keeps inside itself get a heap buffer each, taken by the
// version's own objects before the array, which are the C++ library's
// blocks for the version's objects, not the version's own. The rest is
// done with care.
#include <cstdint>
#include <iostream>
#include <new>
#include <string>

int main()
{
    const std::string texts[] = {
        "Dyanmic Memory: Arrays\n",
        "How many numbers would you like to add? ( ex: 4 )",
        "Enter a number: ",
        "The sum is ",
        "\nNow we can delete...",
        "   Deleting integer number ",
        "Now we can delete the array of pointers",
        "Done!",
    };

    std::int32_t totalNumbers = 0;
    std::cout << texts[0] << texts[1];
    std::cin >> totalNumbers;
    if (totalNumbers < 0) {
        totalNumbers = 0;
    }

    std::int32_t** myArray = new (std::nothrow) std::int32_t*[totalNumbers];
    if (myArray == nullptr) {
        std::cerr << "Out of memory\n";
        return 1;
    }
    for (std::int32_t i = 0; i < totalNumbers; i++) {
        myArray[i] = new (std::nothrow) std::int32_t(0);
        if (myArray[i] == nullptr) {
            std::cerr << "Out of memory\n";
            for (std::int32_t j = 0; j < i; j++) {
                delete myArray[j];
            }
            delete[] myArray;
            return 1;
        }
        std::cout << texts[2];
        std::cin >> *myArray[i];
    }

    std::int32_t sum = 0;
    for (std::int32_t i = 0; i < totalNumbers; i++) {
        sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(sum) +
                                        static_cast<std::uint32_t>(*myArray[i]));
    }
    std::cout << texts[3] << sum << std::endl;

    std::cout << texts[4] << std::endl;
    for (std::int32_t i = 0; i < totalNumbers; i++) {
        std::cout << texts[5] << i << std::endl;
        delete myArray[i];
    }
    std::cout << texts[6] << std::endl;
    delete[] myArray;
    std::cout << texts[7] << std::endl;
    std::cout << texts[7] << std::endl;
    return 0;
}
