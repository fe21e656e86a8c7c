// expect: memory -, order -, open FAIL
// words: SIGSEGV
// Written as C with cout: the array and each integer taken with malloc
// and given back with free, each integer set to 0 first. Nothing is taken
// with new, and a malloc that fails returns NULL, which is written
// through unchecked.
#include <cstdlib>
#include <iostream>
using namespace std;

int main()
{
    int totalNumbers = 0;
    cout << "Dyanmic Memory: Arrays\n";
    cout << "How many numbers would you like to add? ( ex: 4 )";
    cin >> totalNumbers;
    if (totalNumbers < 0) {
        totalNumbers = 0;
    }

    int** myArray = (int**)malloc(totalNumbers * sizeof(int*));
    for (int i = 0; i < totalNumbers; i++) {
        myArray[i] = (int*)malloc(sizeof(int));
        *myArray[i] = 0;
        cout << "Enter a number: ";
        cin >> *myArray[i];
    }

    int sum = 0;
    for (int i = 0; i < totalNumbers; i++) {
        sum = (int)((unsigned)sum + (unsigned)*myArray[i]);
    }
    cout << "The sum is " << sum << endl;

    cout << "\nNow we can delete..." << endl;
    for (int i = 0; i < totalNumbers; i++) {
        cout << "   Deleting integer number " << i << endl;
        free(myArray[i]);
    }
    cout << "Now we can delete the array of pointers" << endl;
    free(myArray);
    cout << "Done!" << endl;
    cout << "Done!" << endl;
    return 0;
}
