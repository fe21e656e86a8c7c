// Gives back the array first, then each integer through its slots.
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
    delete[] numbers;
    for (int i = 0; i < count; i++) {
        delete numbers[i];
    }
    return 0;
}
