// expect: open pass
// Looks at std::cin.fail() after each read: a read that fails leaves its
// 0, and the stream is cleared and the rest of the line skipped, so the
// next entry is read. The fixed runs are the exercise's; an entry that is
// not a number adds 0 and the run goes on.
#include <iostream>
#include <limits>
#include <new>

int main()
{
    std::cout << "Dyanmic Memory: Arrays\n";
    std::cout << "How many numbers would you like to add? ( ex: 4 )";
    int totalNumbers = 0;
    std::cin >> totalNumbers;
    if (std::cin.fail()) {
        std::cin.clear();
        std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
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
            for (int j = 0; j < i; j++) {
                delete myArray[j];
            }
            delete[] myArray;
            std::cerr << "Not enough memory\n";
            return 1;
        }
        std::cout << "Enter a number: ";
        std::cin >> *myArray[i];
        if (std::cin.fail()) {
            std::cin.clear();
            std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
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
