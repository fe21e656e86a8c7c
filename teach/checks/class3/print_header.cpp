// expect: builds FAIL, dialogue -, flushes -, memory -, order -, open -, conventions -
// words: print
// Written for a newer compiler than the project's: std::println from
// <print> (C++23), which g++ 12 does not have, so the version does not
// build and nothing else is judged.
#include <iostream>
#include <print>

int main()
{
    int totalNumbers = 0;
    std::print("Dyanmic Memory: Arrays\n");
    std::print("How many numbers would you like to add? ( ex: 4 )");
    std::cin >> totalNumbers;

    int** myArray = new int*[totalNumbers];
    for (int i = 0; i < totalNumbers; i++) {
        myArray[i] = new int(0);
        std::print("Enter a number: ");
        std::cin >> *myArray[i];
    }

    int sum = 0;
    for (int i = 0; i < totalNumbers; i++) {
        sum += *myArray[i];
    }
    std::println("The sum is {}", sum);

    std::println("\nNow we can delete...");
    for (int i = 0; i < totalNumbers; i++) {
        std::println("   Deleting integer number {}", i);
        delete myArray[i];
    }
    std::println("Now we can delete the array of pointers");
    delete[] myArray;
    std::println("Done!");
    std::println("Done!");
    return 0;
}
