// Writes through a pointer that leads nowhere: the program is killed.
#include <iostream>

int main()
{
    int* number = nullptr;
    std::cout << "about to write" << std::endl;
    *number = 3;
    std::cout << "never printed" << std::endl;
    return 0;
}
