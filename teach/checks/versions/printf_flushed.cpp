// expect: dialogue FAIL, open FAIL
// words: nearest limit
// printf and scanf with fflush(stdout) at every flush point: right but for
// scanf's out-of-range numbers.
#include <stdio.h>
#include <stdlib.h>

int main()
{
    printf("Dyanmic Memory: Arrays\n");
    printf("How many numbers would you like to add? ( ex: 4 )");
    fflush(stdout);
    int totalNumbers = 0;
    scanf("%d", &totalNumbers);
    if (totalNumbers < 0) {
        totalNumbers = 0;
    }
    int** myArray = new int*[totalNumbers];
    for (int i = 0; i < totalNumbers; i++) {
        myArray[i] = new int(0);
        printf("Enter a number: ");
        fflush(stdout);
        scanf("%d", myArray[i]);
    }
    unsigned sum = 0;
    for (int i = 0; i < totalNumbers; i++) {
        sum += (unsigned)*myArray[i];
    }
    printf("The sum is %d\n", (int)sum);
    fflush(stdout);
    printf("\nNow we can delete...\n");
    fflush(stdout);
    for (int i = 0; i < totalNumbers; i++) {
        printf("   Deleting integer number %d\n", i);
        fflush(stdout);
        delete myArray[i];
    }
    printf("Now we can delete the array of pointers\n");
    fflush(stdout);
    delete[] myArray;
    printf("Done!\n");
    fflush(stdout);
    printf("Done!\n");
    fflush(stdout);
    return 0;
}
