/*
 * Supplies a scaled rand() and power-of-two arithmetic on int.
 */
#include "core/numeric.h"

#include <cstdlib>

float RandomFloat() { return static_cast<float>(std::rand()) * (1.0f / 2147483648.0f); }

bool IsPowerOfTwo(int n) { return (n & (n - 1)) == 0; }

int PowerOfTwoBelow(int n)
{
    if (n <= 1)
        return 0;
    int power = 1;
    // The 1 << 30 bound keeps power * 2 from overflowing; 8 gives 4, 9 gives 8.
    while (power < (1 << 30) && power * 2 < n)
        power *= 2;
    return power;
}
