// Rsync-friendly deflate: mode off is zlib's own output; mode on inflates
// back, marks every cut with 00 00 FF FF, keeps the warm-up and spacing
// rules, and a local change moves only the cut points near it.
#include "hk_test.h"

#include <string.h>
#include <string>
#include <vector>

#include <windows.h>
#include <zlib.h>

#include "earray.h"
#include "memtrack.h"
#include "zrsync.h"
#include "zutils.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// Word-like text with some binary runs: compressible, with varied matches.
Bytes mixedData(size_t n, unsigned seed)
{
	static const char *words[] = {"thread", "stream ", "deflate", " the ", "window, ", "sum", "\r\n", "cut point ",
		"archive", "0x00000000 ", "rolling", "block"};
	Bytes v;
	v.reserve(n);
	while (v.size() < n)
	{
		seed = seed * 1103515245u + 12345u;
		unsigned r = seed >> 16;
		if ((r & 63) == 0)
		{
			// a run of binary noise or zeros
			size_t len = 20 + (r >> 6) % 200;
			for (size_t i = 0; i < len && v.size() < n; i++)
			{
				seed = seed * 1103515245u + 12345u;
				v.push_back((r & 64) ? 0 : (unsigned char)(seed >> 24));
			}
		}
		else
		{
			const char *w = words[r % 12];
			for (; *w && v.size() < n; w++)
				v.push_back((unsigned char)*w);
		}
	}
	return v;
}

struct Stream
{
	z_stream s = {};
	Stream(int level, int strategy = Z_DEFAULT_STRATEGY, int memLevel = 8)
	{
		EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, 15, memLevel, strategy), Z_OK);
	}
	~Stream() { deflateEndRsync_(&s); }
};

// Feeds `in` in pieces of the given sizes (the last piece takes the rest)
// with the given flush after each piece, output in slices of outSlice bytes.
// rsync: through deflateRsync_, else plain deflate.
Bytes run(z_stream *s, const Bytes &in, const std::vector<size_t> &pieces, const std::vector<int> &flushes,
	size_t outSlice, bool rsync)
{
	Bytes out;
	size_t pos = 0;
	unsigned char buf[65536];
	for (size_t k = 0; k < pieces.size(); k++)
	{
		size_t len = k + 1 == pieces.size() ? in.size() - pos : pieces[k];
		s->next_in = (Bytef *)in.data() + pos;
		s->avail_in = (uInt)len;
		pos += len;
		int flush = flushes[k];
		for (;;)
		{
			s->next_out = buf;
			s->avail_out = (uInt)outSlice;
			int r = rsync ? deflateRsync_(s, flush) : deflate(s, flush);
			out.insert(out.end(), buf, buf + (outSlice - s->avail_out));
			if (r == Z_STREAM_END)
				break;
			if (r != Z_OK && r != Z_BUF_ERROR)
			{
				ADD_FAILURE() << "deflate " << r;
				return out;
			}
			if (s->avail_out != 0 && s->avail_in == 0)
				break;
		}
	}
	return out;
}

Bytes inflateAll(const Bytes &z, size_t expected)
{
	Bytes out(expected + 16);
	uLongf len = (uLongf)out.size();
	EXPECT_EQ(uncompress(out.data(), &len, z.data(), (uLong)z.size()), Z_OK);
	out.resize(len);
	return out;
}

Bytes rsyncWhole(const Bytes &in, int kind, int win, int reset, int cutFlush = 0, uint32_t *cuts = nullptr, int level = 9)
{
	Stream st(level);
	deflateSetRsyncParameters_(&st.s, kind, win, reset);
	if (cutFlush)
	{
		EXPECT_EQ(deflateRsyncSetCutFlush_(&st.s, cutFlush), 1);
	}
	Bytes z = run(&st.s, in, {in.size()}, {Z_FINISH}, 65536, true);
	if (cuts)
		*cuts = deflateRsyncCutCount_(&st.s);
	return z;
}

class ZRsync : public ::testing::Test
{
protected:
	void SetUp() override { Earray_InitSystem(); }
};

} // namespace

