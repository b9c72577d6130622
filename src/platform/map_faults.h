// For tests only: a test builds its own copy of the page functions with PLATFORM_MAP_FAULTS
// and defines these four; no other build has them. Before every mapping MapZeroedPages asks
// whether to refuse it (as the system would, with null), and it reports each mapping it makes;
// UnmapPages reports each release before it releases, so a test can check that exactly what
// was mapped is released. A release the test answers with 0 is not done: a faulty release
// then cannot take pages from under the test.
#pragma once
#include <cstddef>
#include <cstdint>

int MapFaultRefuses(size_t bytes);                        // nonzero: this mapping fails
void MapFaultMapped(const uint8_t* pages, size_t bytes);
int MapFaultUnmapped(const uint8_t* pages, size_t bytes);   // 0: leave the pages alone
// Windows: nonzero when the aligned range that MapZeroedPages chose is to be found taken (as
// by another thread between the probe and the reservation), so the tests reach the fallback.
// Asked once per attempt; other systems never ask.
int MapFaultAlignedRangeTaken();
