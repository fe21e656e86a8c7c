// Helper functions: one reads an entry, one sums recursively, one prints.
#include <iostream>

int read_entry()
{
    int entry = 0;
    std::cin >> entry;
    return entry;
}

int sum_from(const int* const* numbers, int first, int count)
{
    if (first == count) {
        return 0;
    }
    return *numbers[first] + sum_from(numbers, first + 1, count);
}

void show(int sum)
{
    std::cout << "The sum is " << sum << std::endl;
}

int main()
{
    int count = 0;
    std::cin >> count;
    int** numbers = new int*[count];
    for (int i = 0; i < count; i++) {
        int entry;
        entry = read_entry();
        numbers[i] = new int(entry);
    }
    int sum;
    sum = sum_from(numbers, 0, count);
    show(sum);
    for (int i = 0; i < count; i++) {
        delete numbers[i];
    }
    delete[] numbers;
    return 0;
}
