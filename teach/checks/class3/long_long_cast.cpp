// expect: dialogue pass, memory pass, open FAIL, conventions FAIL
// words: long long
// Adds into a long long so that nothing overflows, then prints the total
// cast back to int, which wraps it as the exercise's 32-bit sum does: the
// transcript is right, but the total is not kept in a 32-bit int. A
// negative count sizes the array as it was read.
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
        myArray[i] = new int(0);
        cout << "Enter a number: ";
        cin >> *myArray[i];
    }

    long long sum = 0;
    for (int i = 0; i < totalNumbers; i++) {
        sum += *myArray[i];
    }
    cout << "The sum is " << (int)sum << endl;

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
