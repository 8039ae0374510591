#include <cstdio>

int main()
{
    std::fputs("runner: the console program is not built yet; only the core library and its tests exist.\n", stdout);
    return 0;
}
