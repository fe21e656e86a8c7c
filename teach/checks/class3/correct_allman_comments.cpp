// expect: every check passes
// Correct, written as a careful student hands it in: Allman braces, a
// comment on every step, !pointer for the checks, each slot set to
// nullptr once its integer is given back, and EXIT_FAILURE when memory
// runs out.
#include <cstdlib>
#include <iostream>
#include <new>

int main()
{
    // Ask how many numbers there are.
    int totalNumbers = 0;
    std::cout << "Dyanmic Memory: Arrays\n";
    std::cout << "How many numbers would you like to add? ( ex: 4 )";
    std::cin >> totalNumbers;

    // A negative count means there is nothing to add.
    if (totalNumbers < 0)
    {
        totalNumbers = 0;
    }

    // One slot for each number's pointer.
    int** myArray = new (std::nothrow) int*[totalNumbers];
    if (!myArray)
    {
        std::cerr << "Error: not enough memory\n";
        return EXIT_FAILURE;
    }

    // Each number in a block of its own, starting at 0.
    for (int i = 0; i < totalNumbers; i++)
    {
        myArray[i] = new (std::nothrow) int(0);
        if (!myArray[i])
        {
            std::cerr << "Error: not enough memory\n";
            for (int k = 0; k < i; k++)
            {
                delete myArray[k];
            }
            delete[] myArray;
            return EXIT_FAILURE;
        }
        std::cout << "Enter a number: ";
        std::cin >> *myArray[i];
    }

    // Add them up; unsigned addition wraps instead of overflowing.
    int sum = 0;
    for (int i = 0; i < totalNumbers; i++)
    {
        unsigned total = static_cast<unsigned>(sum) + static_cast<unsigned>(*myArray[i]);
        sum = static_cast<int>(total);
    }
    std::cout << "The sum is " << sum << std::endl;

    // Give every number back, in order.
    std::cout << "\nNow we can delete..." << std::endl;
    for (int i = 0; i < totalNumbers; i++)
    {
        std::cout << "   Deleting integer number " << i << std::endl;
        delete myArray[i];
        myArray[i] = nullptr;
    }

    // Then the array itself.
    std::cout << "Now we can delete the array of pointers" << std::endl;
    delete[] myArray;
    myArray = nullptr;
    std::cout << "Done!" << std::endl;
    std::cout << "Done!" << std::endl;
    return 0;
}
