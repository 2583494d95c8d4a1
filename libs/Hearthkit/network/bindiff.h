// Binary diffs by block fingerprints: the fingerprints of a file's blocks, a
// patch (copy and literal operations) from an old file or its fingerprints
// to a new file, applying a patch, and on the side that holds an old copy the
// list of blocks of a new file it must request.
//
// Patch (integers little-endian): operation count N; N operations (offset,
// length); the literal bytes in operation order. Offset BINDIFF_LITERAL takes
// length bytes from the literal area, any other copies length bytes of the
// old data at that offset.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BINDIFF_LITERAL 0x80000000u
// The largest output bindiffApplyPatch makes.
#define BINDIFF_MAX_OUTPUT (1 << 30)

typedef struct BindiffOp {
	uint32_t offset;
	uint32_t length;
} BindiffOp;

// One entry of a patch request: blocks first .. first + count - 1.
typedef struct BindiffRequest {
	int first;
	int count;
} BindiffRequest;

// The fingerprint of one block of n bytes x0..x(n-1): a = sum xi and
// b = sum (n - i) xi, both modulo 65536; the fingerprint is b * 65536 + a.
uint32_t bindiffBlockChecksum(const void *data, int n);
// Rolls the window one byte on: drops xOld, adds xNew.
uint32_t bindiffRollChecksum(uint32_t checksum, int n, uint8_t xOld, uint8_t xNew);
// The checksum of the n bytes at data + to, given the checksum of those at
// data + from (from <= to): rolled byte by byte when to lies less than n / 4
// ahead, else recomputed.
uint32_t bindiffCatchUpChecksum(uint32_t checksum, const uint8_t *data, int n, int from, int to);

// A new array (hkFree it) of the fingerprints of each whole block (a shorter
// tail gets none) and its count; null with count 0 when there is no block.
uint32_t *bindiffMakeFingerprints(const void *data, int length, int blockSize, int *count);

// Builds a patch from old to new data into a new buffer (hkFree it) and
// returns its size; block size 0 gives one literal of all the new data.
// -1 (no buffer) for bad arguments or a patch that would pass 2 GB.
int bindiffCreatePatch(const void *oldData, int oldLength, const void *newData, int newLength, uint8_t **patchOut, int blockSize);
// The same from the old file's block fingerprints alone; a match needs a run
// of at least 3 blocks.
int bindiffCreatePatchFromFingerprints(const uint32_t *oldFingerprints, int oldBlockCount, const void *newData, int newLength, uint8_t **patchOut, int blockSize);

// Applies a patch of patchSize bytes to the old data (null when the patch
// has no copy). Every operation is checked against the patch and the old
// length, and the output is at most BINDIFF_MAX_OUTPUT bytes. Returns the new
// length with a new buffer (hkFree it), or -1 with *outData null for a patch
// that does not hold together or copies without old data.
int bindiffApplyPatch(const void *oldData, int oldLength, const void *patch, int patchSize, uint8_t **outData);

// The requester's side. It holds local data and the fingerprints of the new
// file's blocks; output (newLength bytes) receives the blocks found locally,
// blockSources (one integer per block of the new file, a partial last one
// counted) gets 0 for a missing block, else its local position + 1, and
// usedBits one bit per local byte (bit i % 8 of byte i / 8); the caller may
// pre-fill all three. A run of fewer than mode (2..10, else 2) blocks needs
// its neighbours' support. The missing blocks are returned as request
// entries of at most longestRun blocks (0: any) in a new array (hkFree it);
// returns their number, or -1 for bad arguments.
int bindiffCreatePatchReqFromFingerprints(const uint32_t *newFingerprints, const void *unused, const void *localData,
	int localLength, uint8_t *output, int newLength, BindiffRequest **requestOut, int blockSize, int *blockSources,
	uint8_t *usedBits, int longestRun, int mode);

#ifdef __cplusplus
}
#endif
