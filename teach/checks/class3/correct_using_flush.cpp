// expect: every check passes
// Correct, with using-declarations for the names it needs and '\n' with
// an explicit flush on each line from the sum on, in place of endl. A
// negative count is taken as none.
#include <iostream>
#include <new>

using std::cerr;
using std::cin;
using std::cout;
using std::flush;
using std::nothrow;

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
        sum = static_cast<int>(static_cast<unsigned>(sum) + static_cast<unsigned>(*myArray[i]));
    }
    cout << "The sum is " << sum << '\n' << flush;

    cout << "\nNow we can delete...\n" << flush;
    for (int i = 0; i < totalNumbers; i++) {
        cout << "   Deleting integer number " << i << '\n' << flush;
        delete myArray[i];
    }
    cout << "Now we can delete the array of pointers\n" << flush;
    delete[] myArray;
    cout << "Done!\n" << flush;
    cout << "Done!\n" << flush;
    return 0;
}
