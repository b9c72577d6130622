// JPEG files taken apart and put together at the marker level, by the tests' own code: the
// segments before the first scan, the EXIF block and ICC profile a file holds, and test files
// with such segments put in after their JFIF header.
#pragma once
#include <cstring>
#include <vector>

#include "test_support.h"

constexpr int SOI_BYTES = 2;
constexpr int APP1 = 0xE1;
constexpr int APP2 = 0xE2;

struct Segment {
    int marker;      // the byte after 0xFF
    Bytes payload;   // after the two length bytes
};

// The segments before the first scan, and where the scan (and everything after it) starts.
inline std::vector<Segment> HeaderSegments(const Bytes& file, size_t* scanStart)
{
    std::vector<Segment> segments;
    size_t at = SOI_BYTES;
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        const int marker = file[at + 1];
        const size_t length = size_t{file[at + 2]} << 8 | file[at + 3];
        if (length < 2 || at + 2 + length > file.size()) break;
        segments.push_back({marker, Bytes(file.begin() + static_cast<long>(at + 4),
                                          file.begin() + static_cast<long>(at + 2 + length))});
        if (marker == 0xDA) break;   // start of scan: its entropy-coded data follows
        at += 2 + length;
    }
    *scanStart = at;
    return segments;
}

inline Bytes MarkerBytes(int marker, const Bytes& payload)
{
    Bytes bytes = {0xFF, static_cast<uint8_t>(marker)};
    PutBE16(&bytes, static_cast<uint32_t>(payload.size() + 2));
    PutBytes(&bytes, payload);
    return bytes;
}

// The file with the segments inserted after its JFIF header (SOI, APP0).
inline Bytes WithSegments(const Bytes& file, const std::vector<Bytes>& segments)
{
    const size_t app0End = SOI_BYTES + 2 + (size_t{file[4]} << 8 | file[5]);
    Bytes out(file.begin(), file.begin() + static_cast<long>(app0End));
    for (const Bytes& s : segments) PutBytes(&out, s);
    out.insert(out.end(), file.begin() + static_cast<long>(app0End), file.end());
    return out;
}

// The file without its APP1 and APP2 segments.
inline Bytes WithoutMetadata(const Bytes& file)
{
    size_t scanStart;
    const std::vector<Segment> segments = HeaderSegments(file, &scanStart);
    Bytes out(file.begin(), file.begin() + SOI_BYTES);
    for (const Segment& s : segments)
        if (s.marker != APP1 && s.marker != APP2 && s.marker != 0xDA) PutBytes(&out, MarkerBytes(s.marker, s.payload));
    out.insert(out.end(), file.begin() + static_cast<long>(scanStart), file.end());
    return out;
}

inline Bytes ExifBlock(uint8_t orientation)
{
    Bytes exif = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1,   // one entry:
                  0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, orientation, 0, 0, 0, 0, 0, 0};   // Orientation
    return exif;
}

inline Bytes Profile(size_t bytes)
{
    Bytes profile(bytes);
    for (size_t i = 0; i < bytes; i++) profile[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return profile;
}

// APP2 pieces of the profile: each numbered piece of `sizes` bytes, in the order given.
inline std::vector<Bytes> ProfilePieces(const Bytes& profile, const std::vector<size_t>& sizes,
                                 const std::vector<int>& order, int count)
{
    std::vector<Bytes> pieces;
    std::vector<Bytes> numbered;
    size_t at = 0;
    for (size_t i = 0; i < sizes.size(); i++) {
        Bytes payload;
        PutText(&payload, "ICC_PROFILE");
        payload.push_back(0);
        payload.push_back(static_cast<uint8_t>(i + 1));
        payload.push_back(static_cast<uint8_t>(count));
        payload.insert(payload.end(), profile.begin() + static_cast<long>(at),
                       profile.begin() + static_cast<long>(at + sizes[i]));
        at += sizes[i];
        numbered.push_back(MarkerBytes(APP2, payload));
    }
    for (int n : order) pieces.push_back(numbered[static_cast<size_t>(n)]);
    return pieces;
}

// The profile that the file's APP2 pieces hold, joined in the order of their numbers.
inline Bytes ProfileOf(const Bytes& file)
{
    size_t scanStart;
    Bytes profile;
    int expected = 1;
    for (const Segment& s : HeaderSegments(file, &scanStart)) {
        if (s.marker != APP2 || s.payload.size() < 14 || memcmp(s.payload.data(), "ICC_PROFILE", 12) != 0) continue;
        EXPECT_EQ(s.payload[12], expected++);
        profile.insert(profile.end(), s.payload.begin() + 14, s.payload.end());
    }
    return profile;
}

inline Bytes ExifOf(const Bytes& file)
{
    size_t scanStart;
    for (const Segment& s : HeaderSegments(file, &scanStart))
        if (s.marker == APP1 && s.payload.size() >= 6 && memcmp(s.payload.data(), "Exif\0\0", 6) == 0)
            return s.payload;
    return {};
}
