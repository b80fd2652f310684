// Program entry. The window, the component check and the signal handling arrive with the
// desktop interface; until then the entry only prints the start-up banner.
#include <cstdio>
#include <string>

int main() {
    std::printf("Dolbrix v1.0 - Säker filkryptering\n%s\n", std::string(50, '=').c_str());
    return 0;
}
