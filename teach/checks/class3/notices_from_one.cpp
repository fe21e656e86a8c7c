// expect: dialogue FAIL
// words: at notice 0
// Counts the notices from 1, as people count: the release loop starts at
// 0 and gives back every integer in order, but prints i + 1. Only the
// notices' text differs; the rest is done with care.
#include <iostream>
#include <new>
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

    int** myArray = new (nothrow) int*[totalNumbers];
    if (myArray == nullptr) {
        cerr << "Out of memory\n";
        return 1;
    }
    for (int i = 0; i < totalNumbers; i++) {
        myArray[i] = new (nothrow) int(0);
        if (myArray[i] == nullptr) {
            cerr << "Out of memory\n";
            for (int j = 0; j < i; j++) {
                delete myArray[j];
            }
            delete[] myArray;
            return 1;
        }
        cout << "Enter a number: ";
        cin >> *myArray[i];
    }

    int sum = 0;
    for (int i = 0; i < totalNumbers; i++) {
        sum = int(unsigned(sum) + unsigned(*myArray[i]));
    }
    cout << "The sum is " << sum << endl;

    cout << "\nNow we can delete..." << endl;
    for (int i = 0; i < totalNumbers; i++) {
        cout << "   Deleting integer number " << i + 1 << endl;
        delete myArray[i];
    }
    cout << "Now we can delete the array of pointers" << endl;
    delete[] myArray;
    cout << "Done!" << endl;
    cout << "Done!" << endl;
    return 0;
}
