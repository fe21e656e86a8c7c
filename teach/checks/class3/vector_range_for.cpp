// expect: memory FAIL, order FAIL, open FAIL, conventions FAIL
// words: vector
// A std::vector<int*> that grows with push_back in place of the pointer
// array, walked with range-for loops, with a counter of its own for the
// notices. The vector takes and gives back its own buffer as it grows;
// the total is a signed int, and memory that runs out throws.
#include <iostream>
#include <vector>

int main()
{
    int totalNumbers = 0;
    std::cout << "Dyanmic Memory: Arrays\n";
    std::cout << "How many numbers would you like to add? ( ex: 4 )";
    std::cin >> totalNumbers;

    std::vector<int*> myArray;
    for (int i = 0; i < totalNumbers; i++) {
        myArray.push_back(new int(0));
        std::cout << "Enter a number: ";
        std::cin >> *myArray.back();
    }

    int sum = 0;
    for (int* number : myArray) {
        sum += *number;
    }
    std::cout << "The sum is " << sum << std::endl;

    std::cout << "\nNow we can delete..." << std::endl;
    int index = 0;
    for (int* number : myArray) {
        std::cout << "   Deleting integer number " << index << std::endl;
        delete number;
        index++;
    }
    std::cout << "Now we can delete the array of pointers" << std::endl;
    myArray.clear();
    std::cout << "Done!" << std::endl;
    std::cout << "Done!" << std::endl;
    return 0;
}
