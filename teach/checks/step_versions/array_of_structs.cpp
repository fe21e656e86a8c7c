// The integers held by a member of each of an array of structures, not by
// an array of pointers: each slot's number holds its integer's address.
#include <iostream>

struct Slot {
    int* number;
    bool filled;
};

int main()
{
    int count = 0;
    std::cin >> count;
    Slot* slots = new Slot[count];
    for (int i = 0; i < count; i++) {
        slots[i].number = new int(0);
        std::cin >> *slots[i].number;
        slots[i].filled = true;
    }
    int sum = 0;
    for (int i = 0; i < count; i++) {
        sum += *slots[i].number;
    }
    std::cout << "The sum is " << sum << std::endl;
    for (int i = 0; i < count; i++) {
        delete slots[i].number;
    }
    delete[] slots;
    return 0;
}
