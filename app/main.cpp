#include <cstdio>

int main() {
    std::puts("Vantorel");
    return 0;
}
