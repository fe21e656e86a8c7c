// expect: order FAIL, open FAIL
// words: std::vector
// A std::vector of pointers in place of the pointer array.
#include <cstdint>
#include <iostream>
#include <new>
#include <vector>
using namespace std;

// Reads a count and that many integers, each in its own block, then prints their sum and deletes
// them in index order; the vector's destructor releases the slots as main returns, after the
// closing lines.
int main()
{
    cout << "Dyanmic Memory: Arrays\n";
    cout << "How many numbers would you like to add? ( ex: 4 )";
    int totalNumbers = 0;
    cin >> totalNumbers;
    if (totalNumbers < 0) {
        totalNumbers = 0;
    }

    vector<int*> myArray(totalNumbers);
    for (int i = 0; i < totalNumbers; i++) {
        myArray[i] = new (nothrow) int(0);
        if (myArray[i] == nullptr) {
            cerr << "not enough memory\n";
            // Slots below i are the ones holding an integer; the vector would free its slots but
            // not what they point to.
            for (int j = 0; j < i; j++) {
                delete myArray[j];
            }
            return 1;
        }
        cout << "Enter a number: ";
        cin >> *myArray[i];
    }

    // Unsigned addition wraps where int overflow is undefined: 2147483647 + 1 prints as
    // -2147483648.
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
    cout << "Done!" << endl;
    cout << "Done!" << endl;
    return 0;
}
