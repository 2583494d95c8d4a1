#pragma once
// Bytes deflate cannot shrink: archive tests that check the stored form of
// an entry use them, so that the modification calls keep it uncompressed.

#include <stddef.h>
#include <stdint.h>

#include <string>

inline std::string hkNoise(size_t n, uint32_t seed = 1)
{
	std::string s(n, '\0');
	uint32_t x = seed * 2654435761u + 0x9E3779B9u;
	for (size_t i = 0; i < n; i++) {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		s[i] = (char)(x >> 24);
	}
	return s;
}
