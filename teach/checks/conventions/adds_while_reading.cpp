// conventions: second-pass sum 26
// Adds each number up as it is read, with the catch's clean-up loop of
// the usual C++ way: the flow has two loops, not three, and what is
// missing is the second pass over the array, not a name for the catch's
// index.
#include <iostream>
#include <new>

int main()
{
    std::cout << "Dyanmic Memory: Arrays\n";
    std::cout << "How many numbers would you like to add? ( ex: 4 )";
    int totalNumbers = 0;
    std::cin >> totalNumbers;

    int** myArray = nullptr;
    int sum = 0;
    int taken = 0;
    try {
        myArray = new int*[totalNumbers];
        for (int i = 0; i < totalNumbers; i++) {
            myArray[i] = new int(0);
            taken++;
            std::cout << "Enter a number: ";
            std::cin >> *myArray[i];
            sum = static_cast<int>(static_cast<unsigned>(sum) + static_cast<unsigned>(*myArray[i]));
        }
    } catch (const std::bad_alloc&) {
        for (int j = 0; j < taken; j++) {
            delete myArray[j];
        }
        delete[] myArray;
        std::cerr << "Out of memory\n";
        return 1;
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
