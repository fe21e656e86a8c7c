// The numbers are written to a file as well as summed: a stream beside
// std::cout, whose bytes never reach the terminal.
#include <fstream>
#include <iostream>

int main()
{
    int count = 0;
    std::cin >> count;
    std::ofstream log("numbers.txt");
    int** numbers = new int*[count];
    for (int i = 0; i < count; i++) {
        numbers[i] = new int(0);
        std::cin >> *numbers[i];
        log << *numbers[i] << '\n';
    }
    int sum = 0;
    for (int i = 0; i < count; i++) {
        sum += *numbers[i];
    }
    log.close();
    std::cout << "The sum is " << sum << std::endl;
    for (int i = 0; i < count; i++) {
        delete numbers[i];
    }
    delete[] numbers;
    return 0;
}
