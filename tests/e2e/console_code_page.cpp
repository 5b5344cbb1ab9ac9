// Prints the output code page of the console it runs in, for
// console_code_page.sh.
#include <windows.h>

#include <cstdio>

int main() {
    std::printf("cp=%u\n", GetConsoleOutputCP());
    return 0;
}
