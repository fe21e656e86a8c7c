// expect: open FAIL, conventions FAIL
// words: -3
// Asks for the count again until it is not negative, in a do-while around
// the count prompt. Every count the exercise fixes is asked once, so the
// dialogue is the exercise's; but a negative count followed by the end of
// the input asks for ever, since every read after the end fails at once
// and leaves the count as it was.
#include <iostream>
#include <new>
using namespace std;

int main()
{
    int totalNumbers = 0;
    cout << "Dyanmic Memory: Arrays\n";
    do {
        cout << "How many numbers would you like to add? ( ex: 4 )";
        cin >> totalNumbers;
    } while (totalNumbers < 0);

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
        cout << "   Deleting integer number " << i << endl;
        delete myArray[i];
    }
    cout << "Now we can delete the array of pointers" << endl;
    delete[] myArray;
    cout << "Done!" << endl;
    cout << "Done!" << endl;
    return 0;
}
