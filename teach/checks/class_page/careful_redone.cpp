// A copy whose layout is redone by hand, as a student would hide one:
// clang-format off
#include <iostream>
#include <cstdint>

// Sums numbers kept on the heap, one allocation per number.
int main() {
  std::cout << "Dyanmic Memory: Arrays\n";
  std::cout << "How many numbers would you like to add? ( ex: 4 )";
  std::int32_t howMany = 0;  // how many numbers the user gives
  std::cin >> howMany;

  // one pointer per number
  std::int32_t **slots = new std::int32_t *[howMany];
  for (std::int32_t n = 0; n < howMany; n++)
  {
    slots[n] = new std::int32_t(0);
    std::cout << "Enter a number: ";
    std::cin >> *slots[n];
  }

  // add them up (unsigned, so it wraps)
  std::uint32_t acc = 0;
  for (std::int32_t n = 0; n < howMany; n++)
  {
    acc += static_cast<std::uint32_t>(*slots[n]);
  }
  std::cout << "The sum is "
            << static_cast<std::int32_t>(acc)
            << std::endl;

  /* give everything back */
  std::cout << "\nNow we can delete..." << std::endl;
  for (std::int32_t n = 0; n < howMany; n++)
  {
    std::cout << "   Deleting integer number " << n << std::endl;
    delete slots[n];
  }
  std::cout << "Now we can delete the array of pointers" << std::endl;
  delete[] slots;
  std::cout << "Done!" << std::endl;
  std::cout << "Done!" << std::endl;
  return 0;
}
