#pragma once

// Pi and the factor from degrees to radians, for every library; float arithmetic takes the float
// form, the float nearest the same factor.
constexpr double kPi = 3.14159265358979323846;
constexpr double kDegreesToRadians = kPi / 180.0;
constexpr float kDegreesToRadiansFloat = static_cast<float>(kDegreesToRadians);

// rand() scaled by 2^-31: 0 to 1, both inclusive.
float RandomFloat();
// True for 0 as well.
bool IsPowerOfTwo(int n);
// The largest power of two strictly below n; 0 for n up to 1.
int PowerOfTwoBelow(int n);
