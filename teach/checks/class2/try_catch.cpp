// expect: open pass
// The usual C++ way with memory that runs out: plain `new`, which throws
// std::bad_alloc, and a try around the allocations whose catch gives back
// what was taken, in a clean-up loop of its own, says so on std::cerr and
// ends with status 1. A negative count throws std::bad_array_new_length,
// a kind of std::bad_alloc, and ends the same way.
#include <iostream>
#include <new>
using namespace std;

int main()
{
    cout << "Dyanmic Memory: Arrays\n";
    cout << "How many numbers would you like to add? ( ex: 4 )";
    int totalNumbers = 0;
    cin >> totalNumbers;

    int** myArray = nullptr;
    int taken = 0;
    try {
        myArray = new int*[totalNumbers];
        for (int i = 0; i < totalNumbers; i++) {
            myArray[i] = new int(0);
            taken++;
            cout << "Enter a number: ";
            cin >> *myArray[i];
        }
    } catch (const bad_alloc&) {
        for (int j = 0; j < taken; j++) {
            delete myArray[j];
        }
        delete[] myArray;
        cerr << "Out of memory, or a count that is no size\n";
        return 1;
    }

    int sum = 0;
    for (int i = 0; i < totalNumbers; i++) {
        sum = static_cast<int>(static_cast<unsigned>(sum) + static_cast<unsigned>(*myArray[i]));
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
