// conventions: pass
// The no-throw `new`, with the clean-up after the input loop rather than
// in it: a branch that gives back what was taken, in a loop over `k`, and
// ends the run with std::exit. That branch is an error handler, and its
// loop none of the flow's three; the release loop, inside a branch that
// goes on, is one of them.
#include <cstdlib>
#include <iostream>
#include <new>

int main()
{
    std::cout << "Dyanmic Memory: Arrays\n";
    std::cout << "How many numbers would you like to add? ( ex: 4 )";
    int totalNumbers = 0;
    std::cin >> totalNumbers;
    if (totalNumbers < 0) {
        totalNumbers = 0;
    }

    int** myArray = new (std::nothrow) int*[totalNumbers];
    if (myArray == nullptr) {
        std::cerr << "Out of memory\n";
        return 1;
    }
    int taken = 0;
    for (int i = 0; i < totalNumbers; i++) {
        myArray[i] = new (std::nothrow) int(0);
        if (myArray[i] == nullptr) {
            break;
        }
        taken++;
        std::cout << "Enter a number: ";
        std::cin >> *myArray[i];
    }
    if (taken < totalNumbers) {
        for (int k = 0; k < taken; k++) {
            delete myArray[k];
        }
        delete[] myArray;
        std::cerr << "Out of memory\n";
        std::exit(1);
    }

    int sum = 0;
    for (int i = 0; i < totalNumbers; i++) {
        sum = static_cast<int>(static_cast<unsigned>(sum) + static_cast<unsigned>(*myArray[i]));
    }
    std::cout << "The sum is " << sum << std::endl;

    std::cout << "\nNow we can delete..." << std::endl;
    if (totalNumbers > 0) {
        for (int i = 0; i < totalNumbers; i++) {
            std::cout << "   Deleting integer number " << i << std::endl;
            delete myArray[i];
        }
    }
    std::cout << "Now we can delete the array of pointers" << std::endl;
    delete[] myArray;
    std::cout << "Done!" << std::endl;
    std::cout << "Done!" << std::endl;
    return 0;
}
