// Gives back integer number 1 twice.
#include <iostream>

int main()
{
    int count = 0;
    std::cin >> count;
    int** numbers = new int*[count];
    for (int i = 0; i < count; i++) {
        numbers[i] = new int(0);
        std::cin >> *numbers[i];
    }
    delete numbers[1];
    for (int i = 0; i < count; i++) {
        delete numbers[i];
    }
    delete[] numbers;
    return 0;
}
