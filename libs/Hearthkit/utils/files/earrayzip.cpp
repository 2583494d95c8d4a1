// The zip-string form of value arrays: the values deflated through the
// per-thread zlib streams, as Base64 text.
#include "earray.h"

#include <limits.h>
#include <string.h>

#include <zlib.h>

#include "base64.h"
#include "error.h"
#include "estring.h"
#include "memtrack.h"
#include "utils.h"
#include "zutils.h"

// Turns an array of 32-bit values into one line of text and back. The text is the element count, a
// blank, then the Base64 form of the zlib-compressed values; an empty array is just "0". The count
// comes first because the reader sizes the array from it and then demands exactly count * 4 bytes
// from the stream.
#define EA32_ZIP_TRUSTED_MAX 8192

void ea32ToZipStringInternal(ccEArray32Handle handle, char **estrOut, bool allowLarge, const char *file, int line)
{
	int n = (ea32Size)(handle);
	if (n <= 0) {
		estrCopy2_dbg(estrOut, "0", file, line);
		return;
	}
	// An oversized array is reported here, not refused; the reader does refuse it unless its own
	// allowLarge is set.
	if (!allowLarge && n > EA32_ZIP_TRUSTED_MAX)
		Errorf(1, file, line, "ea32ToZipString trying to be applied to an array so big that it will be viewed as untrustworthy when decompressed");
	estrPrintf_dbg(estrOut, file, line, "%d ", n);

	unsigned int zipLen = 0;
	void *zipped = zipDataEx_dbg(*handle, (unsigned int)n * 4u, &zipLen, 9, false, 1, file, line);
	if (!zipped)
		return;
	// Base64 makes 4 characters of each started group of 3 bytes, plus the end: 10 zipped bytes
	// need 12 / 3 * 4 + 1 = 17.
	int textSize = (int)((zipLen + 2) / 3 * 4 + 1);
	char *text = (char *)memTrackMalloc((size_t)textSize, 1, file, line);
	int textLen = text ? cryptBase64Encode(0, zipped, (int)zipLen, text, textSize) : -1;
	if (textLen > 0)
		estrConcat_dbg(estrOut, text, (uint32_t)textLen, file, line);
	if (text)
		memTrackFree(text, 1);
	memTrackFree(zipped, 1);
}

bool ea32FromZipStringInternal(cEArray32Handle handle, const char *text, bool allowLarge, const char *file, int line)
{
	if (!text || !*text)
		return false;
	int count = fastAtoi(text);
	if (count < 0 || (!allowLarge && count > EA32_ZIP_TRUSTED_MAX))
		return false;
	const char *blank = strchr(text, ' ');
	if (count == 0 || !blank) {
		// Zero has one spelling: "0" empties the array and succeeds, while "0 " or a "5" without a
		// blank is refused.
		if (strcmp(text, "0") != 0)
			return false;
		ea32SetSizeInternal(handle, 0, file, line);
		return true;
	}
	if (count > EARRAY_MAX_SLOTS / 2)
		return false;
	const char *b64 = blank + 1;
	size_t b64Len = strlen(b64);
	// Keeps 2 * b64Len + 1 below within an int.
	if (b64Len > (size_t)(INT_MAX / 2 - 1))
		return false;
	int tempSize = (int)(2 * b64Len + 1);
	void *temp = memTrackMalloc((size_t)tempSize, 1, file, line);
	if (!temp)
		return false;
	int zipLen = cryptBase64Decode(0, b64, (int)b64Len, temp, tempSize);
	// The refusals above leave the array as it was; from here on a failure empties it.
	ea32SetSizeInternal(handle, count, file, line);
	bool ok = false;
	if ((ea32Size)((ccEArray32Handle)handle) == count && zipLen > 0) {
		// Only a whole stream counts: zlib reports success at its end, after
		// the Adler-32 check; a cut, corrupted or longer stream is refused.
		uLongf outLen = (uLongf)count * 4u;
		uLong inLen = (uLong)zipLen;
		int err = uncompress2((Bytef *)*handle, &outLen, (const Bytef *)temp, &inLen);
		ok = err == Z_OK && outLen == (uLongf)count * 4u && inLen == (uLong)zipLen;
	}
	if (!ok)
		ea32SetSizeInternal(handle, 0, file, line);
	memTrackFree(temp, 1);
	return ok;
}
