// conventions: pass
// What the conventions allow: `using namespace std;`, a type alias, int32_t
// without std::, an extra local for each number as it is read, and a loop
// of its own inside another loop.
#include <cstdint>
#include <iostream>
using namespace std;

using Slot = int32_t*;

int main()
{
    cout << "Dyanmic Memory: Arrays\n";
    cout << "How many numbers would you like to add? ( ex: 4 )";
    int32_t totalNumbers = 0;
    cin >> totalNumbers;
    Slot* myArray = new Slot[totalNumbers];
    for (int32_t i = 0; i < totalNumbers; i++) {
        int32_t value = 0;
        myArray[i] = new int32_t(0);
        cout << "Enter a number: ";
        cin >> value;
        *myArray[i] = value;
        for (int32_t check = 0; check < i; check++) {
            value = value + 0;
        }
    }
    int32_t sum = 0;
    for (int32_t i = 0; i < totalNumbers; i++) {
        sum += *myArray[i];
    }
    cout << "The sum is " << sum << endl;
    cout << "\nNow we can delete..." << endl;
    for (int32_t i = 0; i < totalNumbers; i++) {
        cout << "   Deleting integer number " << i << endl;
        delete myArray[i];
    }
    cout << "Now we can delete the array of pointers" << endl;
    delete[] myArray;
    cout << "Done!" << endl;
    cout << "Done!" << endl;
    return 0;
}
