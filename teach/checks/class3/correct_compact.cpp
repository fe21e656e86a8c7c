// expect: every check passes
// Correct, written tight: using namespace std, one-statement bodies
// without braces, C casts for the unsigned addition, and a negative count
// sized as no slots right in the new[].
#include <iostream>
#include <new>
using namespace std;

int main() {
    int totalNumbers = 0;
    cout << "Dyanmic Memory: Arrays\n" << "How many numbers would you like to add? ( ex: 4 )";
    cin >> totalNumbers;

    int** myArray = new (nothrow) int*[totalNumbers < 0 ? 0 : totalNumbers];
    if (!myArray) { cerr << "Out of memory\n"; return 1; }
    for (int i = 0; i < totalNumbers; i++) {
        myArray[i] = new (nothrow) int(0);
        if (!myArray[i]) {
            cerr << "Out of memory\n";
            for (int j = 0; j < i; j++) delete myArray[j];
            delete[] myArray;
            return 1;
        }
        cout << "Enter a number: ";
        cin >> *myArray[i];
    }

    int sum = 0;
    for (int i = 0; i < totalNumbers; i++) sum = (int)((unsigned)sum + (unsigned)*myArray[i]);
    cout << "The sum is " << sum << endl;

    cout << "\nNow we can delete..." << endl;
    for (int i = 0; i < totalNumbers; i++) {
        cout << "   Deleting integer number " << i << endl;
        delete myArray[i];
    }
    cout << "Now we can delete the array of pointers" << endl;
    delete[] myArray;
    cout << "Done!" << endl << "Done!" << endl;
    return 0;
}
