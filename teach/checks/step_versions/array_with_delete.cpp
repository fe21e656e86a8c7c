// Gives back the array of pointers with delete, the form for one object.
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
    for (int i = 0; i < count; i++) {
        delete numbers[i];
    }
    delete numbers;
    return 0;
}
