// expect: memory FAIL, open FAIL, conventions FAIL
// words: addUp
// Helpers declared above main and defined after it, one per step, as the
// course's chapter on functions shows: main reads the count and calls
// them. The total is added in a signed int, and a negative count sizes the
// array as it was read.
#include <iostream>

void readNumbers(int** numbers, int count);
int addUp(int** numbers, int count);
void release(int** numbers, int count);

int main()
{
    int totalNumbers = 0;
    std::cout << "Dyanmic Memory: Arrays\n";
    std::cout << "How many numbers would you like to add? ( ex: 4 )";
    std::cin >> totalNumbers;

    int** myArray = new int*[totalNumbers];
    readNumbers(myArray, totalNumbers);
    int sum = addUp(myArray, totalNumbers);
    std::cout << "The sum is " << sum << std::endl;
    release(myArray, totalNumbers);
    std::cout << "Done!" << std::endl;
    std::cout << "Done!" << std::endl;
    return 0;
}

void readNumbers(int** numbers, int count)
{
    for (int i = 0; i < count; i++) {
        numbers[i] = new int(0);
        std::cout << "Enter a number: ";
        std::cin >> *numbers[i];
    }
}

int addUp(int** numbers, int count)
{
    int total = 0;
    for (int i = 0; i < count; i++) {
        total += *numbers[i];
    }
    return total;
}

void release(int** numbers, int count)
{
    std::cout << "\nNow we can delete..." << std::endl;
    for (int i = 0; i < count; i++) {
        std::cout << "   Deleting integer number " << i << std::endl;
        delete numbers[i];
    }
    std::cout << "Now we can delete the array of pointers" << std::endl;
    delete[] numbers;
}