TEST_F(ZRsync, ModeOffIsZlibsOwnOutputForEveryLevelStrategyAndFlushSequence)
{
	Bytes in = mixedData(200000, 3);
	const int levels[] = {0, 1, 3, 4, 6, 9};
	const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
	struct Seq
	{
		std::vector<size_t> pieces;
		std::vector<int> flushes;
		size_t outSlice;
	};
	const Seq seqs[] = {
		{{200000}, {Z_FINISH}, 65536},
		{{1000, 50000, 7, 0}, {Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_FINISH}, 65536},
		{{33333, 33333, 33333, 0}, {Z_PARTIAL_FLUSH, Z_BLOCK, Z_SYNC_FLUSH, Z_FINISH}, 97},
	};
	for (int kind : {0, 3, -1})
	{
		for (int level : levels)
		{
			for (int strategy : strategies)
			{
				for (const Seq &q : seqs)
				{
					Stream plain(level, strategy), ours(level, strategy);
					deflateSetRsyncParameters_(&ours.s, kind, 30, 4096);
					EXPECT_FALSE(deflateIsRsync_(&ours.s));
					Bytes a = run(&plain.s, in, q.pieces, q.flushes, q.outSlice, false);
					Bytes b = run(&ours.s, in, q.pieces, q.flushes, q.outSlice, true);
					ASSERT_EQ(a, b) << "kind " << kind << " level " << level << " strategy " << strategy;
				}
			}
		}
	}
	// A new stream starts with the mode off.
	Stream fresh(6);
	EXPECT_FALSE(deflateIsRsync_(&fresh.s));
}

TEST_F(ZRsync, EveryCutIsByteAlignedAndMarkedAndTheWarmUpAndSpacingHold)
{
	for (int kind : {ZRSYNC_KIND_ADLER, ZRSYNC_KIND_SUM})
	{
		Bytes in = mixedData(120000, 11);
		// Byte by byte: after each byte that made a cut the output so far ends
		// with the empty stored block.
		Stream st(6);
		deflateSetRsyncParameters_(&st.s, kind, 30, 512);
		Bytes out;
		std::vector<size_t> cutAt;
		unsigned char buf[4096];
		for (size_t i = 0; i <= in.size(); i++)
		{
			bool last = i == in.size();
			st.s.next_in = (Bytef *)in.data() + i;
			st.s.avail_in = last ? 0 : 1;
			uint32_t before = deflateRsyncCutCount_(&st.s);
			int r;
			do
			{
				st.s.next_out = buf;
				st.s.avail_out = sizeof(buf);
				r = deflateRsync_(&st.s, last ? Z_FINISH : Z_NO_FLUSH);
				out.insert(out.end(), buf, buf + (sizeof(buf) - st.s.avail_out));
				ASSERT_LT(out.size(), in.size() * 2) << "byte " << i << " kind " << kind << " r " << r << " cuts " << cutAt.size();
			} while (st.s.avail_out == 0);
			if (deflateRsyncCutCount_(&st.s) != before)
			{
				cutAt.push_back(i);
				ASSERT_GE(out.size(), 4u);
				EXPECT_EQ(memcmp(out.data() + out.size() - 4, "\x00\x00\xFF\xFF", 4), 0) << "cut after byte " << i;
			}
			if (last)
			{
				EXPECT_EQ(r, Z_STREAM_END);
			}
		}
		ASSERT_GT(cutAt.size(), 20u) << "modulus 512 cuts often";
		EXPECT_GE(cutAt[0], 30u) << "no cut inside the warm-up";
		if (kind == ZRSYNC_KIND_ADLER)
		{
			EXPECT_GE(cutAt[0], 31u);
			for (size_t k = 1; k < cutAt.size(); k++)
				EXPECT_GE(cutAt[k] - cutAt[k - 1], 32u);
		}
		EXPECT_EQ(inflateAll(out, in.size()), in);

		// The same cuts and bytes when the input comes whole, or in odd
		// pieces with a tiny output buffer (cuts left half flushed).
		uint32_t cuts = 0;
		Bytes whole = rsyncWhole(in, kind, 30, 512, 0, &cuts, 6);
		EXPECT_EQ(cuts, cutAt.size());
		EXPECT_EQ(whole, out);
		Stream odd(6);
		deflateSetRsyncParameters_(&odd.s, kind, 30, 512);
		Bytes pieces = run(&odd.s, in, {1, 29, 2, 1000, 4097, 0}, {0, 0, 0, 0, 0, Z_FINISH}, 3, true);
		EXPECT_EQ(pieces, out);
	}
	// Inputs of 30 bytes or less never get a cut.
	Bytes zeros(30, 0);
	uint32_t cuts = 1;
	rsyncWhole(zeros, ZRSYNC_KIND_SUM, 30, 1, 0, &cuts);
	EXPECT_EQ(cuts, 0u);
}

