// Binary diffs by block fingerprints.
#include "bindiff.h"

#include <string.h>

#include "memtrack.h"
#include "stashtable.h"
#include "timing_profiler.h"
#include "autorun.h"

AUTO_MEMBUDGET("FileSystem");

// ---- checksums ------------------------------------------------------------

static inline uint32_t blockSum(const uint8_t *p, int n)
{
	uint32_t a = 0, b = 0;
	for (int i = 0; i < n; i++) {
		a += p[i];
		b += (uint32_t)(n - i) * p[i];
	}
	return ((b & 0xFFFF) << 16) | (a & 0xFFFF);
}

static inline uint32_t rollSum(uint32_t sum, int n, uint8_t xOld, uint8_t xNew)
{
	uint32_t a = (sum - xOld + xNew) & 0xFFFF;
	uint32_t b = ((sum >> 16) + a - (uint32_t)n * xOld) & 0xFFFF;
	return (b << 16) | a;
}

uint32_t bindiffBlockChecksum(const void *data, int n)
{
	return data && n > 0 ? blockSum((const uint8_t *)data, n) : 0;
}

uint32_t bindiffRollChecksum(uint32_t checksum, int n, uint8_t xOld, uint8_t xNew)
{
	return rollSum(checksum, n, xOld, xNew);
}

uint32_t bindiffCatchUpChecksum(uint32_t checksum, const uint8_t *data, int n, int from, int to)
{
	if (to - from < n / 4 && to >= from) {
		for (int p = from; p < to; p++)
			checksum = rollSum(checksum, n, data[p], data[p + n]);
		return checksum;
	}
	return blockSum(data + to, n);
}

uint32_t *bindiffMakeFingerprints(const void *data, int length, int blockSize, int *count)
{
	if (count)
		*count = 0;
	if (!data || length <= 0 || blockSize <= 0 || length / blockSize == 0)
		return NULL;
	PERFINFO_AUTO_START("bindiffMakeFingerprints");
	int blocks = length / blockSize;
	uint32_t *fp = (uint32_t *)hkMalloc((size_t)blocks * sizeof(uint32_t));
	const uint8_t *p = (const uint8_t *)data;
	for (int i = 0; i < blocks; i++)
		fp[i] = blockSum(p + (size_t)i * blockSize, blockSize);
	if (count)
		*count = blocks;
	PERFINFO_AUTO_STOP();
	return fp;
}

// ---- the index of unique fingerprints ---------------------------------------

typedef struct DiffIndex {
	int n;
	StashTable index;        // fingerprint -> block number
	uint8_t presence[1024];  // set when an indexed fingerprint has these low ten bits
} DiffIndex;

// Indexes the whole blocks of fingerprints within coveredLength; a
// fingerprint seen twice is dropped.
static void indexBuild(DiffIndex *ix, const uint32_t *fingerprints, int blocks, int coveredLength, int n)
{
	ix->n = n;
	memset(ix->presence, 0, sizeof(ix->presence));
	int covered = coveredLength / n;
	if (blocks > covered)
		blocks = covered;
	ix->index = stashTableCreateInt((uint32_t)((long long)coveredLength * 4 / n) + 1);
	uint32_t *dups = NULL;
	int dupCount = 0, dupCap = 0;
	for (int i = 0; i < blocks; i++) {
		uint32_t f = fingerprints[i];
		if (!f)
			continue;
		if (!stashIntAddInt(ix->index, (int)f, i, false)) {
			if (dupCount == dupCap) {
				dupCap = dupCap ? dupCap * 2 : 64;
				dups = (uint32_t *)hkRealloc(dups, (size_t)dupCap * sizeof(uint32_t));
			}
			dups[dupCount++] = f;
		}
	}
	for (int i = 0; i < dupCount; i++)
		stashIntRemoveInt(ix->index, (int)dups[i], NULL);
	hkFree(dups);
	// The presence bits of what is left.
	for (int i = 0; i < blocks; i++) {
		int k;
		if (fingerprints[i] && stashIntFindInt(ix->index, (int)fingerprints[i], &k))
			ix->presence[fingerprints[i] & 1023] = 1;
	}
}

static inline bool indexFind(const DiffIndex *ix, uint32_t f, int *block)
{
	return f && ix->presence[f & 1023] && stashIntFindInt(ix->index, (int)f, block);
}

static void indexDestroy(DiffIndex *ix)
{
	stashTableDestroy(ix->index);
	ix->index = NULL;
}

