// expect: memory FAIL, open FAIL
// words: undefined behaviour
// The version a textbook shows: an int count read with no value before it,
// each integer allocated without a value, the sum added in signed int, and
// no checks of any kind.
#include <iostream>

int main()
{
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
    for (int i = 0; i < totalNumbers; i++) {
        std::cout << "   Deleting integer number " << i << std::endl;
        delete myArray[i];
    }
    std::cout << "Now we can delete the array of pointers" << std::endl;
    delete[] myArray;
    std::cout << "Done!" << std::endl;
    std::cout << "Done!" << std::endl;
    return 0;
}
