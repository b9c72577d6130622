// The truth value of the system's own operations: IMG_OK for success and in flags, 0 for
// failure. Every test asks only for nonzero.
#pragma once

constexpr int IMG_OK = 0x0FFF;
