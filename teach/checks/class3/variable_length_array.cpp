// expect: memory FAIL, order FAIL, open FAIL, conventions FAIL
// words: variable length array
// The pointer array is a variable-length array on the stack, sized by the
// count as it was read: g++ takes it as an extension (the pedantic flag
// warns). A count of 0 makes an array of no size, which is undefined; a
// negative one, or a large one, breaks the stack.
#include <iostream>

int main()
{
    int totalNumbers = 0;
    std::cout << "Dyanmic Memory: Arrays\n";
    std::cout << "How many numbers would you like to add? ( ex: 4 )";
    std::cin >> totalNumbers;

    int* myArray[totalNumbers];
    for (int i = 0; i < totalNumbers; i++) {
        myArray[i] = new int(0);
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
        delete myArray[i];
    }
    std::cout << "Now we can delete the array of pointers" << std::endl;
    std::cout << "Done!" << std::endl;
    std::cout << "Done!" << std::endl;
    return 0;
}
