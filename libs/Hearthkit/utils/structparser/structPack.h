// Packed struct streams: many structs of field tables in one bit stream,
// each field written by its type's bitpack routine and read back by its
// unbitpack routine. Strings live once per stream in a global table; a
// struct refers to them through its own small table of global indices.
//
// Minimal: the stream record with its set-up, finish and tear-down, the
// one-element dispatchers of the two slots, string references and the signed
// delta code. Packing and unpacking whole structs, the serializable form and
// the zip method come later in this file.
#pragma once

#include <stdint.h>

#include "autorun.h"
#include "bitstream.h"
#include "parsetable.h"
#include "stashtable.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum StructPackMethod {
	STRUCTPACK_BITPACK = 0,                   // bit-packed fields, 16-bit string table offset
	STRUCTPACK_ZIP = 1,                       // deflated text form
	STRUCTPACK_BITPACK_LARGE_STRINGTABLE = 2, // bit-packed fields, 28-bit string table offset
	STRUCTPACK_MAX_METHODS = 3,               // bound, not a method
} StructPackMethod;
AUTO_ENUM AEN_PREFIX(STRUCTPACK_);

typedef enum StructPackFlags {
	STRUCTPACK_DEFAULT = 0,
	STRUCTPACK_WRITE_CRCS = 1, // each struct is preceded by its content checksum
	STRUCTPACK_CHECK_CRCS = 2, // the checksum is verified on unpacking
} StructPackFlags;
AUTO_ENUM AEN_PREFIX(STRUCTPACK_);

// The caller owns the record; the stream owns what it points to.
typedef struct PackedStructStream {
	BitStream *bs; // null until initialised
	StructPackMethod method;
	StructPackFlags flags;          // the process-wide default at creation
	const char **globalStringTable; // every distinct string, in order of first use
	StashTable stGlobalStringTable; // string -> its index there; only while writing
	int *structStringTable;         // global indices of the current struct, in order of first use
	int effStringTableSize;         // while unpacking: entries referred to so far
	const char *file;               // charged for the stream's allocations
	int line;
} PackedStructStream;

// The process-wide default flags (both at start).
StructPackFlags StructPackGetDefaultFlags(void);
// Nonzero removes STRUCTPACK_CHECK_CRCS from the default, 0 puts it back (a
// command).
void disableStructPackCRCs(int disable);

// An empty stream for writing: a bit stream without buffer that grows by
// half (1024 bytes first) through the tracked allocator, charged to file and
// line. Asserts "!pack->bs" when already initialised.
void StructPackInit_dbg(PackedStructStream *pack, StructPackMethod method, const char *file, int line);
#define StructPackInit(pack, method) StructPackInit_dbg((pack), (method), __FILE__, __LINE__)
// Frees the tables (not the strings), the bits and the bit stream; bs is
// null after. Asserts "pack->bs".
void StructPackDestroy(PackedStructStream *pack);
// Ends writing: the string stash and the struct's table go, the bits are
// padded with zeros to a byte and the buffer shrinks to the bytes used plus
// one. Structs can still be unpacked, none packed. Asserts "pack->bs".
void StructPackFinish(PackedStructStream *pack);
// Estimate in bytes: the bits' bytes plus 4 per global string.
size_t StructPackGetSize(const PackedStructStream *pack);

// The stream a bitpack routine writes to (the bit stream's user data).
static inline PackedStructStream *StructPackFromBitStream(BitStream *bs)
{
	return (PackedStructStream *)bsGetUserData(bs);
}

// One element of a column through its type's slot: 1 when bitpack wrote a
// value, 0 when it equals its default. A type without the slot is an
// assertion naming the type; nothing is written or read then.
int nonarray_bitpack(ParseTable *tpi, int column, const void *structptr, int index, BitStream *bs);
void nonarray_unbitpack(ParseTable *tpi, int column, void *structptr, int index, BitStream *bs);

// A string reference of the current struct: the first use of a string in a
// struct adds it to the struct's table (a 1 bit, nothing for the struct's
// very first string); a later use writes a 0 bit and its position there in
// as many bits as the table's largest position needs. Strings are kept by
// address (pooled or owned elsewhere).
void StructPackWriteString(const char *str, PackedStructStream *pack);
const char *StructPackReadString(PackedStructStream *pack);

// Signed delta code: 1 as one 1 bit; otherwise a 0 bit, a sign bit, a 2-bit
// class and the magnitude in 4, 9, 14 or 32 bits.
void StructPackWriteDelta(BitStream *bs, int value);
int StructPackReadDelta(BitStream *bs);

#ifdef __cplusplus
}
#endif
