// Packed struct streams: many structs of field tables in one bit stream,
// each field written by its type's bitpack routine and read back by its
// unbitpack routine. Strings live once per stream in a global table; a
// struct refers to them through its own small table of global indices.
//
// A struct is packed at a byte boundary; the caller keeps the position it
// gets back (the stream stores none) and passes it to StructUnpack. Method 0
// and 2 bit-pack the fields (string table offset of 16 or 28 bits), method 1
// stores the struct text deflated. A finished stream becomes a
// SerializablePackedStructStream (a struct of its own, so it can be saved in
// any struct form) and is read back from one.
#pragma once

#include <stdint.h>

#include "autorun.h"
#include "bitstream.h"
#include "parsetable.h"
#include "stashtable.h"
#include "textparserutils.h"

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
	int readFailed;                 // while unpacking: the bits were found damaged
	struct StructPackCache *cache;  // lookups of the strings seen (the stream's own)
	int lastReadIndex;              // position in structStringTable of the last string read
} PackedStructStream;

// A stream saved as a struct: the strings, method, flags and the bytes
// (stored unzipped).
typedef struct SerializablePackedStructStream {
	const char **globalStringTable; AST(NAME(globalStringTable) POOL_STRING)
	StructPackMethod method; AST(NAME(method))
	StructPackFlags flags; AST(NAME(flags))
	TextParserBinaryBlock *binary_block; AST(NAME(binary_block))
} SerializablePackedStructStream;
AUTO_STRUCT;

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

// Packs the struct at the next byte boundary and returns that bit position.
// Asserts "pack->bs" on a stream never initialised, "0" for an unknown
// method and the offset assertion when a method 0 struct's body takes
// 65536 bits or more (method 2: 2^28).
uint32_t StructPack_dbg(ParseTable *tpi, const void *structptr, PackedStructStream *pack, const char *file, int line);
#define StructPack(tpi, structptr, pack) StructPack_dbg((tpi), (structptr), (pack), __FILE__, __LINE__)
// A new struct of the table (StructAlloc) holding the struct packed at
// position; null when the bits there are damaged (reading past the end, an
// index outside its table). The stream's own state (string table, cursor) is kept, so
// unpacking may come between packs.
void *StructUnpack(ParseTable *tpi, PackedStructStream *pack, uint32_t position);
// The method 1 reader at the cursor (StructUnpack calls it).
void *StructUnpackZip(ParseTable *tpi, PackedStructStream *pack);

// A new serializable with the stream's method, flags, a copy of its string
// table and its bytes.
SerializablePackedStructStream *StructPackToSerializable_dbg(PackedStructStream *pack, const char *file, int line);
#define StructPackToSerializable(pack) StructPackToSerializable_dbg((pack), __FILE__, __LINE__)
// Prepares an empty stream for reading a loaded serializable (asserts
// "!pack->bs").
void StructPackFromSerializable_dbg(PackedStructStream *pack, const SerializablePackedStructStream *src,
	const char *file, int line);
#define StructPackFromSerializable(pack, src) StructPackFromSerializable_dbg((pack), (src), __FILE__, __LINE__)
// Prepares an empty stream for appending to a loaded serializable (reported
// as untested through the assert handler first).
void StructPackFromSerializableForWriting_dbg(PackedStructStream *pack, const SerializablePackedStructStream *src,
	const char *file, int line);
#define StructPackFromSerializableForWriting(pack, src) \
	StructPackFromSerializableForWriting_dbg((pack), (src), __FILE__, __LINE__)

// The body of one struct: per written column a 1 bit, the gap since the
// last written column and the value; a 0 bit ends it. Sub-struct routines
// call these for their elements.
void StructBitpack(ParseTable *tpi, const void *structptr, BitStream *bs);
void StructUnbitpack(ParseTable *tpi, void *structptr, BitStream *bs);

// Called by an unbitpack routine that finds the bits damaged (a type index
// naming no row, a count beyond the bits left): the struct being unpacked is
// dropped and StructUnpack answers null.
void StructPackReadFailed(BitStream *bs);

// Process-wide totals of what was packed, for diagnostics.
typedef struct StructPackTotals {
	int64_t fields, fieldBits;       // columns written and their bits
	int64_t elements, elementBits;   // array elements written and their bits
	int64_t stringRefs, stringBits;  // string references and their bits
	int64_t tableEntries, tableBits; // string table entries and their bits
} StructPackTotals;
const StructPackTotals *StructPackGetTotals(void);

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
// The same text as the string pool holds it (allocAddString), looked up
// once per global string.
const char *StructPackReadPooledString(PackedStructStream *pack);

// Signed delta code: 1 as one 1 bit; otherwise a 0 bit, a sign bit, a 2-bit
// class and the magnitude in 4, 9, 14 or 32 bits.
void StructPackWriteDelta(BitStream *bs, int value);
int StructPackReadDelta(BitStream *bs);

#ifdef __cplusplus
}
#endif
