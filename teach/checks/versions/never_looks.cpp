// expect: conventions FAIL
// Correct, and it never looks at its streams: no check of cin or cout,
// the count clamped at 0, the no-throw new, each integer from 0.
#include <cstdint>
#include <iostream>
#include <new>
using namespace std;

int main()
{
    cout << "Dyanmic Memory: Arrays\n";
    cout << "How many numbers would you like to add? ( ex: 4 )";
    int totalNumbers = 0;
    cin >> totalNumbers;
    if (totalNumbers < 0) {
        totalNumbers = 0;
    }

    int** myArray = new (nothrow) int*[totalNumbers];
    if (myArray == nullptr) {
        cerr << "not enough memory for " << totalNumbers << " numbers\n";
        return 1;
    }
    for (int i = 0; i < totalNumbers; i++) {
        myArray[i] = new (nothrow) int(0);
        if (myArray[i] == nullptr) {
            cerr << "not enough memory\n";
            for (int j = 0; j < i; j++) {
                delete myArray[j];
            }
            delete[] myArray;
            return 1;
        }
        cout << "Enter a number: ";
        cin >> *myArray[i];
    }

    uint32_t sum = 0;
    for (int i = 0; i < totalNumbers; i++) {
        sum += static_cast<uint32_t>(*myArray[i]);
    }
    cout << "The sum is " << static_cast<int>(sum) << endl;

    cout << "\nNow we can delete..." << endl;
    for (int i = 0; i < totalNumbers; i++) {
        cout << "   Deleting integer number " << i << endl;
        delete myArray[i];
    }
    cout << "Now we can delete the array of pointers" << endl;
    delete[] myArray;
    cout << "Done!" << endl;
    cout << "Done!" << endl;
    return 0;
}
