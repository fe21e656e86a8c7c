// expect: dialogue FAIL, memory pass, open FAIL
// words: invalid_argument
// Each answer read as a line with getline and turned into a number with
// std::stoi, whose exceptions nothing catches: a count that is not a
// number ends the run with std::invalid_argument, and so does input that
// ends before the count (an empty line). Entries on the count's line are
// never read, since each getline takes a whole line.
#include <iostream>
#include <string>

int main()
{
    std::string line;
    std::cout << "Dyanmic Memory: Arrays\n";
    std::cout << "How many numbers would you like to add? ( ex: 4 )";
    std::getline(std::cin, line);
    int totalNumbers = std::stoi(line);
    if (totalNumbers < 0) {
        totalNumbers = 0;
    }

    int** myArray = new int*[totalNumbers];
    for (int i = 0; i < totalNumbers; i++) {
        myArray[i] = new int(0);
        std::cout << "Enter a number: ";
        std::getline(std::cin, line);
        *myArray[i] = std::stoi(line);
    }

    int sum = 0;
    for (int i = 0; i < totalNumbers; i++) {
        sum = static_cast<int>(static_cast<unsigned>(sum) + static_cast<unsigned>(*myArray[i]));
    }
    std::cout << "The sum is " << sum << std::endl;

    std::cout << "\nNow we can delete..." << std::endl;
    for (int i = 0; i < totalNumbers; i++) {
        std::cout << "   Deleting integer number " << i << std::endl;
        delete myArray[i];
    }
    std::cout << "Now we can delete the array of pointers" << std::endl;
    delete[] myArray;
    std::cout << "Done!" << std::endl;
    std::cout << "Done!" << std::endl;
    return 0;
}