// ---- patch creation ---------------------------------------------------------

// An operation while the patch is built: a literal keeps its place in the new
// data until the patch is packed.
typedef struct DiffOp {
	uint32_t offset; // BINDIFF_LITERAL or the old offset
	uint32_t length;
	uint32_t newAt;  // literals: where the bytes are in the new data
} DiffOp;

typedef struct DiffState {
	int n;
	DiffIndex ix;
	const uint8_t *oldData;
	int oldLength;
	const uint32_t *fingerprints;
	int oldBlocks;
	const uint8_t *newData;
	int newLength;
	DiffOp *ops;
	int opCount, opCap;
	uint64_t literalBytes;
} DiffState;

static void pushOp(DiffState *d, uint32_t offset, uint32_t length, uint32_t newAt)
{
	if (!length)
		return;
	if (d->opCount == d->opCap) {
		d->opCap = d->opCap ? d->opCap * 2 : 32;
		d->ops = (DiffOp *)hkRealloc(d->ops, (size_t)d->opCap * sizeof(DiffOp));
	}
	d->ops[d->opCount++] = DiffOp{ offset, length, newAt };
	if (offset == BINDIFF_LITERAL)
		d->literalBytes += length;
}

// Packs the operations and literal bytes; returns the patch size, or -1 when
// it would not fit an int.
static int packPatch(const DiffState *d, uint8_t **patchOut)
{
	uint64_t size64 = 4 + (uint64_t)d->opCount * 8 + d->literalBytes;
	if (size64 > 0x7FFFFFFF)
		return -1;
	size_t size = (size_t)size64;
	uint8_t *patch = (uint8_t *)hkMalloc(size);
	uint32_t count = (uint32_t)d->opCount;
	memcpy(patch, &count, 4);
	uint8_t *opAt = patch + 4;
	uint8_t *litAt = patch + 4 + (size_t)d->opCount * 8;
	for (int i = 0; i < d->opCount; i++) {
		const DiffOp *op = &d->ops[i];
		memcpy(opAt, &op->offset, 4);
		memcpy(opAt + 4, &op->length, 4);
		opAt += 8;
		if (op->offset == BINDIFF_LITERAL) {
			memcpy(litAt, d->newData + op->newAt, op->length);
			litAt += op->length;
		}
	}
	*patchOut = patch;
	return (int)size;
}

// Walks the new data and records the operations.
static void findMatches(DiffState *d)
{
	const int n = d->n;
	const uint8_t *nw = d->newData;
	const int newLength = d->newLength;
	int prevEnd = 0; // end of the previous operation in the new data
	int pos = 0;
	uint32_t sum = newLength >= n ? blockSum(nw, n) : 0;
	while (pos + n <= newLength) {
		int k;
		if (indexFind(&d->ix, sum, &k)) {
			int matchNew = 0, matchOld = 0, matchLen = 0;
			if (d->oldData) {
				// The bytes themselves, backwards to the previous operation and
				// forwards as far as both buffers go.
				const uint8_t *od = d->oldData;
				int oldAt = k * n;
				int back = 0;
				while (back < pos - prevEnd && back < oldAt && od[oldAt - back - 1] == nw[pos - back - 1])
					back++;
				int fwdMax = d->oldLength - oldAt < newLength - pos ? d->oldLength - oldAt : newLength - pos;
				int fwd = 0;
				while (fwd < fwdMax && od[oldAt + fwd] == nw[pos + fwd])
					fwd++;
				if (back + fwd >= n) {
					matchNew = pos - back;
					matchOld = oldAt - back;
					matchLen = back + fwd;
				}
			} else {
				// The fingerprints of the following blocks; three in a row.
				int run = 1;
				while (k + run < d->oldBlocks && pos + (run + 1) * n <= newLength &&
					blockSum(nw + pos + run * n, n) == d->fingerprints[k + run])
					run++;
				if (run >= 3) {
					matchNew = pos;
					matchOld = k * n;
					matchLen = run * n;
				}
			}
			if (matchLen) {
				pushOp(d, BINDIFF_LITERAL, (uint32_t)(matchNew - prevEnd), (uint32_t)prevEnd);
				pushOp(d, (uint32_t)matchOld, (uint32_t)matchLen, 0);
				prevEnd = matchNew + matchLen;
				pos = prevEnd;
				if (pos + n <= newLength)
					sum = blockSum(nw + pos, n);
				continue;
			}
		}
		if (pos + n < newLength)
			sum = rollSum(sum, n, nw[pos], nw[pos + n]);
		pos++;
	}
	pushOp(d, BINDIFF_LITERAL, (uint32_t)(newLength - prevEnd), (uint32_t)prevEnd);
}

