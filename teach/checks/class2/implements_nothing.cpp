// expect: dialogue FAIL, flushes -, memory -, order -, open -, conventions FAIL
// words: Dyanmic Memory: Arrays
// The starting file handed in as it was given: it builds and does nothing.
// It writes none of the exercise's texts and takes none of its blocks, so
// there is nothing for the flushes, the memory, the order or the open
// choices to be judged on: those are not judged, and earn nothing.
#include <iostream>

int main()
{
    // Write your program here.
    return 0;
}
