// Binary diffs: patches from old data or fingerprints, applying them, and
// patch requests from fingerprints.
#include "hk_test.h"

#include <string.h>

#include <random>
#include <vector>

#include "hk_guardpage.h"
#include "bindiff.h"
#include "memtrack.h"

namespace {

// Checks block checksums, patch building, patch applying and block requests, mostly by round trips
// on fixed-seed random data. Patch tests go through makePatch, which builds a patch and parses it
// into operations, and applyPatch, which rebuilds the new data from the old data and those raw
// bytes. Request tests compare new data's fingerprints with a local copy and look at which blocks
// were found and which remain to be fetched. The two fuzz loops place inputs against guard pages
// and compare results with referenceApply or with the buffers themselves. Buffers returned by the
// library are released with hkFree.
typedef std::vector<uint8_t> Bytes;

Bytes randomBytes(std::mt19937 &rng, size_t n)
{
	Bytes b(n);
	for (auto &x : b)
		x = (uint8_t)rng();
	return b;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
	Bytes out;
	for (const Bytes &p : parts)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}

// A parsed patch. The raw bytes start with a 4-byte operation count, then 8 bytes per operation,
// then the literal bytes in the order the operations use them.
struct Patch {
	std::vector<BindiffOp> ops;
	uint32_t literalBytes = 0;
	int size = 0;
	Bytes raw;
};

// Builds a patch and reads its operations back.
Patch makePatch(const Bytes *old, const Bytes &nw, int n, bool fromFingerprints = false)
{
	uint8_t *p = nullptr;
	Patch out;
	// Here old must not be null, whereas the direct path below accepts null as empty old data. The
	// patch is built from the fingerprints alone, without the old bytes.
	if (fromFingerprints) {
		int count = 0;
		uint32_t *fp = bindiffMakeFingerprints(old->data(), (int)old->size(), n, &count);
		out.size = bindiffCreatePatchFromFingerprints(fp, count, nw.data(), (int)nw.size(), &p, n);
		hkFree(fp);
	} else {
		out.size = bindiffCreatePatch(old ? old->data() : nullptr, old ? (int)old->size() : 0, nw.data(), (int)nw.size(), &p, n);
	}
	// Even a patch for empty new data carries its count, so 4 bytes is the smallest valid size.
	// Returning early keeps the parsing below from reading a missing header.
	EXPECT_GE(out.size, 4);
	if (out.size < 4 || !p)
		return out;
	out.raw.assign(p, p + out.size);
	uint32_t count;
	memcpy(&count, p, 4);
	out.ops.resize(count);
	memcpy(out.ops.data(), p + 4, 8 * (size_t)count);
	// Literal lengths are summed so that tests can judge how much new data a patch carries, apart
	// from its copies.
	for (const BindiffOp &op : out.ops)
		out.literalBytes += op.offset == BINDIFF_LITERAL ? op.length : 0;
	hkFree(p);
	return out;
}

// Refusal and an empty result both come back as empty Bytes, so callers that care must look at
// ret: -1 for refusal, 0 for a valid empty output. On refusal the output pointer must be null, so
// there is nothing to free.
Bytes applyPatch(const Bytes *old, const Bytes &patch, int *ret = nullptr)
{
	uint8_t *out = nullptr;
	int n = bindiffApplyPatch(old ? old->data() : nullptr, old ? (int)old->size() : 0, patch.data(), (int)patch.size(), &out);
	if (ret)
		*ret = n;
	if (n < 0) {
		EXPECT_EQ(out, nullptr);
		return Bytes();
	}
	Bytes b(out, out + n);
	hkFree(out);
	return b;
}

// Counts the operations that read old data; everything that is not a literal is a copy.
int copies(const Patch &p)
{
	int n = 0;
	for (const BindiffOp &op : p.ops)
		n += op.offset != BINDIFF_LITERAL;
	return n;
}

} // namespace

