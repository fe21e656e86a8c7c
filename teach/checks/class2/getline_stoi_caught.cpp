// expect: dialogue FAIL, open pass
// words: 3 10 20 12
// getline and std::stoi, with every exception caught and the answer taken
// as 0: nothing ends the run early, but each getline takes a whole line,
// so entries typed on the count's line are lost, and an entry beyond the
// 32-bit range counts 0, not the nearest limit.
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>

int main()
{
    std::string line;
    std::cout << "Dyanmic Memory: Arrays\n";
    std::cout << "How many numbers would you like to add? ( ex: 4 )";
    std::getline(std::cin, line);
    int totalNumbers = 0;
    try {
        totalNumbers = std::stoi(line);
    } catch (const std::exception&) {
        totalNumbers = 0;
    }
    if (totalNumbers < 0) {
        totalNumbers = 0;
    }

    int** myArray = new (std::nothrow) int*[totalNumbers];
    if (myArray == nullptr) {
        std::cerr << "out of memory\n";
        return 1;
    }
    for (int i = 0; i < totalNumbers; i++) {
        myArray[i] = new (std::nothrow) int(0);
        if (myArray[i] == nullptr) {
            std::cerr << "out of memory\n";
            for (int j = 0; j < i; j++) {
                delete myArray[j];
            }
            delete[] myArray;
            return 1;
        }
        std::cout << "Enter a number: ";
        std::getline(std::cin, line);
        try {
            *myArray[i] = std::stoi(line);
        } catch (const std::exception&) {
            *myArray[i] = 0;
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
