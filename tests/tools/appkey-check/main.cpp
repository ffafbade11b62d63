#include "config/BuildConfig.h"

#include <cstdio>
#include <cstring>

int main()
{
    static const char expected[] = R"key(a"b\c\\d\"e\nf'g??=h%sj\x41k)key";
    if (sizeof(BuildConfig::appKey) != sizeof(expected) || std::memcmp(BuildConfig::appKey, expected, sizeof(expected)) != 0) {
        std::fprintf(stderr, "the compiled key differs from the configured one\n");
        return 1;
    }
    return 0;
}
