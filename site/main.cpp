#include <iostream>
#include <string>
#include <vector>

#include "site/cli.h"

int main(int argc, char** argv) {
    try {
        return ds::site::run_command(std::vector<std::string>(argv + 1, argv + argc), std::cin,
                                     std::cout, std::cerr);
    } catch (const std::exception& e) {
        std::cerr << "dunestomp-site: " << e.what() << "\n";
        return 1;
    }
}
