// expect: order FAIL, conventions FAIL
// words: myArray
// Smart pointers: the array a std::unique_ptr<std::unique_ptr<int>[]>,
// each integer a std::unique_ptr<int>, each given back by reset() at its
// step. Every block is taken and given back where the exercise has it,
// but the array of a type with a destructor is 8 bytes more than the
// exercise's (the count new[] keeps in front of it): by the checker's rule
// a different array fails order as well as conventions, with words that
// explain the 8 bytes.
#include <cstddef>
#include <iostream>
#include <memory>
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

    try {
        std::unique_ptr<std::unique_ptr<int>[]> myArray =
            std::make_unique<std::unique_ptr<int>[]>(static_cast<std::size_t>(totalNumbers));
        for (int i = 0; i < totalNumbers; i++) {
            myArray[i] = std::make_unique<int>(0);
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
            myArray[i].reset();
        }
        std::cout << "Now we can delete the array of pointers" << std::endl;
        myArray.reset();
        std::cout << "Done!" << std::endl;
        std::cout << "Done!" << std::endl;
    } catch (const std::bad_alloc&) {
        // The smart pointers give back what was taken as they go.
        std::cerr << "Out of memory\n";
        return 1;
    }
    return 0;
}
