// expect: dialogue FAIL, open FAIL
// words: 99999999999
// Reads every answer as a word into a char buffer and turns it into a
// number with atoi, which gives 0 for a word that is not a number but
// no limit for one beyond the 32-bit range: what it gives there is not
// the nearest limit. Input that ends leaves the buffer as it was.
#include <cstdlib>
#include <iostream>
#include <new>

int main()
{
    char word[32];
    std::cout << "Dyanmic Memory: Arrays\n";
    std::cout << "How many numbers would you like to add? ( ex: 4 )";
    std::cin >> word;
    int totalNumbers = std::atoi(word);
    if (totalNumbers < 0) {
        totalNumbers = 0;
    }

    int** myArray = new (std::nothrow) int*[totalNumbers];
    if (myArray == nullptr) {
        std::cerr << "Out of memory\n";
        return 1;
    }
    for (int i = 0; i < totalNumbers; i++) {
        myArray[i] = new (std::nothrow) int(0);
        if (myArray[i] == nullptr) {
            std::cerr << "Out of memory\n";
            for (int j = 0; j < i; j++) {
                delete myArray[j];
            }
            delete[] myArray;
            return 1;
        }
        std::cout << "Enter a number: ";
        std::cin >> word;
        *myArray[i] = std::atoi(word);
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
