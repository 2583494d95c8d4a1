// Case-folding (ASCII) hash and equality for the peer hash maps that stand
// against the library's case-insensitive name tables.
#pragma once

#include <stddef.h>

#include <string_view>

inline char hkFoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c; }

struct HkFoldHash {
	using is_transparent = void;
	size_t operator()(std::string_view s) const
	{
		size_t h = 2166136261u; // FNV-1a over the folded bytes
		for (char c : s)
			h = (h ^ (unsigned char)hkFoldAscii(c)) * 16777619u;
		return h;
	}
};

struct HkFoldEq {
	using is_transparent = void;
	bool operator()(std::string_view a, std::string_view b) const
	{
		if (a.size() != b.size())
			return false;
		for (size_t i = 0; i < a.size(); i++)
			if (hkFoldAscii(a[i]) != hkFoldAscii(b[i]))
				return false;
		return true;
	}
};
