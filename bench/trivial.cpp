// The start-up reference for `korvelin --version`: a C++ program that prints one line.

#include <iostream>

int main() {
    std::cout << "trivial 0.7.1\n";
    return 0;
}