TEST(BindiffChecksum, RollEqualsRecomputeAndCatchUp)
{
	std::mt19937 rng(3);
	Bytes d = randomBytes(rng, 3000);
	for (int n : { 1, 7, 64, 1000 }) {
		SCOPED_TRACE(n);
		uint32_t sum = bindiffBlockChecksum(d.data(), n);
		for (int p = 1; p + n <= (int)d.size(); p += 1) {
			// Moves the window one byte: d[p - 1] leaves and d[p - 1 + n] enters. The sum is
			// carried through the whole loop, so a single wrong step would also spoil the later
			// comparisons.
			sum = bindiffRollChecksum(sum, n, d[p - 1], d[p - 1 + n]);
			ASSERT_EQ(sum, bindiffBlockChecksum(d.data() + p, n)) << p;
		}
		uint32_t start = bindiffBlockChecksum(d.data() + 10, n);
		// The distances lie on both sides of n / 4 and go beyond a whole block. For small n the
		// entry n / 4 - 1 is negative (n = 1 gives -1), hence the check for ahead >= 0.
		for (int ahead : { 0, 1, n / 4 - 1, n / 4, n, 1500 })
			if (ahead >= 0 && 10 + ahead + n <= (int)d.size()) {
				EXPECT_EQ(bindiffCatchUpChecksum(start, d.data(), n, 10, 10 + ahead), bindiffBlockChecksum(d.data() + 10 + ahead, n));
			}
	}
	// a = sum, b = weighted sum, both 16 bits.
	const uint8_t abc[] = { 1, 2, 3 };
	// The first byte weighs n and the last weighs 1: 3 + 4 + 3 = 10 in the high half and 1 + 2 + 3
	// = 6 in the low half, which gives 0x000A0006.
	EXPECT_EQ(bindiffBlockChecksum(abc, 3), ((3u * 1 + 2 * 2 + 1 * 3) << 16) | 6u);
	Bytes ff(1000, 0xFF);
	// Both halves overflow 16 bits and must wrap separately: 255000 becomes 58392 and 127627500
	// becomes 28908. Bytes must also count as unsigned, since 0xFF taken as -1 would give other
	// sums.
	EXPECT_EQ(bindiffBlockChecksum(ff.data(), 1000), ((1000u * 1001 / 2 * 255) & 0xFFFF) << 16 | ((255000u) & 0xFFFF));
	int count = 7;
	uint32_t *fp = bindiffMakeFingerprints(d.data(), 1000, 300, &count);
	ASSERT_EQ(count, 3) << "the 100-byte tail gets none";
	EXPECT_EQ(fp[2], bindiffBlockChecksum(d.data() + 600, 300));
	hkFree(fp);
	// One byte short of a block gives no fingerprints. The count still holds 3 from the call
	// above, so this also proves it is written when null is returned.
	EXPECT_EQ(bindiffMakeFingerprints(d.data(), 299, 300, &count), nullptr);
	EXPECT_EQ(count, 0);
}

TEST(BindiffPatch, IdenticalDataIsOneCopy)
{
	std::mt19937 rng(1);
	Bytes old = randomBytes(rng, 4 * 64);
	for (bool fromFp : { false, true }) {
		SCOPED_TRACE(fromFp);
		Patch p = makePatch(&old, old, 64, fromFp);
		// The four matching blocks must be merged into one operation of 256 bytes, making the
		// patch 4 + 8 = 12 bytes. Four blocks also satisfy the three-block minimum of the
		// fingerprint path.
		ASSERT_EQ(p.ops.size(), 1u);
		EXPECT_EQ(p.ops[0].offset, 0u);
		EXPECT_EQ(p.ops[0].length, 256u);
		EXPECT_EQ(p.size, 12);
		EXPECT_EQ(applyPatch(&old, p.raw), old);
	}
}

TEST(BindiffPatch, LiteralOnlyCases)
{
	std::mt19937 rng(2);
	Bytes old = randomBytes(rng, 640);
	Bytes shortNew(old.begin(), old.begin() + 40); // less than a block
	Patch p = makePatch(&old, shortNew, 64);
	ASSERT_EQ(p.ops.size(), 1u);
	EXPECT_EQ(p.ops[0].offset, BINDIFF_LITERAL);
	EXPECT_EQ(p.ops[0].length, 40u);
	EXPECT_EQ(applyPatch(nullptr, p.raw), shortNew) << "literals need no old data";

	// With no block size nothing can be matched, so even identical data becomes one literal of the
	// full 640 bytes.
	p = makePatch(&old, old, 0); // block size 0
	ASSERT_EQ(p.ops.size(), 1u);
	EXPECT_EQ(p.ops[0].offset, BINDIFF_LITERAL);
	EXPECT_EQ(p.literalBytes, 640u);

	Bytes empty;
	p = makePatch(&old, empty, 64);
	EXPECT_EQ(p.size, 4);
	// Starts at a value that is neither success nor refusal, so the 0 below must come from the
	// call.
	int ret = -2;
	EXPECT_EQ(applyPatch(&old, p.raw, &ret), empty);
	EXPECT_EQ(ret, 0);
}

