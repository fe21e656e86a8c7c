// conventions: class Total 8, missing-local sum -
// The total kept in an object of a class of the version's own, which adds
// each number with a member function: a class, and no local `sum`.
#include <cstdint>
#include <iostream>

// Adds numbers up.
struct Total {
    std::int32_t value = 0;
    void add(std::int32_t number) { value += number; }
};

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

    Total total;
    for (std::int32_t i = 0; i < totalNumbers; i++) {
        total.add(*myArray[i]);
    }
    std::cout << "The sum is " << total.value << std::endl;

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
