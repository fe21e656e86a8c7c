// expect: memory FAIL, order FAIL, open FAIL
// words: before its prompt
// Reads each number into a local first and only then takes its block,
// new int(value): each integer's block is taken after its prompt, not
// before it. The total is a signed int, and a negative count sizes the
// array as it was read.
#include <iostream>
using namespace std;

int main()
{
    int totalNumbers = 0;
    cout << "Dyanmic Memory: Arrays\n";
    cout << "How many numbers would you like to add? ( ex: 4 )";
    cin >> totalNumbers;

    int** myArray = new int*[totalNumbers];
    for (int i = 0; i < totalNumbers; i++) {
        int value = 0;
        cout << "Enter a number: ";
        cin >> value;
        myArray[i] = new int(value);
    }

    int sum = 0;
    for (int i = 0; i < totalNumbers; i++) {
        sum += *myArray[i];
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
