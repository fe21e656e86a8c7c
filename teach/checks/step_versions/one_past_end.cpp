// The input loop runs while i <= count: its last pass writes a slot past
// the end of the array.
#include <iostream>

int main()
{
    int count = 0;
    std::cin >> count;
    int** numbers = new int*[count];
    for (int i = 0; i <= count; i++) {
        numbers[i] = new int(0);
    }
    for (int i = 0; i < count; i++) {
        delete numbers[i];
    }
    delete[] numbers;
    return 0;
}
