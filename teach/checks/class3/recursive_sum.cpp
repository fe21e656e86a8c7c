// expect: memory pass, open FAIL, conventions FAIL
// words: sumFrom
// Adds the numbers up with a recursive function instead of a loop, in
// unsigned arithmetic, so the sum wraps as the exercise's does. It uses
// plain new with no check of the count: a negative count, or memory that
// runs out, ends the program with an exception.
#include <iostream>

unsigned sumFrom(int** numbers, int index, int count)
{
    if (index == count) {
        return 0;
    }
    return static_cast<unsigned>(*numbers[index]) + sumFrom(numbers, index + 1, count);
}

int main()
{
    int totalNumbers = 0;
    std::cout << "Dyanmic Memory: Arrays\n";
    std::cout << "How many numbers would you like to add? ( ex: 4 )";
    std::cin >> totalNumbers;

    int** myArray = new int*[totalNumbers];
    for (int i = 0; i < totalNumbers; i++) {
        myArray[i] = new int(0);
        std::cout << "Enter a number: ";
        std::cin >> *myArray[i];
    }

    int sum = static_cast<int>(sumFrom(myArray, 0, totalNumbers));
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
