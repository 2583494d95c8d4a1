// Base64 text forms (base64.h).
#include "base64.h"

#include <stdint.h>
#include <string.h>

// Turns bytes into Base64 text and back, in buffers the caller supplies. The encoder indexes these
// alphabets by 6-bit value, while the decoder goes through cryptBase64CharValue, whose 64 ends the
// text and 65 rejects it. No state is kept between calls.
static const char sBase64Std[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static const char sBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int cryptBase64CharValue(int urlForm, char c)
{
	if (c >= 'A' && c <= 'Z')
		return c - 'A';
	if (c >= 'a' && c <= 'z')
		return c - 'a' + 26;
	if (c >= '0' && c <= '9')
		return c - '0' + 52;
	if (urlForm) {
		if (c == '-')
			return 62;
		if (c == '_')
			return 63;
		if (c == '=' || c == '%')
			return 64;
	} else {
		if (c == '+')
			return 62;
		if (c == '/')
			return 63;
		if (c == '=')
			return 64;
	}
	return 65;
}

char cryptBase64CharOf(int urlForm, int value)
{
	if (value >= 0 && value < 64)
		return (urlForm ? sBase64Url : sBase64Std)[value];
	if (value == 64)
		return urlForm ? 0 : '=';
	return 0;
}

int cryptBase64Encode(int urlForm, const void *bytes, int count, char *out, int outSize)
{
	if (count < 0 || !out || outSize < 0)
		return -1;
	// Worked out in 64 bits, so a count near the int limit cannot overflow. Four bytes make two
	// groups: 8 characters and the NUL, 9.
	long long need = ((long long)count + 2) / 3 * 4 + 1;
	if ((long long)outSize < need)
		return -1;
	const unsigned char *in = (const unsigned char *)bytes;
	const char *alphabet = urlForm ? sBase64Url : sBase64Std;
	char pad = urlForm ? 0 : '=';
	int o = 0;
	for (int i = 0; i < count; i += 3) {
		int left = count - i;
		// Missing bytes count as zero bits: 0x4D alone gives indexes 19 and 16, so "TQ==".
		unsigned int v = (unsigned int)in[i] << 16;
		if (left > 1)
			v |= (unsigned int)in[i + 1] << 8;
		if (left > 2)
			v |= in[i + 2];
		out[o + 0] = alphabet[(v >> 18) & 63];
		out[o + 1] = alphabet[(v >> 12) & 63];
		out[o + 2] = left > 1 ? alphabet[(v >> 6) & 63] : pad;
		out[o + 3] = left > 2 ? alphabet[v & 63] : pad;
		o += 4;
	}
	out[o] = 0;
	return o;
}

int cryptBase64Decode(int urlForm, const char *text, int length, void *out, int outSize)
{
	if (!text || !out || length < 0 || outSize < 0)
		return 0;
	unsigned char *dst = (unsigned char *)out;
	int written = 0;
	unsigned int acc = 0;
	int bits = 0;
	for (int i = 0; i < length && text[i]; i++) {
		int v = cryptBase64CharValue(urlForm, text[i]);
		if (v == 64)
			break;
		// Bytes decoded before the bad character stay in out.
		if (v == 65)
			return 0;
		acc = (acc << 6) | (unsigned int)v;
		bits += 6;
		// Bits short of a whole byte wait in acc; those left at the end are dropped. "TQ" brings
		// 12 bits: one byte, 0x4D, and four dropped.
		if (bits >= 8) {
			bits -= 8;
			if (written >= outSize)
				return 0;
			dst[written++] = (unsigned char)(acc >> bits);
			acc &= (1u << bits) - 1;
		}
	}
	return written;
}

int cryptBase64DecodedLength(int urlForm, const char *text)
{
	if (!text)
		return 0;
	int len = (int)strlen(text);
	// "TQ==" gives 3, less two for the padding: 1. The URL form "TQ" gives 12 / 8 = 1 directly.
	int n = (int)((long long)len * 6 / 8);
	if (!urlForm) {
		if (len >= 1 && text[len - 1] == '=')
			n--;
		if (len >= 2 && text[len - 2] == '=')
			n--;
	}
	return n < 0 ? 0 : n;
}
