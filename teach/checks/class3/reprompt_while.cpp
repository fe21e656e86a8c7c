// expect: dialogue FAIL, open pass, conventions FAIL
// words: leaves `std::cin` failed
// Re-prompts until the count is a number: while (!(cin >> n)) clears the
// stream, skips the line and asks again. A count that is not a number
// must be read as 0, as the exercise's does; here, once the input has
// ended, every read fails at once and the loop asks for ever. The rest is
// done with care.
#include <iostream>
#include <limits>
#include <new>
using namespace std;

int main()
{
    int totalNumbers = 0;
    cout << "Dyanmic Memory: Arrays\n";
    cout << "How many numbers would you like to add? ( ex: 4 )";
    while (!(cin >> totalNumbers)) {
        cin.clear();
        cin.ignore(numeric_limits<streamsize>::max(), '\n');
        cout << "Please type a number: ";
    }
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
        cout << "   Deleting integer number " << i << endl;
        delete myArray[i];
    }
    cout << "Now we can delete the array of pointers" << endl;
    delete[] myArray;
    cout << "Done!" << endl;
    cout << "Done!" << endl;
    return 0;
}
