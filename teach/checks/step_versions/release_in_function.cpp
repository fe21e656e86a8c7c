// Gives every block back through a function of its own.
#include <iostream>

void release(int** numbers, int count)
{
    for (int i = 0; i < count; i++) {
        delete numbers[i];
    }
    delete[] numbers;
}

int main()
{
    int count = 0;
    std::cin >> count;
    int** numbers = new int*[count];
    for (int i = 0; i < count; i++) {
        numbers[i] = new int(0);
        std::cin >> *numbers[i];
    }
    release(numbers, count);
    return 0;
}
