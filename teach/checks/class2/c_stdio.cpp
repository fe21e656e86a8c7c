// expect: dialogue FAIL, flushes pass
// words: 99999999999
// Written in C's stdio: printf for every text, each prompt and each line
// from the sum on flushed by hand, scanf for the numbers. scanf's %d does
// not stop at the 32-bit limits as >> does: an entry beyond them is kept
// as its low 32 bits, not as the nearest limit.
#include <cstdio>
#include <new>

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

    int** myArray = new (std::nothrow) int*[totalNumbers];
    if (myArray == nullptr) {
        fprintf(stderr, "not enough memory\n");
        return 1;
    }
    for (int i = 0; i < totalNumbers; i++) {
        myArray[i] = new (std::nothrow) int(0);
        if (myArray[i] == nullptr) {
            fprintf(stderr, "not enough memory\n");
            for (int j = 0; j < i; j++) {
                delete myArray[j];
            }
            delete[] myArray;
            return 1;
        }
        printf("Enter a number: ");
        fflush(stdout);
        scanf("%d", myArray[i]);
    }

    int sum = 0;
    for (int i = 0; i < totalNumbers; i++) {
        sum = (int)((unsigned)sum + (unsigned)*myArray[i]);
    }
    printf("The sum is %d\n", sum);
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
