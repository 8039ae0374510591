// macs: hands out and releases Neuron IDs for the LON driver's internal devices.
//   macs -g <n>   prints the Neuron ID reserved for device number n, reserving one if needed
//   macs -d <n>   releases it
// The state file is named by MACS_STATE, "macs.state" in the working folder by default.

#include "platform/macs/MacsStore.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const char* state = std::getenv("MACS_STATE");
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int code = macs::run(args, state && *state ? state : "macs.state", std::cout, std::cerr);
    std::cout.flush();
    return std::cout.good() ? code : 1;
}
