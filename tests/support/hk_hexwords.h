// Test helper: 32-bit digest words as the usual digest text ("%08x" each,
// in order).
#pragma once

#include <stdint.h>

#include <string>

#include "quickprintf.h"

inline std::string hkWordsHex(const uint32_t *w, int n)
{
	std::string s;
	char buf[16];
	for (int i = 0; i < n; i++) {
		quick_sprintf(buf, sizeof(buf), "%08x", w[i]);
		s += buf;
	}
	return s;
}
