/* 2-byte wchar_t versions of the C library's wide-string primitives.
 *
 * Under winelib wchar_t is 2 bytes while glibc's wcs and wmem functions work
 * on 4-byte units. std::wstring and similar code reach these names, so every
 * module links these versions instead. A Windows build takes its runtime's. */
#if defined(HK_WINELIB)
#include <stddef.h>

typedef unsigned short hkwc;

size_t wcslen(const wchar_t *s)
{
	const hkwc *p = (const hkwc *)s;
	while (*p) p++;
	return (size_t)(p - (const hkwc *)s);
}

size_t wcsnlen(const wchar_t *s, size_t n)
{
	const hkwc *p = (const hkwc *)s;
	size_t i = 0;
	while (i < n && p[i]) i++;
	return i;
}

int wcscmp(const wchar_t *a, const wchar_t *b)
{
	const hkwc *x = (const hkwc *)a, *y = (const hkwc *)b;
	while (*x && *x == *y) { x++; y++; }
	return (int)*x - (int)*y;
}

int wcsncmp(const wchar_t *a, const wchar_t *b, size_t n)
{
	const hkwc *x = (const hkwc *)a, *y = (const hkwc *)b;
	for (; n; n--, x++, y++) {
		if (*x != *y) return (int)*x - (int)*y;
		if (!*x) return 0;
	}
	return 0;
}

wchar_t *wcscpy(wchar_t *d, const wchar_t *s)
{
	hkwc *o = (hkwc *)d;
	const hkwc *i = (const hkwc *)s;
	while ((*o++ = *i++)) {}
	return d;
}

wchar_t *wcschr(const wchar_t *s, wchar_t c)
{
	const hkwc *p = (const hkwc *)s;
	for (;; p++) {
		if (*p == (hkwc)c) return (wchar_t *)p;
		if (!*p) return 0;
	}
}

wchar_t *wmemcpy(wchar_t *d, const wchar_t *s, size_t n)
{
	hkwc *o = (hkwc *)d;
	const hkwc *i = (const hkwc *)s;
	for (size_t k = 0; k < n; k++) o[k] = i[k];
	return d;
}

wchar_t *wmemmove(wchar_t *d, const wchar_t *s, size_t n)
{
	hkwc *o = (hkwc *)d;
	const hkwc *i = (const hkwc *)s;
	if (o < i) { for (size_t k = 0; k < n; k++) o[k] = i[k]; }
	else { for (size_t k = n; k; k--) o[k - 1] = i[k - 1]; }
	return d;
}

wchar_t *wmemset(wchar_t *d, wchar_t c, size_t n)
{
	hkwc *o = (hkwc *)d;
	for (size_t k = 0; k < n; k++) o[k] = (hkwc)c;
	return d;
}

int wmemcmp(const wchar_t *a, const wchar_t *b, size_t n)
{
	const hkwc *x = (const hkwc *)a, *y = (const hkwc *)b;
	for (size_t k = 0; k < n; k++)
		if (x[k] != y[k]) return x[k] < y[k] ? -1 : 1;
	return 0;
}

wchar_t *wmemchr(const wchar_t *s, wchar_t c, size_t n)
{
	const hkwc *p = (const hkwc *)s;
	for (size_t k = 0; k < n; k++)
		if (p[k] == (hkwc)c) return (wchar_t *)(p + k);
	return 0;
}
#endif
