// Exact quotients of products that pass 64 bits, for checking positions formed in 64 bits.
// Built from 32-bit halves in plain 64-bit arithmetic, so that 32-bit targets, which have no
// 128-bit integer, run the same checks: a schoolbook product and a long division.
#pragma once

#include <cstdint>

struct Wide128 {
    uint64_t high;
    uint64_t low;
};

// a * b, all 128 bits.
inline Wide128 MultiplyWide(uint64_t a, uint64_t b)
{
    const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32;
    const uint64_t b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);   // < 3 * 2^32
    return {p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | (p00 & 0xFFFFFFFFu)};
}

// n / d rounded down, for a divisor of 1 to 2^32 - 1: one 32-bit digit at a time, the
// remainder (below d) carried into the next.
inline Wide128 DivideWide(Wide128 n, uint32_t d)
{
    const uint32_t digits[4] = {static_cast<uint32_t>(n.high >> 32), static_cast<uint32_t>(n.high),
                                static_cast<uint32_t>(n.low >> 32), static_cast<uint32_t>(n.low)};
    uint32_t quotient[4] = {};
    uint64_t rest = 0;
    for (int k = 0; k < 4; k++) {
        const uint64_t part = (rest << 32) | digits[k];
        quotient[k] = static_cast<uint32_t>(part / d);
        rest = part % d;
    }
    return {(uint64_t{quotient[0]} << 32) | quotient[1], (uint64_t{quotient[2]} << 32) | quotient[3]};
}
