// conventions: not-judged - -
// std::cout misspelt: it does not compile, so its conventions cannot be
// judged.
#include <iostream>

int main()
{
    std::cuot << "Dyanmic Memory: Arrays\n";
    return 0;
}
