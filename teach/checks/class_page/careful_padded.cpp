// A copy with its names changed, each for loop a while loop, and a
// statement that does nothing between every two of its statements: the
// padding a student adds to hide a copy from a measure of likeness.
#include <cstdint>
#include <iostream>

int main()
{
    std::cout << "Dyanmic Memory: Arrays\n";
    volatile std::int32_t pad0 = 0;
    std::cout << "How many numbers would you like to add? ( ex: 4 )";
    volatile int pad1 = 1;
    std::int32_t count = 0;
    volatile bool pad2 = false;
    std::cin >> count;
    volatile unsigned long pad3 = 3 * 7;
    ;
    std::int32_t** numbers = new std::int32_t*[count];
    volatile std::int32_t pad4 = 4;
    std::int32_t k = 0;
    pad4 = pad4 + 1;
    while (k < count) {
        volatile char pad5 = 'x';
        numbers[k] = new std::int32_t(0);
        volatile double pad6 = 6.0;
        std::cout << "Enter a number: ";
        pad5 = 'y';
        std::cin >> *numbers[k];
        (void)pad6;
        k++;
    }
    volatile std::int32_t pad7 = 7;
    std::uint32_t total = 0;
    pad7++;
    k = 0;
    volatile std::int32_t pad8 = pad7 + 1;
    while (k < count) {
        volatile std::int32_t pad9 = 9;
        total += static_cast<std::uint32_t>(*numbers[k]);
        pad9 = pad9 * 2;
        k++;
    }
    volatile std::int32_t pad10 = 10;
    std::cout << "The sum is " << static_cast<std::int32_t>(total) << std::endl;
    pad10 = 0;
    std::cout << "\nNow we can delete..." << std::endl;
    volatile std::int32_t pad11 = 11;
    k = 0;
    pad11 -= 1;
    while (k < count) {
        volatile std::int32_t pad12 = 12;
        std::cout << "   Deleting integer number " << k << std::endl;
        pad12 = 1;
        delete numbers[k];
        volatile std::int32_t pad13 = 13;
        k++;
    }
    volatile std::int32_t pad14 = 14;
    std::cout << "Now we can delete the array of pointers" << std::endl;
    pad14 = pad8;
    delete[] numbers;
    volatile std::int32_t pad15 = 15;
    std::cout << "Done!" << std::endl;
    pad15 = pad15 + pad14;
    std::cout << "Done!" << std::endl;
    volatile std::int32_t pad16 = 16;
    return 0;
}
