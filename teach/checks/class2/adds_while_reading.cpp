// expect: dialogue pass, conventions FAIL
// words: second pass
// Adds each number up as it is read, in the input loop: the run is the
// exercise's, but there is no second pass over the array, which is the
// point of keeping the numbers.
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
    int sum = 0;
    for (int i = 0; i < totalNumbers; i++) {
        myArray[i] = new (std::nothrow) int(0);
        if (myArray[i] == nullptr) {
            for (int j = 0; j < i; j++) {
                delete myArray[j];
            }
            delete[] myArray;
            std::cerr << "Out of memory\n";
            return 1;
        }
        std::cout << "Enter a number: ";
        std::cin >> *myArray[i];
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