// A block that occurs twice in the old data is ambiguous and must go out as a literal. A block
// that occurs once must still be copied, even when other blocks in the same file are duplicated.
TEST(BindiffPatch, DuplicateFingerprintsAreNeverMatched)
{
	std::mt19937 rng(4);
	const int n = 32;
	Bytes A = randomBytes(rng, n), B = randomBytes(rng, n), C = randomBytes(rng, n), D = randomBytes(rng, n);
	Bytes X = randomBytes(rng, n), Y = randomBytes(rng, n);
	Bytes nw = cat({ X, A, Y });
	for (bool fromFp : { false, true }) {
		SCOPED_TRACE(fromFp);
		// Fingerprint runs need three blocks, so the new file carries A B C.
		Bytes want = fromFp ? cat({ X, A, B, C, Y }) : nw;
		Bytes twice = cat({ A, B, C, A, B, C });
		Patch p = makePatch(&twice, want, n, fromFp);
		EXPECT_EQ(copies(p), 0) << "every block of the old file occurs twice";
		EXPECT_EQ(applyPatch(&twice, p.raw), want);
		// Only D is repeated here, so A, B and C stay usable. The operations are literal X, copy,
		// literal Y, which is why the copy is ops[1]; it covers 32 bytes, or 96 with fingerprints.
		Bytes once = cat({ A, B, C, D, D });
		p = makePatch(&once, want, n, fromFp);
		ASSERT_EQ(copies(p), 1);
		EXPECT_EQ(p.ops[1].offset, 0u);
		EXPECT_EQ(p.ops[1].length, (uint32_t)(fromFp ? 3 * n : n));
		EXPECT_EQ(applyPatch(&once, p.raw), want);
	}
}

TEST(BindiffPatch, FingerprintMatchesNeedThreeBlocks)
{
	std::mt19937 rng(6);
	const int n = 50;
	Bytes old = randomBytes(rng, 10 * n);
	// 17 is not a multiple of the block size, so the matching blocks start off the block grid of
	// the new data and only a byte-by-byte search finds them.
	Bytes junk = randomBytes(rng, 17);
	Bytes two = cat({ junk, Bytes(old.begin() + 2 * n, old.begin() + 4 * n), junk });
	Patch p = makePatch(&old, two, n, true);
	EXPECT_EQ(copies(p), 0);
	Bytes three = cat({ junk, Bytes(old.begin() + 2 * n, old.begin() + 5 * n), junk });
	p = makePatch(&old, three, n, true);
	ASSERT_EQ(p.ops.size(), 3u);
	// Blocks 2 to 4 of the old data form one copy: offset 100, length 150.
	EXPECT_EQ(p.ops[1].offset, (uint32_t)(2 * n));
	EXPECT_EQ(p.ops[1].length, (uint32_t)(3 * n));
	EXPECT_EQ(applyPatch(&old, p.raw), three);
	int ret = 0;
	applyPatch(nullptr, p.raw, &ret);
	EXPECT_EQ(ret, -1) << "a copy without old data";
}

