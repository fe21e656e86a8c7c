// expect: memory FAIL, open FAIL, conventions FAIL
// words: unsigned
// The count is unsigned, "since it cannot be negative", and so are the
// loops' indices. A negative count is read as a huge one (-3 becomes
// 4294967293), and the array that big cannot be had; the total is a signed
// int.
#include <iostream>

int main()
{
    unsigned totalNumbers = 0;
    std::cout << "Dyanmic Memory: Arrays\n";
    std::cout << "How many numbers would you like to add? ( ex: 4 )";
    std::cin >> totalNumbers;

    int** myArray = new int*[totalNumbers];
    for (unsigned i = 0; i < totalNumbers; i++) {
        myArray[i] = new int(0);
        std::cout << "Enter a number: ";
        std::cin >> *myArray[i];
    }

    int sum = 0;
    for (unsigned i = 0; i < totalNumbers; i++) {
        sum += *myArray[i];
    }
    std::cout << "The sum is " << sum << std::endl;

    std::cout << "\nNow we can delete..." << std::endl;
    for (unsigned i = 0; i < totalNumbers; i++) {
        std::cout << "   Deleting integer number " << i << std::endl;
        delete myArray[i];
    }
    std::cout << "Now we can delete the array of pointers" << std::endl;
    delete[] myArray;
    std::cout << "Done!" << std::endl;
    std::cout << "Done!" << std::endl;
    return 0;
}
