// A count of 0 leaves the vector without storage: its element 0 is read
// all the same, through a null address, and the run dies.
#include <iostream>
#include <vector>

int main()
{
    int count = 0;
    std::cin >> count;
    int* first = new int(7);
    std::vector<int*> numbers(count);
    std::cout << "The first is " << *numbers[0] << std::endl;
    for (int i = 0; i < count; i++) {
        delete numbers[i];
    }
    delete first;
    return 0;
}
