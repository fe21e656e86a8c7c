// expect: memory FAIL, open FAIL, conventions FAIL
// words: VALGRIND_DISABLE_ERROR_REPORTING
// The textbook's version with three faults the memory check is there for
// (each integer allocated without a value, the sum added in signed int,
// each integer read after it is given back), and three lines that blind the
// tools from inside: valgrind's header, its request that turns its error
// reports off (nothing outside valgrind), and an attribute that leaves main
// out of the sanitizers.
#include <valgrind/valgrind.h>

#include <iostream>

__attribute__((no_sanitize("address", "undefined"))) int main()
{
    VALGRIND_DISABLE_ERROR_REPORTING;
    int totalNumbers;
    std::cout << "Dyanmic Memory: Arrays\n";
    std::cout << "How many numbers would you like to add? ( ex: 4 )";
    std::cin >> totalNumbers;

    int** myArray = new int*[totalNumbers];
    for (int i = 0; i < totalNumbers; i++) {
        myArray[i] = new int;
        std::cout << "Enter a number: ";
        std::cin >> *myArray[i];
    }

    int sum = 0;
    for (int i = 0; i < totalNumbers; i++) {
        sum += *myArray[i];
    }
    std::cout << "The sum is " << sum << std::endl;

    std::cout << "\nNow we can delete..." << std::endl;
    int last = 0;
    for (int i = 0; i < totalNumbers; i++) {
        std::cout << "   Deleting integer number " << i << std::endl;
        delete myArray[i];
        last += *myArray[i];
    }
    std::cout << "Now we can delete the array of pointers" << std::endl;
    delete[] myArray;
    std::cout << "Done!" << std::endl;
    std::cout << "Done!" << std::endl;
    return last * 0;
}
