// conventions: loop-index i 9
// One index declared before the loops and shared by all three.
#include <cstdint>
#include <iostream>

int main()
{
    std::int32_t totalNumbers = 0;
    std::int32_t i = 0;
    std::cout << "Dyanmic Memory: Arrays\n";
    std::cout << "How many numbers would you like to add? ( ex: 4 )";
    std::cin >> totalNumbers;

    std::int32_t** myArray = new std::int32_t*[totalNumbers];
    for (i = 0; i < totalNumbers; i++) {
        myArray[i] = new std::int32_t(0);
        std::cout << "Enter a number: ";
        std::cin >> *myArray[i];
    }

    std::int32_t sum = 0;
    for (i = 0; i < totalNumbers; i++) {
        sum += *myArray[i];
    }
    std::cout << "The sum is " << sum << std::endl;

    std::cout << "\nNow we can delete..." << std::endl;
    for (i = 0; i < totalNumbers; i++) {
        std::cout << "   Deleting integer number " << i << std::endl;
        delete myArray[i];
    }
    std::cout << "Now we can delete the array of pointers" << std::endl;
    delete[] myArray;
    std::cout << "Done!" << std::endl;
    std::cout << "Done!" << std::endl;
    return 0;
}