TEST(BindiffPatch, RandomPairsApplyBackExactly)
{
	std::mt19937 rng(7);
	enum Edit { Same, Insert, Delete, Replace, Shuffle, Append, Unrelated, EmptyOld };
	for (int round = 0; round < 60; round++) {
		// The edit repeats every 8 rounds and the block size every 4, so each edit always meets
		// the same size: Insert runs with 16, Delete with 64, Replace with 500. Reordering either
		// list changes these pairs.
		Edit e = (Edit)(round % 8);
		int n = (int[]){ 1, 16, 64, 500 }[round % 4];
		Bytes old = e == EmptyOld ? Bytes() : randomBytes(rng, 1 + rng() % 20000);
		Bytes nw = old;
		// EmptyOld leaves nothing to index, and a modulo by zero must be avoided.
		size_t at = nw.empty() ? 0 : rng() % nw.size();
		switch (e) {
		case Same: break;
		case Insert: { Bytes ins = randomBytes(rng, 1 + rng() % 300); nw.insert(nw.begin() + at, ins.begin(), ins.end()); break; }
		case Delete: nw.erase(nw.begin() + at, nw.begin() + std::min(nw.size(), at + 1 + rng() % 300)); break;
		case Replace: for (size_t i = at; i < std::min(nw.size(), at + 40); i++) nw[i] ^= 0x5A; break;
		case Shuffle: { size_t h = nw.size() / 2; nw = cat({ Bytes(old.begin() + h, old.end()), Bytes(old.begin(), old.begin() + h) }); break; }
		case Append: { Bytes tail = randomBytes(rng, 1000); nw.insert(nw.end(), tail.begin(), tail.end()); break; }
		case Unrelated: nw = randomBytes(rng, rng() % 5000); break;
		case EmptyOld: nw = randomBytes(rng, rng() % 3000); break;
		}
		SCOPED_TRACE(round);
		Patch p = makePatch(&old, nw, n);
		ASSERT_EQ(applyPatch(&old, p.raw), nw);
		Patch q = makePatch(&old, nw, n, true);
		ASSERT_EQ(applyPatch(&old, q.raw), nw);
		// Small edits of large files cost little.
		if ((e == Same || e == Insert || e == Replace) && n >= 16 && old.size() > 10000) {
			// The allowance covers the longest insert (300 bytes), the longest replacement (40
			// bytes) and two blocks broken by the edit. For Insert with n = 16 the limit is 372
			// bytes, against more than 10000 bytes of data.
			EXPECT_LT(p.literalBytes, 300u + 2u * n + 40u);
		}
	}
}

// Each case breaks one rule of the format. Two of them would pass in 32-bit arithmetic: 0x20000001
// operations times 8 wraps to 8, which matches the one operation present, and 0x7FFFFFFF +
// 0x80000002 wraps to 1, which is inside the 100 old bytes. An offset of 101 is refused even with
// length 0, and literal bytes must be used up exactly.
TEST(BindiffApply, RefusesPatchesThatDoNotHoldTogether)
{
	Bytes old(100, 7);
	// Writes count, operations and filler literals. countOverride lets the header disagree with
	// the operations that follow; 0xFFFFFFFF means use the true number.
	auto patch = [](std::initializer_list<BindiffOp> ops, size_t literals, uint32_t countOverride = 0xFFFFFFFF) {
		Bytes b(4 + 8 * ops.size() + literals, 0xEE);
		uint32_t count = countOverride != 0xFFFFFFFF ? countOverride : (uint32_t)ops.size();
		memcpy(b.data(), &count, 4);
		size_t at = 4;
		for (const BindiffOp &op : ops) {
			memcpy(b.data() + at, &op, 8);
			at += 8;
		}
		return b;
	};
	// clang-format off
	struct { const char *what; Bytes p; } cases[] = {
		{ "no count", Bytes(3, 0) },
		{ "more operations than bytes", patch({ { 0, 10 } }, 0, 2) },
		{ "count that wraps", patch({ { 0, 10 } }, 0, 0x20000001) },
		{ "copy past the old end", patch({ { 95, 6 } }, 0) },
		{ "copy offset past the end", patch({ { 101, 0 } }, 0) },
		{ "offset + length wraps", patch({ { 0x7FFFFFFF, 0x80000002u } }, 0) },
		{ "literal past the area", patch({ { BINDIFF_LITERAL, 11 } }, 10) },
		{ "literals past the area", patch({ { BINDIFF_LITERAL, 6 }, { BINDIFF_LITERAL, 5 } }, 10) },
		{ "bytes left over", patch({ { BINDIFF_LITERAL, 9 } }, 10) },
	};
	// clang-format on
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		int ret = 0;
		applyPatch(&old, c.p, &ret);
		EXPECT_EQ(ret, -1);
	}
	int ret = 0;
	// The accepted counterpart: 95 + 5 ends exactly at the old end, the literal uses all 10 bytes,
	// and a zero-length copy adds nothing, giving 5 + 10 + 0 = 15.
	Bytes ok = applyPatch(&old, patch({ { 95, 5 }, { BINDIFF_LITERAL, 10 }, { 0, 0 } }, 10), &ret);
	EXPECT_EQ(ret, 15);
	// The output cap: 1025 copies of 1 MB would be more than 1 GB.
	Bytes big(1 << 20, 1);
	// Every copy is in bounds and the patch is only 8204 bytes. The total, 1074790400, still fits
	// a signed 32-bit int, so the refusal has to come from the cap and not from an overflow check.
	Bytes many(4 + 8 * 1025);
	uint32_t count = 1025;
	memcpy(many.data(), &count, 4);
	for (int i = 0; i < 1025; i++) {
		BindiffOp op = { 0, 1u << 20 };
		memcpy(many.data() + 4 + 8 * i, &op, 8);
	}
	applyPatch(&big, many, &ret);
	EXPECT_EQ(ret, -1);
	// A non-null start value shows that a refused call resets the pointer to null.
	uint8_t *out = (uint8_t *)1;
	EXPECT_EQ(bindiffApplyPatch(old.data(), 100, nullptr, 10, &out), -1);
	EXPECT_EQ(out, nullptr);
	EXPECT_EQ(bindiffApplyPatch(old.data(), -1, many.data(), 12, &out), -1);
}

