#pragma once

namespace vellicor {

// The natural logarithm of x, correctly rounded to float for every positive float
// (NaN for negative x and NaN, -inf for 0, inf for inf). Computed with IEEE double
// +, -, * and / alone, so it gives the same bits on every platform whatever its maths
// library: the mip level of a stroke comes from it, and glibc's logf and MinGW's
// differ in the last bits for about 0.2 % of the levels the painter asks for.
float PortableLog(float x);

}  // namespace vellicor
