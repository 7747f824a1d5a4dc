#pragma once

// rand() scaled by 2^-31: 0 to 1, both inclusive.
float RandomFloat();
// True for 0 as well.
bool IsPowerOfTwo(int n);
// The largest power of two strictly below n; 0 for n up to 1.
int PowerOfTwoBelow(int n);
