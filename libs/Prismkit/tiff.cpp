/*
 * Turns pixel buffers into TIFF files and back. The writer copies each strip, runs the predictor
 * over its rows, packs it when compression is on, and puts the directory behind the strips, since
 * strip offsets and packed sizes are known only then; the header's directory offset is patched
 * last. The reader gathers the directory into an imageFileDir, then loads one strip at a time and
 * undoes the predictor on each row. The two LZW halves keep separate tables and stay in step only
 * because both add strings and widen codes at matching points, so a change to one half needs the
 * same change in the other.
 */
#include "tiff.h"

#include <stdio.h>
#include <string.h>

#include <unordered_map>

#include "autorun.h"
#include "error.h"
#include "filewrapper.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "scratchstack.h"
#include "superassert.h"
#include "winui.h"

AUTO_MEMBUDGET("EngineMisc");

namespace {

// ---- bits, most significant first -------------------------------------------------

struct BitWriter {
	// Bytes from the write position on must be zero, because bitsPut only sets bits and does not
	// clear them.
	uint8_t *data;
	uint32_t size, bytePos;
	int bitPos; // bits used in data[bytePos]
};

// Appends the low width bits of code, highest bit first. Code 256 at width 9 fills one byte with
// 0x80 and leaves a single 0 bit in the next.
void bitsPut(BitWriter *w, uint32_t code, int width)
{
	for (int i = width - 1; i >= 0; i--) {
		// The room is checked before each bit, and the added part is zeroed because the bits are
		// ORed in. hkRealloc may move the block, so the pointer has to be stored back.
		if (w->size - w->bytePos < 5) {
			uint32_t grown = w->size + 1024;
			uint8_t *bigger = (uint8_t *)hkRealloc(w->data, grown);
			memset(bigger + w->size, 0, grown - w->size);
			w->data = bigger;
			w->size = grown;
		}
		if ((code >> i) & 1)
			w->data[w->bytePos] |= (uint8_t)(0x80 >> w->bitPos);
		if (++w->bitPos == 8) {
			w->bitPos = 0;
			w->bytePos++;
		}
	}
}

// Mirrors BitWriter: bitPos counts the bits already taken from data[bytePos], again from the top
// bit down.
struct BitReader {
	const uint8_t *data;
	uint32_t size, bytePos;
	int bitPos;
};

// false when the input runs out.
bool bitsGet(BitReader *r, int width, uint32_t *code)
{
	uint32_t v = 0;
	for (int i = 0; i < width; i++) {
		if (r->bytePos >= r->size)
			return false;
		// Earlier bits move up as each new one arrives, so the first bit read ends as the highest.
		// When the input ends inside a code, the bits taken stay consumed and *code is left
		// untouched.
		v = (v << 1) | ((r->data[r->bytePos] >> (7 - r->bitPos)) & 1);
		if (++r->bitPos == 8) {
			r->bitPos = 0;
			r->bytePos++;
		}
	}
	*code = v;
	return true;
}

// ---- little-endian fields -----------------------------------------------------------

uint16_t rd16(const uint8_t *p)
{
	return (uint16_t)(p[0] | (p[1] << 8));
}
uint32_t rd32(const uint8_t *p)
{
	return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// An output file with a sticky result: after the first short write ok stays false and put does
// nothing more, so callers can write a whole run of fields and test ok once.
struct Out {
	FileWrapper *f;
	bool ok;
};

void put(Out *o, const void *p, size_t n)
{
	if (o->ok && n && x_fwrite(p, 1, n, o->f) != n)
		o->ok = false;
}
void put16(Out *o, uint32_t v)
{
	uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
	put(o, b, 2);
}
void put32(Out *o, uint32_t v)
{
	uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
	put(o, b, 4);
}

enum { TIFF_ASCII = 2, TIFF_SHORT = 3, TIFF_LONG = 4, TIFF_RATIONAL = 5 };

// Bytes per value of a directory field type, used to tell whether the values fit in the entry's
// four-byte field. Types without a case of their own count as two bytes, like TIFF_SHORT.
int typeSize(int type)
{
	switch (type) {
	case 1:
	case TIFF_ASCII:
		return 1;
	case TIFF_LONG:
		return 4;
	case TIFF_RATIONAL:
		return 8;
	default:
		return 2;
	}
}

// ---- predictors -----------------------------------------------------------------

// In place on one row of n bytes (the first width * channels of a row for
// differencing).
void differenceRow(uint8_t *row, uint32_t n, uint32_t channels)
{
	// Runs from the end so that row[i - channels] still holds its original value when it is
	// subtracted. With one channel 10, 13, 15 becomes 10, 3, 2. The first pixel stays as it is,
	// and differences wrap modulo 256.
	for (uint32_t i = n; i-- > channels;)
		row[i] = (uint8_t)(row[i] - row[i - channels]);
}

void undifferenceRow(uint8_t *row, uint32_t n, uint32_t channels)
{
	// Runs forward, the opposite of differenceRow, because each byte needs its already restored
	// neighbour: 10, 3, 2 gives 10, 13, 15 again.
	for (uint32_t i = channels; i < n; i++)
		row[i] = (uint8_t)(row[i] + row[i - channels]);
}

// Samples of b bytes into b byte planes, plane 0 the most significant bytes.
void toPlanes(uint8_t *row, uint32_t samples, uint32_t b, uint8_t *scratch)
{
	// Two 2-byte samples stored as 11 22 33 44 become 22 44 11 33: the high bytes first, then the
	// low bytes. Grouping bytes of like significance gives the differencing that follows smaller,
	// more repetitive values. scratch must hold samples * b bytes.
	for (uint32_t s = 0; s < samples; s++)
		for (uint32_t k = 0; k < b; k++)
			scratch[k * samples + s] = row[s * b + (b - 1 - k)];
	memcpy(row, scratch, (size_t)samples * b);
}

void fromPlanes(uint8_t *row, uint32_t samples, uint32_t b, uint8_t *scratch)
{
	for (uint32_t s = 0; s < samples; s++)
		for (uint32_t k = 0; k < b; k++)
			scratch[s * b + (b - 1 - k)] = row[k * samples + s];
	memcpy(row, scratch, (size_t)samples * b);
}

void report(FileWrapper *f, const char *text)
{
	const char *name = f ? fileWrapperGetName(f) : NULL;
	ErrorFilenamef(__FILE__, __LINE__, name ? name : "", "%s", text);
}

// One directory entry in the order of its 12 bytes in the file. value holds the data itself when
// it fits in four bytes, otherwise the data's file offset.
struct DirEntry {
	uint16_t tag, type;
	uint32_t count, value;
};

} // namespace

// ---- LZW -----------------------------------------------------------------------------

uint8_t *tiffLZWCompress(const uint8_t *data, uint32_t size, uint32_t *compressedSizeOut)
{
	// The buffer starts zeroed, as bitsPut requires, and grows if the codes need more room than
	// the input. It passes to the caller, who frees it with hkFree.
	BitWriter w = {(uint8_t *)hkCalloc(size + 5, 1), size + 5, 0, 0};
	bitsPut(&w, 256, 9);
	// Every dictionary string is a coded string and one byte more: keyed
	// by (code << 8 | byte).
	std::unordered_map<uint32_t, uint16_t> dict;
	dict.reserve(4096);
	// Codes 0 to 255 stand for single bytes and never enter dict; 256 and 257 are the clear and
	// end codes, so the first new string gets 258.
	uint32_t next = 258;
	int width = 9;
	if (size) {
		uint32_t cur = data[0];
		for (uint32_t i = 1; i < size; i++) {
			uint32_t key = (cur << 8) | data[i];
			auto found = dict.find(key);
			// A known string is only extended, not written. The input 7 7 7 7 gives the codes 256,
			// 7, 258, 7, 257, where 258 stands for 7 7.
			if (found != dict.end()) {
				cur = found->second;
				continue;
			}
			bitsPut(&w, cur, width);
			dict.emplace(key, (uint16_t)next);
			next++;
			// The clear code still goes out at the old width, because the decoder changes width
			// only after reading it. Restarting at 4094 keeps the codes within 12 bits.
			if (next == 4094) {
				bitsPut(&w, 256, width);
				dict.clear();
				next = 258;
				width = 9;
			} else if (next == (1u << width)) {
				// The width grows as soon as code 511, 1023 or 2047 has been assigned, before a
				// code of the new length is needed. The decoder's own test is matched to this
				// moment.
				width++;
			}
			// The byte that broke the match starts the next string; it has not been written yet.
			cur = data[i];
		}
		bitsPut(&w, cur, width);
	}
	// A partly filled last byte counts as a whole one in the size, its unused bits being zero.
	bitsPut(&w, 257, width);
	*compressedSizeOut = w.bytePos + (w.bitPos ? 1 : 0);
	return w.data;
}

// Rebuilds exactly expectedSize bytes in dest and returns false if the stream is malformed or ends
// early. Decoding stops once dest is full, so the end code need not be read.
int tiffLZWDecompress(const uint8_t *compressed, uint8_t *dest, uint32_t compressedSize, uint32_t expectedSize)
{
	// A dictionary string is kept as a slice of the output already written. Each new string is the
	// previous one plus the byte that follows it, and those bytes lie next to each other in dest,
	// so no string data has to be stored.
	struct Entry {
		uint32_t start, length;
	};
	// 4096 possible 12-bit codes less the 258 reserved ones.
	static const uint32_t kMaxEntries = 3838;
	Entry *table = (Entry *)ScratchAlloc_dbg(kMaxEntries * sizeof(Entry), 0, 1, __FILE__, __LINE__);
	BitReader r = {compressed, compressedSize, 0, 0};
	uint32_t entries = 0, out = 0;
	int width = 9;
	bool havePrev = false;
	uint32_t prevStart = 0, prevLength = 0;
	bool ok = true;
	// Writes [start, start + length) of the output again at its end.
	auto copy = [&](uint32_t start, uint32_t length) {
		for (uint32_t i = 0; i < length && out < expectedSize; i++)
			dest[out++] = dest[start + i];
	};
	while (out < expectedSize) {
		uint32_t code;
		if (!bitsGet(&r, width, &code))
			break;
		if (code == 257)
			break;
		if (code == 256) {
			width = 9;
			entries = 0;
			// The code after a clear must be a single byte, since the table is empty. It adds no
			// entry because no string precedes it.
			if (!bitsGet(&r, width, &code) || code == 257)
				break;
			if (!HK_CHECK(code < 256, "code < table_size", NULL)) {
				ok = false;
				break;
			}
			prevStart = out;
			prevLength = 1;
			dest[out++] = (uint8_t)code;
			havePrev = true;
			continue;
		}
		uint32_t start = out, length;
		// The comparison uses the table before this round's entry is added. Codes 256 and 257 were
		// dealt with above, so a code that is not below 256 is at least 258 here and indexes the
		// table from 0.
		if (code < 256 || code < 258 + entries) {
			if (havePrev) {
				if (!HK_CHECK(entries < kMaxEntries, "table_size <= 3838", NULL)) {
					ok = false;
					break;
				}
				// The extra byte of this entry is the first byte of the current string, which is
				// written just below.
				table[entries++] = {prevStart, prevLength + 1};
			}
			if (code < 256) {
				dest[out++] = (uint8_t)code;
				length = 1;
			} else {
				Entry e = table[code - 258];
				copy(e.start, e.length);
				length = e.length;
			}
		} else if (havePrev && code == 258 + entries) {
			if (!HK_CHECK(entries < kMaxEntries, "table_size <= 3838", NULL)) {
				ok = false;
				break;
			}
			table[entries++] = {prevStart, prevLength + 1};
			uint8_t first = dest[prevStart];
			copy(prevStart, prevLength);
			if (out < expectedSize)
				dest[out++] = first;
			length = prevLength + 1;
		} else {
			HK_CHECK(0, "(string_code - 258) == table_size", NULL);
			ok = false;
			break;
		}
		// The decoder adds each string one code later than the compressor, so it widens one entry
		// sooner: with 253 entries 258 + 253 is 511, just when the compressor's next code reaches
		// 512. A stream that gets to 3837 entries without a clear code would need 13 bits and is
		// refused.
		if (258 + entries >= (1u << width) - 1) {
			width++;
			if (!HK_CHECK(width <= 12, "bit_read_size <= 12", NULL)) {
				ok = false;
				break;
			}
		}
		prevStart = start;
		prevLength = length;
		havePrev = true;
	}
	ScratchFree(table);
	return ok && out == expectedSize;
}

// ---- writing --------------------------------------------------------------------------

int tiffWrite(FileWrapper *file, const void *pixelsIn, int width, int height, int bytesPerChannel, int channels,
	int isFloat, int compress, int predictor)
{
	// Nothing has been written yet when bad arguments are refused.
	if (!file || !pixelsIn || width <= 0 || height <= 0 || bytesPerChannel <= 0 || channels <= 0)
		return 0;
	const uint8_t *pixels = (const uint8_t *)pixelsIn;
	imageFileDir dir = {};
	dir.width = (uint32_t)width;
	dir.height = (uint32_t)height;
	dir.bytesPerChannel = (uint32_t)bytesPerChannel;
	dir.numChannels = (uint32_t)channels;
	dir.isFloat = isFloat ? 1 : 0;
	dir.compressed = compress ? 1 : 0;
	dir.predictor = compress ? (uint32_t)predictor : 0;
	dir.rowsPerStrip = dir.height < 32 ? dir.height : 32;
	// Rounds up: 100 rows at 32 a strip make 4 strips, the last with 4 rows.
	dir.numStrips = (dir.height + dir.rowsPerStrip - 1) / dir.rowsPerStrip;
	if (dir.isFloat)
		HK_CHECK(dir.bytesPerChannel > 1, "imageFileDir.bytesPerChannel > 1", NULL);
	Out o = {file, true};
	const int64_t headerAt = x_ftell(file);
	put(&o, "II", 2);
	put16(&o, 42);
	// Holds the place of the directory offset, which is filled in at the end.
	put32(&o, 0);
	dir.stripOffsets = (uint32_t *)hkCalloc(dir.numStrips, sizeof(uint32_t));
	dir.stripByteCounts = (uint32_t *)hkCalloc(dir.numStrips, sizeof(uint32_t));
	const uint32_t rowBytes = dir.width * dir.numChannels * dir.bytesPerChannel;
	uint8_t *strip = (uint8_t *)hkMalloc((size_t)rowBytes * dir.rowsPerStrip + 1);
	uint8_t *planes = (uint8_t *)hkMalloc((size_t)rowBytes + 1);
	for (uint32_t s = 0; s < dir.numStrips && o.ok; s++) {
		HK_CHECK(dir.bytesPerChannel && dir.numChannels, "imageFileDir->bytesPerChannel && imageFileDir->numChannels",
			NULL);
		dir.stripOffsets[s] = (uint32_t)x_ftell(file);
		uint32_t first = s * dir.rowsPerStrip;
		uint32_t rows = dir.height - first < dir.rowsPerStrip ? dir.height - first : dir.rowsPerStrip;
		// The predictors change rows in place, so they work on a copy and leave the caller's
		// pixels alone.
		memcpy(strip, pixels + (size_t)first * rowBytes, (size_t)rows * rowBytes);
		uint32_t bytes = rows * rowBytes;
		if (dir.compressed) {
			// Each row is predicted by itself, so its first pixel never depends on the row above
			// and the reader can undo rows one by one.
			for (uint32_t r = 0; r < rows; r++) {
				uint8_t *row = strip + (size_t)r * rowBytes;
				if (dir.predictor == 1) {
					differenceRow(row, dir.width * dir.numChannels, dir.numChannels);
				} else if (dir.predictor == 2) {
					// The planes are formed first and differenced afterwards over the whole row;
					// tiffRead has to undo the two steps in the opposite order.
					toPlanes(row, dir.width * dir.numChannels, dir.bytesPerChannel, planes);
					differenceRow(row, rowBytes, dir.numChannels);
				}
			}
			uint32_t packedSize = 0;
			uint8_t *packed = tiffLZWCompress(strip, bytes, &packedSize);
			put(&o, packed, packedSize);
			hkFree(packed);
			dir.stripByteCounts[s] = packedSize;
		} else {
			put(&o, strip, bytes);
			dir.stripByteCounts[s] = bytes;
		}
	}
	hkFree(strip);
	hkFree(planes);

	// The directory, then the values that do not fit in their entries.
	HK_CHECK(dir.bytesPerChannel, "imageFileDir->bytesPerChannel", NULL);
	HK_CHECK(dir.numChannels, "imageFileDir->numChannels", NULL);
	if (dir.bytesPerChannel == 1)
		HK_CHECK(!dir.isFloat, "!imageFileDir->isFloat", NULL);
	const uint32_t dirAt = (uint32_t)x_ftell(file);
	// The sample format entry is the last in the table, so a count of 14 leaves it out for integer
	// images.
	const uint32_t count = dir.isFloat ? 15 : 14;
	// The first byte behind the directory: a 2-byte count, 12 bytes an entry and a 4-byte link to
	// the next directory, which makes dirAt + 174 for 14 entries. The offsets worked out from here
	// must follow the order in which the values are written below.
	uint32_t extra = dirAt + 2 + 12 * count + 4;
	// The four-byte field has room for two SHORT or one LONG, so three channels or two strips move
	// their values outside.
	const bool bitsOutside = dir.numChannels >= 3, stripsOutside = dir.numStrips >= 2;
	const uint32_t bitsAt = extra;
	extra += bitsOutside ? 2 * dir.numChannels : 0;
	const uint32_t offsetsAt = extra;
	extra += stripsOutside ? 4 * dir.numStrips : 0;
	const uint32_t countsAt = extra;
	extra += stripsOutside ? 4 * dir.numStrips : 0;
	const uint32_t xresAt = extra, yresAt = extra + 8, softwareAt = extra + 16;
	const uint32_t bits = dir.bytesPerChannel * 8;
	uint32_t bitsField = bits;
	// Both channels' bit counts share the field: 8 bits each gives 0x00080008.
	if (dir.numChannels == 2)
		bitsField = bits | (bits << 16);
	// TIFF wants the entries in ascending tag order, so a new one has to go in at its sorted
	// place.
	const DirEntry entries[15] = {
		{256, TIFF_LONG, 1, dir.width},
		{257, TIFF_LONG, 1, dir.height},
		{258, TIFF_SHORT, dir.numChannels, bitsOutside ? bitsAt : bitsField},
		{259, TIFF_SHORT, 1, dir.compressed ? 5u : 1u},
		{262, TIFF_SHORT, 1, dir.numChannels == 1 ? 1u : 2u},
		{273, TIFF_LONG, dir.numStrips, stripsOutside ? offsetsAt : dir.stripOffsets[0]},
		{277, TIFF_SHORT, 1, dir.numChannels},
		{278, TIFF_LONG, 1, dir.rowsPerStrip},
		{279, TIFF_LONG, dir.numStrips, stripsOutside ? countsAt : dir.stripByteCounts[0]},
		{282, TIFF_RATIONAL, 1, xresAt},
		{283, TIFF_RATIONAL, 1, yresAt},
		{296, TIFF_SHORT, 1, 2},
		{305, TIFF_ASCII, 14, softwareAt},
		{317, TIFF_SHORT, 1, dir.predictor + 1},
		{339, TIFF_SHORT, 1, 0}, // floating point, written as 0
	};
	put16(&o, count);
	for (uint32_t i = 0; i < count; i++) {
		put16(&o, entries[i].tag);
		put16(&o, entries[i].type);
		put32(&o, entries[i].count);
		put32(&o, entries[i].value); // a SHORT sits in the first two bytes
	}
	// No further directory follows.
	put32(&o, 0);
	if (bitsOutside)
		for (uint32_t c = 0; c < dir.numChannels; c++)
			put16(&o, bits);
	if (stripsOutside) {
		for (uint32_t s = 0; s < dir.numStrips; s++)
			put32(&o, dir.stripOffsets[s]);
		for (uint32_t s = 0; s < dir.numStrips; s++)
			put32(&o, dir.stripByteCounts[s]);
	}
	// Horizontal and vertical resolution, each the fraction 72 / 1, per inch as entry 296 says.
	for (int k = 0; k < 2; k++) {
		put32(&o, 72);
		put32(&o, 1);
	}
	put(&o, "VeldaneStudios", 14);
	// After a failed write put32 does nothing, so the offset stays 0. The seek to the end leaves
	// the file positioned behind the image for the caller.
	x_fseek(file, headerAt + 4, SEEK_SET);
	put32(&o, dirAt);
	x_fseek(file, 0, SEEK_END);
	hkFree(dir.stripOffsets);
	hkFree(dir.stripByteCounts);
	return o.ok;
}

int tiffWriteFile(const char *path, const void *pixels, int width, int height, int bytesPerChannel, int channels,
	int isFloat, int compress, int predictor)
{
	FileWrapper *f = path ? x_fopen(path, "wb") : NULL;
	if (!f)
		return 0;
	int ok = tiffWrite(f, pixels, width, height, bytesPerChannel, channels, isFloat, compress, predictor);
	x_fclose(f);
	return ok;
}

// ---- reading --------------------------------------------------------------------------

namespace {

// Leaves the file positioned behind the bytes read; a short read counts as failure, and n = 0 only
// seeks.
bool readAt(FileWrapper *f, int64_t at, void *dest, size_t n)
{
	if (x_fseek(f, at, SEEK_SET) != 0)
		return false;
	return !n || x_fread(dest, 1, n, f) == n;
}

// A strip array: one value in the field, or count values at the offset.
uint32_t *loadArray(FileWrapper *f, uint32_t count, uint32_t field)
{
	// The caller frees the result with hkFree. A count of 0 still gives an array, and tiffRead
	// then refuses the image because numStrips is 0.
	uint32_t *values = (uint32_t *)hkCalloc(count ? count : 1, sizeof(uint32_t));
	if (count == 1) {
		values[0] = field;
		return values;
	}
	// tiffRead walks the directory entries with consecutive reads, so the position has to be put
	// back before returning.
	int64_t back = x_ftell(f);
	uint8_t *raw = (uint8_t *)hkMalloc((size_t)count * 4);
	bool ok = readAt(f, field, raw, (size_t)count * 4);
	for (uint32_t i = 0; ok && i < count; i++)
		values[i] = rd32(raw + (size_t)i * 4);
	hkFree(raw);
	x_fseek(f, back, SEEK_SET);
	if (!ok) {
		hkFree(values);
		return NULL;
	}
	return values;
}

} // namespace

// Reads from the start of the file, whatever its position. The out parameters may be null and are
// set only on success.
void *tiffRead(FileWrapper *f, int *widthOut, int *heightOut, int *bytesPerChannelOut, int *channelsOut,
	int *isFloatOut, const char *allocFile, int allocLine)
{
	if (!f)
		return NULL;
	uint8_t header[8];
	if (!readAt(f, 0, header, 8) || memcmp(header, "II", 2)) {
		report(f, "ERROR - Tiff Read Header: Invalid byte order");
		return NULL;
	}
	if (rd16(header + 2) != 42) {
		report(f, "ERROR - Tiff Read Header: Invalid version number");
		return NULL;
	}
	imageFileDir dir = {};
	// Without a rows-per-strip entry the whole image counts as one strip; the value is cut to the
	// height further down.
	dir.rowsPerStrip = 2147483647u;
	uint8_t countBytes[2];
	if (!readAt(f, rd32(header + 4), countBytes, 2)) {
		report(f, "ERROR - Tiff IFD: Missing required IFD Data");
		return NULL;
	}
	const uint32_t entryCount = rd16(countBytes);
	const char *fault = NULL;
	for (uint32_t i = 0; i < entryCount && !fault; i++) {
		uint8_t e[12];
		if (x_fread(e, 1, 12, f) != 12) {
			fault = "ERROR - Tiff IFD: Missing required IFD Data";
			break;
		}
		const uint16_t tag = rd16(e), type = rd16(e + 2);
		const uint32_t count = rd32(e + 4);
		// Computed in 64 bits so that a large count cannot wrap round and pass for a value held in
		// the field.
		const uint64_t bytes = (uint64_t)typeSize(type) * count;
		// A single SHORT fills only the first two bytes of the field; the other two are ignored.
		const uint32_t value = bytes <= 2 ? rd16(e + 8) : rd32(e + 8);
		switch (tag) {
		case 256:
			dir.width = value;
			break;
		case 257:
			dir.height = value;
			break;
		case 258:
			// Three or more SHORT values lie at an offset. The third channel's bit count is taken
			// for all channels, and a failed read leaves the size at 0, which the check after the
			// loop refuses. The position is restored for the next entry.
			if (bytes > 4) {
				int64_t back = x_ftell(f);
				uint8_t three[6];
				if (readAt(f, value, three, 6))
					dir.bytesPerChannel = rd16(three + 4) / 8u;
				x_fseek(f, back, SEEK_SET);
			} else {
				dir.bytesPerChannel = rd16(e + 8) / 8u;
			}
			break;
		case 259:
			if (value != 1 && value != 5)
				fault = "ERROR - Tiff IFD: Bad compression format, only uncompressed and LZW compression are supported";
			dir.compressed = value == 5;
			break;
		case 262:
			if (value != 1 && value != 2)
				fault = "ERROR - Tiff IFD: Invalid Photometric Interpretation";
			break;
		case 273:
			// A second array would overwrite the pointer to the first, so a repeated entry is
			// refused.
			if (dir.stripOffsets)
				fault = "ERROR - Tiff IFD: Multiple offset entries";
			else if (type != TIFF_LONG)
				fault = "ERROR - Tiff IFD: Invalid strip offsets type";
			else {
				dir.numStrips = count;
				dir.stripOffsets = loadArray(f, count, value);
			}
			break;
		case 277:
			dir.numChannels = value;
			break;
		case 278:
			dir.rowsPerStrip = value;
			break;
		case 279:
			if (dir.stripByteCounts)
				fault = "ERROR - Tiff IFD: Multiple byte count entries";
			else if (type != TIFF_LONG)
				fault = "ERROR - Tiff IFD: Invalid strip byte counts type";
			else {
				dir.numStrips = count;
				dir.stripByteCounts = loadArray(f, count, value);
			}
			break;
		case 317:
			if (value < 1 || value > 3)
				fault = "ERROR - Tiff IFD: Bad predictor type, horizontal differencing is the only supported type";
			// The file counts predictors from 1, imageFileDir from 0.
			dir.predictor = value - 1;
			break;
		case 339:
			if (value != 0 && value != 1 && value != 3)
				fault = "ERROR - Tiff IFD: Bad sample format, float and uint are the only supported formats";
			dir.isFloat = value != 1;
			break;
		default:
			break;
		}
	}
	// Compression, predictor and sample format may be absent; their zeros mean uncompressed, no
	// predictor and integer.
	if (!fault && (!dir.width || !dir.height || !dir.numChannels || !dir.bytesPerChannel || !dir.rowsPerStrip ||
					  !dir.numStrips || !dir.stripOffsets || !dir.stripByteCounts))
		fault = "ERROR - Tiff IFD: Missing required IFD Data";
	if (fault) {
		report(f, fault);
		hkFree(dir.stripOffsets);
		hkFree(dir.stripByteCounts);
		return NULL;
	}
	// Single-byte floating point has no meaning here, so the user is warned and the image is read
	// as integer instead of being refused.
	if (dir.isFloat && dir.bytesPerChannel < 2) {
		char text[512];
		quick_sprintf(text, sizeof(text),
			"TIFF file specifies floating point format and %d bytes per channel.  This is in conflict.  The conflict "
			"will be resolved by using an integer format.  (This probably indicates a bad setting when exporting "
			"the TIFF.)",
			(int)dir.bytesPerChannel);
		errorDialogWithFile(NULL, text, "WARNING", NULL, 0);
		dir.isFloat = 0;
	}
	const uint32_t rowBytes = dir.width * dir.numChannels * dir.bytesPerChannel;
	const uint32_t stripRows = dir.rowsPerStrip < dir.height ? dir.rowsPerStrip : dir.height;
	uint8_t *pixels = (uint8_t *)memTrackCalloc((size_t)rowBytes * dir.height, 1, MEMTRACK_BLOCK_ORDINARY,
		allocFile ? allocFile : __FILE__, allocFile ? allocLine : __LINE__);
	uint8_t *strip = (uint8_t *)ScratchAlloc_dbg((uint32_t)((size_t)rowBytes * stripRows + 1), 0, 1, __FILE__, __LINE__);
	uint8_t *planes = (uint8_t *)hkMalloc((size_t)rowBytes + 1);
	bool ok = pixels && strip;
	// Both row counters start equal, so the first row loads strip 0.
	uint32_t stripIndex = 0, rowInStrip = 0, rowsInStrip = 0;
	for (uint32_t y = 0; ok && y < dir.height; y++) {
		if (rowInStrip == rowsInStrip) {
			// Fewer strips than the rows need makes the whole read fail.
			if (stripIndex >= dir.numStrips) {
				ok = false;
				break;
			}
			// The last strip may be shorter: with 100 rows and 32 a strip, the one starting at row
			// 96 holds 4.
			rowsInStrip = dir.height - y < stripRows ? dir.height - y : stripRows;
			const uint32_t expected = rowBytes * rowsInStrip, stored = dir.stripByteCounts[stripIndex];
			if (dir.compressed) {
				uint8_t *packed = (uint8_t *)hkMalloc((size_t)stored + 1);
				ok = readAt(f, dir.stripOffsets[stripIndex], packed, stored) &&
					tiffLZWDecompress(packed, strip, stored, expected);
				hkFree(packed);
			} else {
				// An uncompressed strip must have exactly the expected size, just as a packed one
				// must unpack to it.
				ok = stored == expected && readAt(f, dir.stripOffsets[stripIndex], strip, expected);
			}
			stripIndex++;
			rowInStrip = 0;
			if (!ok)
				break;
		}
		uint8_t *row = pixels + (size_t)y * rowBytes;
		memcpy(row, strip + (size_t)rowInStrip * rowBytes, rowBytes);
		rowInStrip++;
		if (dir.predictor == 2) {
			// The reverse of the writer's order: the differences are summed while the bytes still
			// lie in planes, then the samples are put together again.
			undifferenceRow(row, rowBytes, dir.numChannels);
			fromPlanes(row, dir.width * dir.numChannels, dir.bytesPerChannel, planes);
		} else if (dir.predictor == 1) {
			undifferenceRow(row, dir.width * dir.numChannels, dir.numChannels);
		}
	}
	if (strip)
		ScratchFree(strip);
	hkFree(planes);
	hkFree(dir.stripOffsets);
	hkFree(dir.stripByteCounts);
	// Directory faults were reported above; a strip that fails to load only frees the buffer and
	// returns null.
	if (!ok) {
		if (pixels)
			hkFree(pixels);
		return NULL;
	}
	if (widthOut)
		*widthOut = (int)dir.width;
	if (heightOut)
		*heightOut = (int)dir.height;
	if (bytesPerChannelOut)
		*bytesPerChannelOut = (int)dir.bytesPerChannel;
	if (channelsOut)
		*channelsOut = (int)dir.numChannels;
	if (isFloatOut)
		*isFloatOut = dir.isFloat;
	return pixels;
}

// Opens and closes the file around tiffRead; the returned pixels do not depend on the file staying
// open.
void *tiffReadFile(const char *path, int *widthOut, int *heightOut, int *bytesPerChannelOut, int *channelsOut,
	int *isFloatOut, const char *allocFile, int allocLine)
{
	FileWrapper *f = path ? x_fopen(path, "rb") : NULL;
	if (!f)
		return NULL;
	void *pixels = tiffRead(f, widthOut, heightOut, bytesPerChannelOut, channelsOut, isFloatOut, allocFile, allocLine);
	x_fclose(f);
	return pixels;
}
