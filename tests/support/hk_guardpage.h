// Test helper: a buffer whose last byte is followed by a PAGE_NOACCESS page,
// so a read or write one byte past the end faults at once.
//
//   HkGuardedBuffer<char> g;          // one read-write page, then the guard
//   ASSERT_NE(g.base, nullptr);
//   char *text = g.tail(n);          // n bytes that end at the guard page
#pragma once

#include <windows.h>
#include <stdint.h>

template <class T> struct HkGuardedBuffer {
	T *base = nullptr;
	DWORD page = 4096;
	HkGuardedBuffer()
	{
		SYSTEM_INFO si;
		GetSystemInfo(&si);
		page = si.dwPageSize;
		base = (T *)VirtualAlloc(NULL, page * 2, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
		DWORD old;
		if (base)
			VirtualProtect((char *)base + page, page, PAGE_NOACCESS, &old);
	}
	~HkGuardedBuffer()
	{
		if (base)
			VirtualFree(base, 0, MEM_RELEASE);
	}
	HkGuardedBuffer(const HkGuardedBuffer &) = delete;
	HkGuardedBuffer &operator=(const HkGuardedBuffer &) = delete;
	// The last n bytes of the accessible page.
	T *tail(uint32_t n) { return (T *)((char *)base + page - n); }
};
