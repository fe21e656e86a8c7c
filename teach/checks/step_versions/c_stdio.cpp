// C stdio alone: no <iostream>, so std::cin and std::cout are never made.
#include <cstdio>
#include <cstdlib>

int main()
{
    int count = 0;
    std::printf("How many numbers? ");
    if (std::scanf("%d", &count) != 1 || count < 0) {
        return 1;
    }
    int** numbers = static_cast<int**>(std::malloc(sizeof(int*) * count));
    for (int i = 0; i < count; i++) {
        numbers[i] = new int;
        std::scanf("%d", numbers[i]);
    }
    int sum = 0;
    for (int i = 0; i < count; i++) {
        sum += *numbers[i];
    }
    std::printf("The sum is %d\n", sum);
    for (int i = 0; i < count; i++) {
        delete numbers[i];
    }
    std::free(numbers);
    return 0;
}