static int createPatch(DiffState *d, uint8_t **patchOut)
{
	if (d->n > 0 && d->oldBlocks > 0 && d->newLength >= d->n) {
		indexBuild(&d->ix, d->fingerprints, d->oldBlocks, d->oldBlocks * d->n, d->n);
		findMatches(d);
		indexDestroy(&d->ix);
	} else {
		pushOp(d, BINDIFF_LITERAL, (uint32_t)d->newLength, 0);
	}
	int size = packPatch(d, patchOut);
	hkFree(d->ops);
	return size;
}

int bindiffCreatePatch(const void *oldData, int oldLength, const void *newData, int newLength, uint8_t **patchOut, int blockSize)
{
	if (patchOut)
		*patchOut = NULL;
	if (!patchOut || newLength < 0 || oldLength < 0 || (newLength > 0 && !newData) || (oldLength > 0 && !oldData) ||
		blockSize < 0)
		return -1;
	DiffState d = {};
	d.n = blockSize;
	d.oldData = (const uint8_t *)oldData;
	d.oldLength = oldLength;
	d.newData = (const uint8_t *)newData;
	d.newLength = newLength;
	uint32_t *fp = blockSize > 0 ? bindiffMakeFingerprints(oldData, oldLength, blockSize, &d.oldBlocks) : NULL;
	d.fingerprints = fp;
	int size = createPatch(&d, patchOut);
	hkFree(fp);
	return size;
}

int bindiffCreatePatchFromFingerprints(const uint32_t *oldFingerprints, int oldBlockCount, const void *newData, int newLength, uint8_t **patchOut, int blockSize)
{
	if (patchOut)
		*patchOut = NULL;
	if (!patchOut || newLength < 0 || oldBlockCount < 0 || (newLength > 0 && !newData) ||
		(oldBlockCount > 0 && !oldFingerprints) || blockSize < 0)
		return -1;
	DiffState d = {};
	d.n = blockSize;
	d.fingerprints = oldFingerprints;
	d.oldBlocks = blockSize > 0 ? oldBlockCount : 0;
	d.newData = (const uint8_t *)newData;
	d.newLength = newLength;
	return createPatch(&d, patchOut);
}

// ---- applying ---------------------------------------------------------------

int bindiffApplyPatch(const void *oldData, int oldLength, const void *patch, int patchSize, uint8_t **outData)
{
	if (outData)
		*outData = NULL;
	if (!outData || !patch || patchSize < 4 || oldLength < 0 || (oldLength > 0 && !oldData))
		return -1;
	const uint8_t *p = (const uint8_t *)patch;
	uint32_t count;
	memcpy(&count, p, 4);
	if (count > (uint32_t)(patchSize - 4) / 8)
		return -1;
	const uint8_t *ops = p + 4;
	const uint64_t literalArea = (uint64_t)patchSize - 4 - (uint64_t)count * 8;
	// First pass: every operation inside its source, the sum under the cap.
	uint64_t total = 0, literals = 0;
	for (uint32_t i = 0; i < count; i++) {
		uint32_t offset, length;
		memcpy(&offset, ops + 8 * i, 4);
		memcpy(&length, ops + 8 * i + 4, 4);
		if (offset == BINDIFF_LITERAL) {
			literals += length;
			if (literals > literalArea)
				return -1;
		} else {
			if (length && !oldData)
				return -1;
			if ((uint64_t)offset + length > (uint64_t)oldLength)
				return -1;
		}
		total += length;
		if (total > BINDIFF_MAX_OUTPUT)
			return -1;
	}
	if (literals != literalArea)
		return -1;
	uint8_t *out = (uint8_t *)hkMalloc(total ? (size_t)total : 1);
	const uint8_t *lit = ops + (size_t)count * 8;
	const uint8_t *old = (const uint8_t *)oldData;
	size_t at = 0;
	for (uint32_t i = 0; i < count; i++) {
		uint32_t offset, length;
		memcpy(&offset, ops + 8 * i, 4);
		memcpy(&length, ops + 8 * i + 4, 4);
		if (!length)
			continue;
		if (offset == BINDIFF_LITERAL) {
			memcpy(out + at, lit, length);
			lit += length;
		} else {
			memcpy(out + at, old + offset, length);
		}
		at += length;
	}
	*outData = out;
	return (int)total;
}

