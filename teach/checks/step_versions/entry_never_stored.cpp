// Each integer starts without a value; when the input ends early, the last
// one never gets one, and the sum is made from it.
#include <iostream>

int main()
{
    int count = 0;
    std::cin >> count;
    int** numbers = new int*[count];
    for (int i = 0; i < count; i++) {
        numbers[i] = new int;
        std::cin >> *numbers[i];
    }
    int sum = 0;
    for (int i = 0; i < count; i++) {
        sum += *numbers[i];
    }
    std::cout << "The sum is " << sum << std::endl;
    for (int i = 0; i < count; i++) {
        delete numbers[i];
    }
    delete[] numbers;
    return 0;
}
