// expect: memory FAIL, order FAIL, open FAIL, conventions FAIL
// words: myArray
// The pointer array is a local array of 100 slots on the stack, "big
// enough", so only the integers are taken with new. A count above 100
// writes past the array; the total is a signed int.
#include <iostream>
using namespace std;

int main()
{
    int totalNumbers = 0;
    int* myArray[100];
    cout << "Dyanmic Memory: Arrays\n";
    cout << "How many numbers would you like to add? ( ex: 4 )";
    cin >> totalNumbers;

    for (int i = 0; i < totalNumbers; i++) {
        myArray[i] = new int(0);
        cout << "Enter a number: ";
        cin >> *myArray[i];
    }

    int sum = 0;
    for (int i = 0; i < totalNumbers; i++) {
        sum = sum + *myArray[i];
    }
    cout << "The sum is " << sum << endl;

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
