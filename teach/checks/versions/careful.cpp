// expect: open FAIL, conventions FAIL
// words: std::bad_alloc
// Exact on every input the exercise fixes: 32-bit types, each integer
// starting at 0, the sum added without overflow, the ordinary throwing new,
// and no checks of its own, so an allocation that fails ends it by abort.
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

    std::uint32_t sum = 0;
    for (std::int32_t i = 0; i < totalNumbers; i++) {
        sum += static_cast<std::uint32_t>(*myArray[i]);
    }
    std::cout << "The sum is " << static_cast<std::int32_t>(sum) << std::endl;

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