namespace {

// An independent reading of a patch, with every bound checked.
bool referenceApply(const uint8_t *old, int oldLen, const uint8_t *p, int size, Bytes *out)
{
	if (size < 4)
		return false;
	uint32_t count;
	memcpy(&count, p, 4);
	if ((uint64_t)count * 8 + 4 > (uint64_t)size)
		return false;
	// The literal cursor starts right after the operation table and moves only with literals.
	uint64_t lit = 4 + (uint64_t)count * 8;
	out->clear();
	for (uint32_t i = 0; i < count; i++) {
		BindiffOp op;
		memcpy(&op, p + 4 + 8 * i, 8);
		if (op.offset == BINDIFF_LITERAL) {
			if (lit + op.length > (uint64_t)size)
				return false;
			out->insert(out->end(), p + lit, p + lit + op.length);
			lit += op.length;
		} else {
			if ((uint64_t)op.offset + op.length > (uint64_t)oldLen)
				return false;
			out->insert(out->end(), old + op.offset, old + op.offset + op.length);
		}
	}
	// Leftover literal bytes make the patch invalid, just like missing ones.
	return lit == (uint64_t)size;
}

} // namespace

TEST(BindiffApply, RandomAndMutatedPatchesStayInBounds)
{
	// Old data and patch each end at a guard page: a read past either faults.
	HkGuardedBuffer<uint8_t> oldPage, patchPage;
	ASSERT_NE(oldPage.base, nullptr);
	ASSERT_NE(patchPage.base, nullptr);
	std::mt19937 rng(11);
	int applied = 0, refused = 0;
	for (int round = 0; round < 3000; round++) {
		int oldLen = (int)(rng() % 4000);
		uint8_t *old = oldPage.tail((uint32_t)oldLen);
		for (int i = 0; i < oldLen; i++)
			old[i] = (uint8_t)rng();
		Bytes p;
		if (round % 3 == 0) {
			// Plausible operations near the bounds.
			uint32_t count = rng() % 12;
			p.resize(4);
			memcpy(p.data(), &count, 4);
			uint32_t lits = 0;
			for (uint32_t i = 0; i < count; i++) {
				BindiffOp op;
				// Copy offsets run up to oldLen + 2, so some fall just past the end. A third of
				// the lengths are drawn from the full 32-bit range to provoke wrapping sums.
				op.offset = rng() % 2 ? BINDIFF_LITERAL : (uint32_t)(rng() % (oldLen + 3));
				op.length = rng() % 3 ? (uint32_t)(rng() % 200) : (uint32_t)rng();
				// Half of the literals are shortened to under 300 bytes and counted, so the tail
				// below can match them. The others are left uncounted and usually cause a refusal.
				if (op.offset == BINDIFF_LITERAL && rng() % 2)
					lits += op.length % 300, op.length %= 300;
				p.insert(p.end(), (uint8_t *)&op, (uint8_t *)&op + 8);
			}
			// The 0 to 2 extra bytes decide whether a patch that is otherwise consistent has bytes
			// left over.
			Bytes tail = randomBytes(rng, lits + rng() % 3);
			p.insert(p.end(), tail.begin(), tail.end());
		} else if (round % 3 == 1) {
			p = randomBytes(rng, rng() % 64);
		} else {
			// A real patch, then bent: flipped bytes, cut or grown.
			Bytes nw(old, old + oldLen);
			if (!nw.empty())
				nw[rng() % nw.size()] ^= 1;
			Bytes extra = randomBytes(rng, rng() % 100);
			nw.insert(nw.begin() + (nw.empty() ? 0 : rng() % nw.size()), extra.begin(), extra.end());
			Bytes oldCopy(old, old + oldLen);
			p = makePatch(&oldCopy, nw, 16).raw;
			int flips = rng() % 4; // some stay whole
			// Flips land in the first 40 bytes, that is the count and the first few operations,
			// because damage to literal bytes would only change the output and not test the
			// bounds.
			for (int f = 0; f < flips && !p.empty(); f++)
				p[rng() % std::min<size_t>(p.size(), 40)] ^= (uint8_t)(1 << (rng() % 8));
			if (rng() % 3 == 0)
				p.resize(rng() % (p.size() + 1));
		}
		// The patch must fit in the guarded page. Cutting it may make it invalid, which is fine,
		// as both readers see the same bytes.
		if (p.size() > patchPage.page)
			p.resize(patchPage.page);
		uint8_t *pp = patchPage.tail((uint32_t)p.size());
		if (!p.empty())
			memcpy(pp, p.data(), p.size());
		uint8_t *out = nullptr;
		int ret = bindiffApplyPatch(oldLen ? old : nullptr, oldLen, pp, (int)p.size(), &out);
		Bytes want;
		bool valid = referenceApply(old, oldLen, pp, (int)p.size(), &want);
		if (ret >= 0) {
			applied++;
			ASSERT_TRUE(valid) << round;
			ASSERT_EQ(Bytes(out, out + ret), want) << round;
			hkFree(out);
		} else {
			refused++;
			ASSERT_EQ(out, nullptr);
			// Refused only when the reading fails, or a copy has no old data.
			if (valid) {
				// With oldLen 0 the function gets a null pointer and refuses any copy, while the
				// reference accepts a copy of offset 0 and length 0. This is the one disagreement
				// allowed.
				ASSERT_EQ(oldLen, 0) << round;
			}
		}
	}
	// Lower limits on both outcomes, so that a change to the generator cannot quietly leave only
	// one of them tested.
	EXPECT_GT(applied, 200);
	EXPECT_GT(refused, 300);
}