// ---- patch requests ---------------------------------------------------------

static inline bool localUsedByteFull(const uint8_t *usedBits, int p)
{
	return usedBits[p >> 3] == 0xFF;
}

int bindiffCreatePatchReqFromFingerprints(const uint32_t *newFingerprints, const void *unused, const void *localData,
	int localLength, uint8_t *output, int newLength, BindiffRequest **requestOut, int blockSize, int *blockSources,
	uint8_t *usedBits, int longestRun, int mode)
{
	(void)unused;
	if (requestOut)
		*requestOut = NULL;
	const int n = blockSize;
	if (!requestOut || n <= 0 || newLength < 0 || localLength < 0 || !blockSources || (localLength > 0 && (!localData || !usedBits)) ||
		(newLength >= n && !newFingerprints) || (newLength > 0 && !output))
		return -1;
	PERFINFO_AUTO_START("bindiffCreatePatchReqFromFingerprints");
	if (mode < 2 || mode > 10)
		mode = 2;
	const int newBlocks = newLength / n;                 // whole blocks, fingerprinted
	const int allBlocks = newBlocks + (newLength % n != 0); // with a partial last one
	const uint8_t *local = (const uint8_t *)localData;

	if (newBlocks > 7 && localLength >= n) {
		DiffIndex ix;
		indexBuild(&ix, newFingerprints, newBlocks, newLength, n);
		int patience = n / 2 > 0 ? n / 2 : 1;
		int lastReset = 0;
		long long matched = 0;
		int fibA = 1, fibB = 0;
		int baseJump = 16 * n > localLength / 256 ? 16 * n : localLength / 256;
		int p = 0, sumAt = 0;
		uint32_t sum = blockSum(local, n);
		while (p + n <= localLength) {
			// Unrelated data: jump ahead by growing steps.
			int since = p - lastReset;
			if (since > patience && matched * 4 < since) {
				int step = fibA;
				fibA += fibB;
				fibB = step;
				long long next = (long long)p + step + baseJump;
				if (next + n > localLength)
					break;
				p = (int)next;
				patience = patience / 2 > 1 ? patience / 2 : 1;
				lastReset = p;
				matched = 0;
				continue;
			}
			if (localUsedByteFull(usedBits, p)) {
				p += 8;
				continue;
			}
			sum = bindiffCatchUpChecksum(sum, local, n, sumAt, p);
			sumAt = p;
			int k;
			if (indexFind(&ix, sum, &k) && blockSources[k] == 0) {
				int run = 1;
				while (k + run < newBlocks && p + (run + 1) * n <= localLength && blockSources[k + run] == 0 &&
					blockSum(local + p + run * n, n) == newFingerprints[k + run])
					run++;
				bool accept = run >= mode;
				if (!accept) {
					bool before = k >= 1 && p >= n && blockSources[k - 1] == p - n + 1;
					bool after = k + 1 < newBlocks && blockSources[k + 1] == p + n + 1;
					accept = mode == 2 ? (before || after) : (before && after);
				}
				if (accept) {
					memcpy(output + (size_t)k * n, local + p, (size_t)run * n);
					for (int b = p; b < p + run * n; b++)
						usedBits[b >> 3] |= (uint8_t)(1 << (b & 7));
					for (int i = 0; i < run; i++)
						blockSources[k + i] = p + i * n + 1;
					matched += (long long)run * n;
				}
				// Accepted or not, the scan goes on after the run.
				p += run * n;
				continue;
			}
			p++;
		}
		indexDestroy(&ix);
	}

	// The missing blocks, in runs of at most longestRun.
	int count = 0, cap = 0;
	BindiffRequest *req = NULL;
	for (int b = 0; b < allBlocks;) {
		if (blockSources[b]) {
			b++;
			continue;
		}
		int e = b;
		while (e < allBlocks && !blockSources[e] && (longestRun <= 0 || e - b < longestRun))
			e++;
		if (count == cap) {
			cap = cap ? cap * 2 : 16;
			req = (BindiffRequest *)hkRealloc(req, (size_t)cap * sizeof(BindiffRequest));
		}
		req[count++] = BindiffRequest{ b, e - b };
		b = e;
	}
	*requestOut = req;
	PERFINFO_AUTO_STOP();
	return count;
}