TEST_F(ZRsync, ParameterDefaultsAndResetCopyAndEndKeepTheMode)
{
	Bytes in = mixedData(100000, 5);
	uint32_t c1 = 0, c2 = 0, c3 = 0;
	Bytes a = rsyncWhole(in, ZRSYNC_KIND_ADLER, 0, 0, 0, &c1);   // window 30, modulus 30
	Bytes b = rsyncWhole(in, ZRSYNC_KIND_ADLER, 30, 30, 0, &c2);
	Bytes c = rsyncWhole(in, ZRSYNC_KIND_ADLER, 0, 4096, 0, &c3);
	EXPECT_EQ(a, b);
	EXPECT_EQ(c1, c2);
	EXPECT_GT(c1, c3 * 4) << "modulus 30 cuts far more often than 4096";
	EXPECT_EQ(c, rsyncWhole(in, ZRSYNC_KIND_ADLER, 30, 4096));

	// Reset restarts the sums but keeps the kind: the same output again.
	Stream st(9);
	deflateSetRsyncParameters_(&st.s, ZRSYNC_KIND_ADLER, 30, 4096);
	Bytes first = run(&st.s, in, {in.size()}, {Z_FINISH}, 65536, true);
	ASSERT_EQ(deflateResetRsync_(&st.s), Z_OK);
	EXPECT_TRUE(deflateIsRsync_(&st.s));
	EXPECT_EQ(deflateRsyncCutCount_(&st.s), 0u);
	EXPECT_EQ(run(&st.s, in, {in.size()}, {Z_FINISH}, 65536, true), first);
	EXPECT_EQ(first, c);

	// A copy taken half-way finishes exactly as the original.
	ASSERT_EQ(deflateResetRsync_(&st.s), Z_OK);
	Bytes head = run(&st.s, Bytes(in.begin(), in.begin() + 40000), {40000}, {Z_NO_FLUSH}, 65536, true);
	z_stream copy = {};
	ASSERT_EQ(deflateCopyRsync_(&copy, &st.s), Z_OK);
	EXPECT_TRUE(deflateIsRsync_(&copy));
	Bytes rest(in.begin() + 40000, in.end());
	Bytes t1 = run(&st.s, rest, {rest.size()}, {Z_FINISH}, 65536, true);
	Bytes t2 = run(&copy, rest, {rest.size()}, {Z_FINISH}, 65536, true);
	EXPECT_EQ(t1, t2);
	head.insert(head.end(), t1.begin(), t1.end());
	EXPECT_EQ(head, first);
	deflateEndRsync_(&copy);
	EXPECT_FALSE(deflateIsRsync_(&copy));

}

namespace {

// A caller's allocator that hands a freed block out again for the next
// request of its size (so a new zlib state lands where the old one was) and
// counts what is live and which opaque value it was called with.
struct RecyclingArena
{
	std::vector<std::pair<size_t, void *>> freed;
	std::vector<std::pair<void *, size_t>> live;
	int foreignOpaque = 0;

