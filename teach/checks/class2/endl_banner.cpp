// expect: flushes FAIL
// words: after the banner
// `using namespace std` and endl on every line, the banner's too: the
// banner is handed over on its own, before the count's prompt, where the
// exercise hands both over at once.
#include <iostream>
#include <new>
using namespace std;

int main()
{
    cout << "Dyanmic Memory: Arrays" << endl;
    cout << "How many numbers would you like to add? ( ex: 4 )";
    int totalNumbers = 0;
    cin >> totalNumbers;
    if (totalNumbers < 0) {
        totalNumbers = 0;
    }

    int** myArray = new (nothrow) int*[totalNumbers];
    if (!myArray) {
        cerr << "Error: out of memory" << endl;
        return 1;
    }
    for (int i = 0; i < totalNumbers; i++) {
        myArray[i] = new (nothrow) int(0);
        if (!myArray[i]) {
            for (int k = 0; k < i; k++) {
                delete myArray[k];
            }
            delete[] myArray;
            cerr << "Error: out of memory" << endl;
            return 1;
        }
        cout << "Enter a number: ";
        cin >> *myArray[i];
    }

    int sum = 0;
    for (int i = 0; i < totalNumbers; i++) {
        sum = static_cast<int>(static_cast<unsigned>(sum) + static_cast<unsigned>(*myArray[i]));
    }
    cout << "The sum is " << sum << endl;

    cout << endl << "Now we can delete..." << endl;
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
