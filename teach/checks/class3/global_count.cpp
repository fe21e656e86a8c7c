// expect: conventions FAIL
// words: totalNumbers
// The count is a global, set by main's read, as a student does who wants
// every part of the file to see it. Everything else is done with care:
// the no-throw new, each integer from 0, a negative count read as none,
// and the sum added in unsigned arithmetic.
#include <iostream>
#include <new>

int totalNumbers = 0;

int main()
{
    std::cout << "Dyanmic Memory: Arrays\n";
    std::cout << "How many numbers would you like to add? ( ex: 4 )";
    std::cin >> totalNumbers;
    if (totalNumbers < 0) {
        totalNumbers = 0;
    }

    int** myArray = new (std::nothrow) int*[totalNumbers];
    if (myArray == nullptr) {
        std::cerr << "Not enough memory\n";
        return 1;
    }
    for (int i = 0; i < totalNumbers; i++) {
        myArray[i] = new (std::nothrow) int(0);
        if (myArray[i] == nullptr) {
            std::cerr << "Not enough memory\n";
            for (int j = 0; j < i; j++) {
                delete myArray[j];
            }
            delete[] myArray;
            return 1;
        }
        std::cout << "Enter a number: ";
        std::cin >> *myArray[i];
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