	static voidpf alloc(voidpf opaque, uInt items, uInt size)
	{
		RecyclingArena *a = (RecyclingArena *)opaque;
		size_t n = (size_t)items * size;
		void *p = nullptr;
		for (size_t i = a->freed.size(); i-- > 0;)
			if (a->freed[i].first == n)
			{
				p = a->freed[i].second;
				a->freed.erase(a->freed.begin() + (long)i);
				break;
			}
		if (!p)
			p = memTrackMalloc(n, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		a->live.push_back({p, n});
		return p;
	}
	static void release(voidpf opaque, voidpf p)
	{
		RecyclingArena *a = (RecyclingArena *)opaque;
		for (size_t i = 0; i < a->live.size(); i++)
			if (a->live[i].first == p)
			{
				a->freed.push_back({a->live[i].second, p});
				a->live.erase(a->live.begin() + (long)i);
				return;
			}
		a->foreignOpaque++; // not ours: called with the wrong opaque or block
	}
	~RecyclingArena()
	{
		for (auto &f : freed)
			memTrackFree(f.second, MEMTRACK_BLOCK_ORDINARY);
	}
};

void initWithArena(z_stream *s, RecyclingArena *arena)
{
	memset(s, 0, sizeof(*s));
	s->zalloc = RecyclingArena::alloc;
	s->zfree = RecyclingArena::release;
	s->opaque = arena;
	ASSERT_EQ(deflateInit2(s, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
}

} // namespace

// However a stream in the mode ends, the mode's entry goes with it (plain
// deflateEnd left it in the table: a leak, and a new stream whose state came
// at the old address was taken for one in the mode), and the caller's
// allocator is back in the stream's fields.
TEST_F(ZRsync, EveryEndForgetsTheModeAndGivesTheAllocatorBack)
{
	Bytes in = mixedData(60000, 9);
	Bytes plain;
	{
		Stream ref(6);
		plain = run(&ref.s, in, {in.size()}, {Z_FINISH}, 65536, false);
	}
	struct Case
	{
		const char *name;
		void (*end)(z_stream *s);
	} cases[] = {
		{"deflateEndRsync_", [](z_stream *s) { EXPECT_EQ(deflateEndRsync_(s), Z_OK); }},
		{"plain deflateEnd", [](z_stream *s) { EXPECT_EQ(deflateEnd(s), Z_OK); }},
		{"plain deflateEnd half-way", [](z_stream *s) { EXPECT_EQ(deflateEnd(s), Z_DATA_ERROR); }},
		{"mode off, then deflateEnd", [](z_stream *s) {
			 EXPECT_EQ(deflateSetRsyncParameters_(s, ZRSYNC_KIND_NONE, 0, 0), Z_OK);
			 EXPECT_EQ(deflateEnd(s), Z_OK);
		 }},
	};
	const uint32_t before = deflateRsyncStreamCount_();
	for (const Case &c : cases)
	{
		RecyclingArena arena;
		z_stream s;
		initWithArena(&s, &arena);
		void *oldState = s.state;
		deflateSetRsyncParameters_(&s, ZRSYNC_KIND_ADLER, 0, 4096);
		EXPECT_EQ(deflateRsyncStreamCount_(), before + 1) << c.name;
		bool halfWay = strstr(c.name, "half-way") != nullptr;
		Bytes z = run(&s, in, {in.size()}, {halfWay ? Z_NO_FLUSH : Z_FINISH}, 65536, true);
		if (!halfWay)
		{
			EXPECT_EQ(inflateAll(z, in.size()), in) << c.name;
		}
		c.end(&s);
		EXPECT_EQ(deflateRsyncStreamCount_(), before) << c.name;
		EXPECT_TRUE(s.zalloc == RecyclingArena::alloc && s.zfree == RecyclingArena::release && s.opaque == &arena) << c.name;
		EXPECT_TRUE(arena.live.empty()) << c.name;
		EXPECT_EQ(arena.foreignOpaque, 0) << c.name;

		// A new stream in the same struct and arena: its state comes back at
		// the old address, and it is a plain stream.
		initWithArena(&s, &arena);
		EXPECT_EQ(s.state, oldState) << c.name;
		EXPECT_FALSE(deflateIsRsync_(&s)) << c.name;
		EXPECT_TRUE(run(&s, in, {in.size()}, {Z_FINISH}, 65536, true) == plain) << c.name << ": zlib's own output";
		EXPECT_EQ(deflateEnd(&s), Z_OK);
		EXPECT_TRUE(arena.live.empty()) << c.name;
	}

	// A plain deflateCopy of a stream in the mode shares its allocator and
	// may outlive it; either end order frees through the caller's allocator.
	for (int sourceFirst = 0; sourceFirst < 2; sourceFirst++)
	{
		RecyclingArena arena;
		z_stream s, copy;
		initWithArena(&s, &arena);
		deflateSetRsyncParameters_(&s, ZRSYNC_KIND_SUM, 0, 4096);
		run(&s, Bytes(in.begin(), in.begin() + 20000), {20000}, {Z_NO_FLUSH}, 65536, true);
		ASSERT_EQ(deflateCopy(&copy, &s), Z_OK);
		EXPECT_FALSE(deflateIsRsync_(&copy));
		if (sourceFirst)
			deflateEnd(&s);
		Bytes rest(in.begin() + 20000, in.end());
		Bytes tail = run(&copy, rest, {rest.size()}, {Z_FINISH}, 65536, false);
		EXPECT_FALSE(tail.empty());
		deflateEnd(&copy);
		if (!sourceFirst)
			deflateEnd(&s);
		EXPECT_EQ(deflateRsyncStreamCount_(), before) << sourceFirst;
		EXPECT_TRUE(arena.live.empty()) << sourceFirst;
		EXPECT_EQ(arena.foreignOpaque, 0) << sourceFirst;
	}
}

TEST_F(ZRsync, BoundFigures)
{
	Stream on(6), off(6), small(6, Z_DEFAULT_STRATEGY, 9);
	deflateSetRsyncParameters_(&on.s, ZRSYNC_KIND_ADLER, 30, 4096);
	EXPECT_EQ(deflateBoundRsync_(&on.s, 1000000), 1125318u);
	EXPECT_EQ(deflateBoundRsync_(&off.s, 1000000), 1000318u);
	EXPECT_EQ(deflateBound(&on.s, 1000000), 1000318u) << "zlib's own bound is untouched";
	EXPECT_EQ(deflateBoundRsync_(nullptr, 100), 252u);
	// Other hash sizes: zlib's conservative bound, plus the mode's extra.
	deflateSetRsyncParameters_(&small.s, ZRSYNC_KIND_SUM, 30, 4096);
	EXPECT_EQ(deflateBoundRsync_(&small.s, 1000000), deflateBound(&small.s, 1000000) + 125000u);
}

TEST_F(ZRsync, LocalChangeMovesOnlyNearbyCutsAndTheOutputsFallBackIntoStep)
{
	Bytes in = mixedData(1 << 20, 21);
	Bytes changed = in;
	for (int i = 0; i < 16; i++)
		changed[500000 + i] ^= 0x5A;
	Bytes inserted = in;
	inserted.insert(inserted.begin() + 300000, {'i', 'n', 's', 'e', 'r', 't', '!'});

	// Bytes between the common start and the common end, the Adler-32
	// trailers (which always differ) left out.
	auto diffSpan = [](const Bytes &x, const Bytes &y) {
		size_t pre = 0, suf = 4;
		while (pre < x.size() && pre < y.size() && x[pre] == y[pre])
			pre++;
		while (suf < x.size() - pre && suf < y.size() - pre && x[x.size() - 1 - suf] == y[y.size() - 1 - suf])
			suf++;
		return x.size() - pre - suf;
	};
	for (const Bytes *other : {&changed, &inserted})
	{
		unsigned int l1 = 0, l2 = 0;
		unsigned char *z1 = (unsigned char *)zipDataEx(in.data(), (unsigned)in.size(), &l1, 9, true, 0);
		unsigned char *z2 = (unsigned char *)zipDataEx(other->data(), (unsigned)other->size(), &l2, 9, true, 0);
		Bytes a(z1, z1 + l1), b(z2, z2 + l2);
		memTrackFree(z1, MEMTRACK_BLOCK_ORDINARY);
		memTrackFree(z2, MEMTRACK_BLOCK_ORDINARY);
		EXPECT_EQ(inflateAll(b, other->size()), *other);
		size_t span = diffSpan(a, b);
		EXPECT_LT(span, a.size() / 20) << "the outputs differ only near the change (" << span << " of " << a.size() << ")";

		// Without the mode the whole tail differs.
		Bytes p1 = inflateAll(a, in.size());
		unsigned int m1 = 0, m2 = 0;
		unsigned char *y1 = (unsigned char *)zipDataEx(in.data(), (unsigned)in.size(), &m1, 9, false, 0);
		unsigned char *y2 = (unsigned char *)zipDataEx(other->data(), (unsigned)other->size(), &m2, 9, false, 0);
		EXPECT_GT(diffSpan(Bytes(y1, y1 + m1), Bytes(y2, y2 + m2)), m1 / 3);
		memTrackFree(y1, MEMTRACK_BLOCK_ORDINARY);
		memTrackFree(y2, MEMTRACK_BLOCK_ORDINARY);
	}

	// The byte-sum kind: cut points depend only on the last 30 bytes, so
	// after the change the two inputs cut at the same places.
	auto cutPositions = [](const Bytes &data) {
		std::vector<size_t> at;
		Stream st(1);
		deflateSetRsyncParameters_(&st.s, ZRSYNC_KIND_SUM, 30, 1024);
		unsigned char buf[8192];
		for (size_t i = 0; i < data.size(); i++)
		{
			uint32_t before = deflateRsyncCutCount_(&st.s);
			st.s.next_in = (Bytef *)data.data() + i;
			st.s.avail_in = 1;
			do
			{
				st.s.next_out = buf;
				st.s.avail_out = sizeof(buf);
				deflateRsync_(&st.s, Z_NO_FLUSH);
			} while (st.s.avail_out == 0);
			if (deflateRsyncCutCount_(&st.s) != before)
				at.push_back(i);
		}
		return at;
	};
	Bytes part(in.begin() + 480000, in.begin() + 560000);
	Bytes partChanged(changed.begin() + 480000, changed.begin() + 560000);
	std::vector<size_t> c1 = cutPositions(part), c2 = cutPositions(partChanged);
	std::vector<size_t> after1, after2;
	for (size_t p : c1)
		if (p >= 20000 + 16 + 31)
			after1.push_back(p);
	for (size_t p : c2)
		if (p >= 20000 + 16 + 31)
			after2.push_back(p);
	EXPECT_GT(after1.size(), 10u);
	EXPECT_EQ(after1, after2);
}
