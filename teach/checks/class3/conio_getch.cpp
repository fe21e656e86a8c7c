// expect: builds FAIL, dialogue -, flushes -, memory -, order -, open -, conventions -
// words: conio.h
// Written on Windows with Turbo C++ habits: <conio.h> for clrscr() and a
// getch() that keeps the window open at the end. Neither exists on this
// system, so the version does not build and nothing else is judged.
#include <conio.h>
#include <iostream>
using namespace std;

int main()
{
    clrscr();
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
    getch();
    return 0;
}
