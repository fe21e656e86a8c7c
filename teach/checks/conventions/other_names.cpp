// conventions: other-name n 11, other-name numbers 14, other-name total 21
// The textbook version with names of its own for the count, the pointer
// array and the total: the run is the same, the names are not the
// exercise's.
#include <iostream>

int main()
{
    std::cout << "Dyanmic Memory: Arrays\n";
    std::cout << "How many numbers would you like to add? ( ex: 4 )";
    int n = 0;
    std::cin >> n;

    int** numbers = new int*[n];
    for (int i = 0; i < n; i++) {
        numbers[i] = new int(0);
        std::cout << "Enter a number: ";
        std::cin >> *numbers[i];
    }

    int total = 0;
    for (int i = 0; i < n; i++) {
        total += *numbers[i];
    }
    std::cout << "The sum is " << total << std::endl;

    std::cout << "\nNow we can delete..." << std::endl;
    for (int i = 0; i < n; i++) {
        std::cout << "   Deleting integer number " << i << std::endl;
        delete numbers[i];
    }
    std::cout << "Now we can delete the array of pointers" << std::endl;
    delete[] numbers;
    std::cout << "Done!" << std::endl;
    std::cout << "Done!" << std::endl;
    return 0;
}