// ---- patch requests --------------------------------------------------------------

namespace {

// sources has one entry per new block: 0 when missing, otherwise the local offset plus 1, so that
// offset 0 differs from missing. used has one bit per local byte, lowest bit first.
struct Req {
	Bytes output;
	std::vector<int> sources;
	Bytes used;
	std::vector<BindiffRequest> entries;
};

// Runs one request with fresh buffers. prefill marks leading blocks as already found and must not
// be longer than the block count; usedFill presets the used bits. A longestRun of 0 means no
// limit.
Req request(const Bytes &nw, const Bytes &local, int n, int longestRun, int mode, const std::vector<int> &prefill = {},
	uint8_t usedFill = 0)
{
	Req r;
	int count = 0;
	uint32_t *fp = bindiffMakeFingerprints(nw.data(), (int)nw.size(), n, &count);
	r.output.assign(nw.size(), 0);
	// Rounded up, so a partial last block gets an entry although it has no fingerprint.
	r.sources.assign((nw.size() + n - 1) / n, 0);
	for (size_t i = 0; i < prefill.size(); i++)
		r.sources[i] = prefill[i];
	r.used.assign(local.size() / 8 + 1, usedFill);
	BindiffRequest *req = nullptr;
	int entries = bindiffCreatePatchReqFromFingerprints(fp, nullptr, local.data(), (int)local.size(), r.output.data(),
		(int)nw.size(), &req, n, r.sources.data(), r.used.data(), longestRun, mode);
	EXPECT_GE(entries, 0);
	r.entries.assign(req, req + (entries > 0 ? entries : 0));
	hkFree(req);
	hkFree(fp);
	return r;
}

std::vector<std::pair<int, int>> pairs(const Req &r)
{
	std::vector<std::pair<int, int>> v;
	for (const BindiffRequest &e : r.entries)
		v.push_back({ e.first, e.count });
	return v;
}

typedef std::vector<std::pair<int, int>> Pairs;

} // namespace

TEST(BindiffRequest, SmallFilesRequestEverythingSplitByLongestRun)
{
	std::mt19937 rng(21);
	const int n = 32;
	Bytes seven = randomBytes(rng, 7 * n);
	// Seven blocks: the local copy is not scanned, even when it is the same.
	EXPECT_EQ(pairs(request(seven, seven, n, 0, 2)), (Pairs{ { 0, 7 } }));
	// Block 3 is already present, so the request splits around it into blocks 0 to 2 and 4 to 6.
	EXPECT_EQ(pairs(request(seven, seven, n, 0, 2, { 0, 0, 0, 5 })), (Pairs{ { 0, 3 }, { 4, 3 } }));
	Bytes five = randomBytes(rng, 5 * n);
	EXPECT_EQ(pairs(request(five, Bytes(), n, 2, 2)), (Pairs{ { 0, 2 }, { 2, 2 }, { 4, 1 } }));
	// A partial last block is requested too.
	Bytes tail = randomBytes(rng, 5 * n + 3);
	EXPECT_EQ(pairs(request(tail, Bytes(), n, 0, 2)), (Pairs{ { 0, 6 } }));
}

