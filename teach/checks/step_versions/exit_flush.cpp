// Its last line has no line end: it waits in the output buffer until the
// exit flushes it.
#include <cstdio>

int main()
{
    int count = 0;
    std::printf("How many? ");
    if (std::scanf("%d", &count) != 1) {
        return 1;
    }
    std::printf("You typed %d", count);
    return 0;
}
