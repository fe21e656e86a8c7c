// Pointers held by a std::array's elements, and an integer owned by a
// std::unique_ptr, which gives it back as it goes out of scope.
#include <array>
#include <iostream>
#include <memory>

int main()
{
    std::array<int*, 2> pair{};
    for (int i = 0; i < 2; i++) {
        pair[i] = new int(0);
        std::cin >> *pair[i];
    }
    {
        std::unique_ptr<int> total = std::make_unique<int>(*pair[0] + *pair[1]);
        std::cout << "The sum is " << *total << std::endl;
    }
    for (int i = 0; i < 2; i++) {
        delete pair[i];
    }
    return 0;
}