TEST(BindiffRequest, FindsLocalBlocks)
{
	std::mt19937 rng(22);
	const int n = 64;
	Bytes nw = randomBytes(rng, 20 * n + 10);
	// The same data, and the same after a short shift.
	for (int shift : { 0, 20 }) {
		SCOPED_TRACE(shift);
		Bytes local = cat({ randomBytes(rng, (size_t)shift), nw });
		Req r = request(nw, local, n, 4, 2);
		EXPECT_EQ(pairs(r), (Pairs{ { 20, 1 } })) << "only the partial last block";
		// For shift 20, block 3 lies at local offset 20 + 192 = 212, so its source is 213.
		for (int k = 0; k < 20; k++)
			EXPECT_EQ(r.sources[k], shift + k * n + 1) << k;
		EXPECT_EQ(Bytes(r.output.begin(), r.output.begin() + 20 * n), Bytes(nw.begin(), nw.begin() + 20 * n));
		for (int b = shift; b < shift + 20 * n; b++)
			ASSERT_TRUE(r.used[b / 8] & (1 << (b % 8))) << b;
		// The bit after the last copied block must stay clear: the 10 tail bytes are in the local
		// data too, but they were not taken.
		EXPECT_FALSE(r.used[(shift + 20 * n) / 8] & (1 << ((shift + 20 * n) % 8)));
	}
	// Local bytes already marked used are skipped.
	Req skipped = request(nw, nw, n, 0, 2, {}, 0xFF);
	EXPECT_EQ(pairs(skipped), (Pairs{ { 0, 21 } }));
	// Unrelated local data finds nothing.
	Bytes noise = randomBytes(rng, 200000);
	EXPECT_EQ(pairs(request(nw, noise, n, 0, 2)), (Pairs{ { 0, 21 } }));
}

TEST(BindiffRequest, ShortRunsNeedTheirNeighbours)
{
	std::mt19937 rng(23);
	const int n = 64;
	Bytes nw = randomBytes(rng, 16 * n);
	auto blk = [&](int k) { return Bytes(nw.begin() + k * n, nw.begin() + (k + 1) * n); };
	// One block alone is not enough in mode 2.
	EXPECT_EQ(request(nw, blk(5), n, 0, 2).sources[5], 0);
	// Block 6 taken from the local bytes right after block 5 supports it in
	// mode 2; mode 3 wants block 4 as well.
	std::vector<int> pre(7, 0);
	// Block 6 is preset to local offset 64, directly behind block 5 at offset 0. Only this
	// adjacency makes it count as support.
	pre[6] = n + 1;
	EXPECT_EQ(request(nw, cat({ blk(5), blk(6) }), n, 0, 2, pre).sources[5], 1);
	EXPECT_EQ(request(nw, cat({ blk(5), blk(6) }), n, 0, 3, pre).sources[5], 0);
	// Two blocks make a run in mode 2 (and in an out-of-range mode); three in mode 3.
	for (int mode : { 2, 0, 11 }) {
		Req r = request(nw, cat({ blk(5), blk(6) }), n, 0, mode);
		EXPECT_EQ(r.sources[5], 1) << mode;
		EXPECT_EQ(r.sources[6], n + 1) << mode;
	}
	EXPECT_EQ(request(nw, cat({ blk(5), blk(6) }), n, 0, 3).sources[5], 0);
	Req three = request(nw, cat({ blk(5), blk(6), blk(7) }), n, 0, 3);
	// Blocks 5 to 7 are found, leaving 0 to 4 and 8 to 15.
	EXPECT_EQ(pairs(three), (Pairs{ { 0, 5 }, { 8, 8 } }));
}

