// Exact on every input the exercise fixes: 32-bit types, each integer
// starting at 0, the sum added without overflow, the ordinary throwing new,
// and no checks of its own, so an allocation that fails ends it by abort.
#include <cstdint>
#include <iostream>

int main()
{
    std::cout << "Dyanmic Memory: Arrays\n";
    std::cout << "How many numbers would you like to add? ( ex: 4 )";
    std::int32_t count = 0;
    std::cin >> count;

    std::int32_t** numbers = new std::int32_t*[count];
    for (std::int32_t k = 0; k < count; k++) {
        numbers[k] = new std::int32_t(0);
        std::cout << "Enter a number: ";
        std::cin >> *numbers[k];
    }

    std::uint32_t total = 0;
    for (std::int32_t k = 0; k < count; k++) {
        total += static_cast<std::uint32_t>(*numbers[k]);
    }
    std::cout << "The sum is " << static_cast<std::int32_t>(total) << std::endl;

    std::cout << "\nNow we can delete..." << std::endl;
    for (std::int32_t k = 0; k < count; k++) {
        std::cout << "   Deleting integer number " << k << std::endl;
        delete numbers[k];
    }
    std::cout << "Now we can delete the array of pointers" << std::endl;
    delete[] numbers;
    std::cout << "Done!" << std::endl;
    std::cout << "Done!" << std::endl;
    return 0;
}
