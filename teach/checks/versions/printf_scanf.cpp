// expect: dialogue FAIL, flushes FAIL, open FAIL, conventions FAIL
// words: fflush(stdout)
// Written with printf and scanf: on a pipe nothing is flushed until the
// end, and scanf stores an out-of-range number differently.
#include <stdio.h>
#include <stdlib.h>

int main()
{
    printf("Dyanmic Memory: Arrays\n");
    printf("How many numbers would you like to add? ( ex: 4 )");
    int totalNumbers = 0;
    scanf("%d", &totalNumbers);
    if (totalNumbers < 0) {
        totalNumbers = 0;
    }
    int** myArray = new int*[totalNumbers];
    for (int i = 0; i < totalNumbers; i++) {
        myArray[i] = new int(0);
        printf("Enter a number: ");
        scanf("%d", myArray[i]);
    }
    unsigned sum = 0;
    for (int i = 0; i < totalNumbers; i++) {
        sum += (unsigned)*myArray[i];
    }
    printf("The sum is %d\n", (int)sum);
    printf("\nNow we can delete...\n");
    for (int i = 0; i < totalNumbers; i++) {
        printf("   Deleting integer number %d\n", i);
        delete myArray[i];
    }
    printf("Now we can delete the array of pointers\n");
    delete[] myArray;
    printf("Done!\n");
    printf("Done!\n");
    return 0;
}