TEST(BindiffRequest, RandomInputsStayInTheirBuffers)
{
	// Every buffer ends at a guard page; fingerprints, local data, pre-filled
	// sources and used bits are random or partly copied.
	HkGuardedBuffer<uint8_t> localPage, outPage, usedPage, fpPage;
	HkGuardedBuffer<int> srcPage;
	ASSERT_TRUE(localPage.base && outPage.base && usedPage.base && fpPage.base && srcPage.base);
	std::mt19937 rng(31);
	int found = 0;
	for (int round = 0; round < 400; round++) {
		SCOPED_TRACE(round);
		int n = 1 + (int)(rng() % 80);
		int newLength = (int)(rng() % 4000);
		int localLength = (int)(rng() % 4000);
		int blocks = newLength / n, allBlocks = (newLength + n - 1) / n;
		// A small n gives many blocks, and their 4-byte entries may not fit in one guarded page;
		// such rounds are skipped.
		if ((uint32_t)blocks * 4 > fpPage.page || (uint32_t)allBlocks * 4 > srcPage.page)
			continue;
		Bytes nw = randomBytes(rng, (size_t)newLength);
		uint8_t *local = localPage.tail((uint32_t)localLength);
		// Stretches of 256 bytes alternate between noise and new data shifted by the round number,
		// so real matches occur at varying alignments.
		for (int i = 0; i < localLength; i++)
			local[i] = (i / 256) % 2 && newLength ? nw[(i + round) % newLength] : (uint8_t)rng();
		int count = 0;
		uint32_t *fp = bindiffMakeFingerprints(nw.data(), newLength, n, &count);
		uint32_t *fpTail = (uint32_t *)fpPage.tail((uint32_t)count * 4);
		if (count)
			memcpy(fpTail, fp, (size_t)count * 4);
		hkFree(fp);
		int *src = srcPage.tail((uint32_t)allBlocks * sizeof(int));
		// The cast comes before the modulo, so preset sources can be negative or beyond the local
		// data. Anything other than 0 only means present and must not be followed as an offset.
		for (int i = 0; i < allBlocks; i++)
			src[i] = rng() % 4 ? 0 : (int)rng() % 5000;
		uint32_t usedLen = (uint32_t)localLength / 8 + 1;
		uint8_t *used = usedPage.tail(usedLen);
		for (uint32_t i = 0; i < usedLen; i++)
			used[i] = rng() % 5 ? 0 : (uint8_t)rng();
		// Kept so that blocks found by the call can be told apart from preset ones.
		std::vector<int> before(src, src + allBlocks);
		uint8_t *out = outPage.tail((uint32_t)newLength);
		BindiffRequest *req = nullptr;
		int longest = (int)(rng() % 5);
		int entries = bindiffCreatePatchReqFromFingerprints(count ? fpTail : nullptr, nullptr, local, localLength, out, newLength,
			&req, n, src, used, longest, (int)(rng() % 12));
		ASSERT_GE(entries, 0);
		// The entries are exactly the blocks left missing, in order.
		int next = 0;
		for (int e = 0; e < entries; e++) {
			// Entries may touch, since a long gap is split by the longest run, but they must not
			// overlap or go backwards.
			ASSERT_GE(req[e].first, next);
			ASSERT_GT(req[e].count, 0);
			if (longest > 0) {
				ASSERT_LE(req[e].count, longest);
			}
			for (int b = next; b < req[e].first; b++)
				ASSERT_NE(src[b], 0) << b;
			for (int b = req[e].first; b < req[e].first + req[e].count; b++)
				ASSERT_EQ(src[b], 0) << b;
			next = req[e].first + req[e].count;
		}
		for (int b = next; b < allBlocks; b++)
			ASSERT_NE(src[b], 0) << b;
		// A block found here is local bytes whose checksum is the block's.
		for (int b = 0; b < allBlocks; b++) {
			if (before[b] == src[b])
				continue;
			// Only missing blocks may change; a preset source stays as it was.
			ASSERT_EQ(before[b], 0);
			// The partial last block has no fingerprint, so it can never be found locally.
			ASSERT_LT(b, count);
			int at = src[b] - 1;
			ASSERT_TRUE(at >= 0 && at + n <= localLength) << at;
			ASSERT_EQ(memcmp(out + (size_t)b * n, local + at, (size_t)n), 0);
			// The checksum is the only evidence for a match, and different bytes can share one,
			// especially with tiny blocks. The output is therefore compared with the local bytes,
			// not with nw.
			ASSERT_EQ(bindiffBlockChecksum(local + at, n), fpTail[b]);
			found++;
		}
		hkFree(req);
	}
	// Without enough found blocks the checks in the loop above would pass without testing
	// anything.
	EXPECT_GT(found, 50);
}
