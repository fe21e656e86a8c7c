// expect: memory FAIL, open FAIL, conventions FAIL
// words: struct
// Keeps the count and the pointer array together in a struct of its own,
// as a student who has just met structs does. The flow is the exercise's,
// but the sum is added in a signed int, which overflows on the inputs that
// wrap, and a negative count sizes the array as it was read.
#include <iostream>
using namespace std;

struct NumberList {
    int count = 0;
    int** items = nullptr;
};

int main()
{
    NumberList list;
    cout << "Dyanmic Memory: Arrays\n";
    cout << "How many numbers would you like to add? ( ex: 4 )";
    cin >> list.count;

    list.items = new int*[list.count];
    for (int i = 0; i < list.count; i++) {
        list.items[i] = new int(0);
        cout << "Enter a number: ";
        cin >> *list.items[i];
    }

    int sum = 0;
    for (int i = 0; i < list.count; i++) {
        sum += *list.items[i];
    }
    cout << "The sum is " << sum << endl;

    cout << "\nNow we can delete..." << endl;
    for (int i = 0; i < list.count; i++) {
        cout << "   Deleting integer number " << i << endl;
        delete list.items[i];
    }
    cout << "Now we can delete the array of pointers" << endl;
    delete[] list.items;
    cout << "Done!" << endl;
    cout << "Done!" << endl;
    return 0;
}
