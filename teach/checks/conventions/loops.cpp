// conventions: other-routine lambda 19, loop-index j 21, loop-index k 27
// A lambda that adds, a sum loop that counts with `j`, and a release loop
// written as a while loop over a `k` declared before it.
#include <cstdint>
#include <iostream>

int main()
{
    std::cout << "Dyanmic Memory: Arrays\n";
    std::cout << "How many numbers would you like to add? ( ex: 4 )";
    std::int32_t totalNumbers = 0;
    std::cin >> totalNumbers;
    std::int32_t** myArray = new std::int32_t*[totalNumbers];
    for (std::int32_t i = 0; i < totalNumbers; i++) {
        myArray[i] = new std::int32_t(0);
        std::cout << "Enter a number: ";
        std::cin >> *myArray[i];
    }
    auto add = [](std::int32_t a, std::int32_t b) { return a + b; };
    std::int32_t sum = 0;
    for (std::int32_t j = 0; j < totalNumbers; j++) {
        sum = add(sum, *myArray[j]);
    }
    std::cout << "The sum is " << sum << std::endl;
    std::cout << "\nNow we can delete..." << std::endl;
    std::int32_t k = 0;
    while (k < totalNumbers) {
        std::cout << "   Deleting integer number " << k << std::endl;
        delete myArray[k];
        k++;
    }
    std::cout << "Now we can delete the array of pointers" << std::endl;
    delete[] myArray;
    std::cout << "Done!" << std::endl;
    std::cout << "Done!" << std::endl;
    return 0;
}
