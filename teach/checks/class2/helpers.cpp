// expect: dialogue pass, conventions FAIL
// words: function of its own
// Split into helper functions, one per step, each taking the array and the
// count: the run is the exercise's, but the exercise does every step in
// `main` itself.
#include <iostream>
#include <new>

int readCount()
{
    int count = 0;
    std::cin >> count;
    return count < 0 ? 0 : count;
}

bool readNumbers(int** numbers, int count)
{
    for (int i = 0; i < count; i++) {
        numbers[i] = new (std::nothrow) int(0);
        if (numbers[i] == nullptr) {
            for (int j = 0; j < i; j++) {
                delete numbers[j];
            }
            return false;
        }
        std::cout << "Enter a number: ";
        std::cin >> *numbers[i];
    }
    return true;
}

int addUp(int** numbers, int count)
{
    unsigned total = 0;
    for (int i = 0; i < count; i++) {
        total += static_cast<unsigned>(*numbers[i]);
    }
    return static_cast<int>(total);
}

void release(int** numbers, int count)
{
    std::cout << "\nNow we can delete..." << std::endl;
    for (int i = 0; i < count; i++) {
        std::cout << "   Deleting integer number " << i << std::endl;
        delete numbers[i];
    }
}

int main()
{
    std::cout << "Dyanmic Memory: Arrays\n";
    std::cout << "How many numbers would you like to add? ( ex: 4 )";
    int totalNumbers = readCount();
    int** myArray = new (std::nothrow) int*[totalNumbers];
    if (myArray == nullptr || !readNumbers(myArray, totalNumbers)) {
        delete[] myArray;
        std::cerr << "Out of memory\n";
        return 1;
    }
    int sum = addUp(myArray, totalNumbers);
    std::cout << "The sum is " << sum << std::endl;
    release(myArray, totalNumbers);
    std::cout << "Now we can delete the array of pointers" << std::endl;
    delete[] myArray;
    std::cout << "Done!" << std::endl;
    std::cout << "Done!" << std::endl;
    return 0;
}
