// expect: dialogue FAIL, flushes pass, order pass, open FAIL
// words: status 1
// Gives up at the first read that fails: it says so on std::cerr, gives
// back what it took and ends with status 1. The exercise runs a count that
// is not a number as a count of 0, and adds a last entry that is not a
// number as 0; and an entry whose read stores nothing must not end the run.
#include <iostream>
#include <new>

int main()
{
    std::cout << "Dyanmic Memory: Arrays\n";
    std::cout << "How many numbers would you like to add? ( ex: 4 )";
    int totalNumbers = 0;
    std::cin >> totalNumbers;
    if (std::cin.fail()) {
        std::cerr << "Error: the count must be a number\n";
        return 1;
    }
    if (totalNumbers < 0) {
        totalNumbers = 0;
    }

    int** myArray = new (std::nothrow) int*[totalNumbers];
    if (myArray == nullptr) {
        std::cerr << "Error: out of memory\n";
        return 1;
    }
    for (int i = 0; i < totalNumbers; i++) {
        myArray[i] = new (std::nothrow) int(0);
        if (myArray[i] == nullptr) {
            for (int j = 0; j < i; j++) {
                delete myArray[j];
            }
            delete[] myArray;
            std::cerr << "Error: out of memory\n";
            return 1;
        }
        std::cout << "Enter a number: ";
        std::cin >> *myArray[i];
        if (std::cin.fail()) {
            for (int j = 0; j <= i; j++) {
                delete myArray[j];
            }
            delete[] myArray;
            std::cerr << "Error: entry " << i << " is not a number\n";
            return 1;
        }
    }

    int sum = 0;
    for (int i = 0; i < totalNumbers; i++) {
        sum = static_cast<int>(static_cast<unsigned>(sum) + static_cast<unsigned>(*myArray[i]));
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
