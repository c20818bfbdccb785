#include <cstdio>

int main()
{
    std::puts("qlx_voru_local: the local shell is not built yet; the engine library and its tests are.");
    return 0;
}
