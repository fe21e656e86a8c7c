// conventions: other-routine twice 8, global calls 18, class Pair 19
// A routine in a namespace, a static local and a class declared inside
// main: each is the version's own, wherever it is declared.
#include <iostream>

namespace helpers {
// Not called: declaring it is enough.
int twice(int number)
{
    return 2 * number;
}
}  // namespace helpers

int main()
{
    std::cout << "Dyanmic Memory: Arrays\n";
    std::cout << "How many numbers would you like to add? ( ex: 4 )";
    static int calls = 0;
    struct Pair {
        int first, second;
    };
    int totalNumbers = 0;
    std::cin >> totalNumbers;
    int** myArray = new int*[totalNumbers];
    for (int i = 0; i < totalNumbers; i++) {
        myArray[i] = new int(0);
        std::cout << "Enter a number: ";
        std::cin >> *myArray[i];
    }
    int sum = 0;
    for (int i = 0; i < totalNumbers; i++) {
        sum += *myArray[i];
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
    return calls;
}
