// StashTable beside std::unordered_map and absl::flat_hash_map: insert, hit
// lookup, miss lookup and remove with integer, address and string keys at
// 1e3, 1e5 and 1e6 entries; bytes per entry as a counter. Also what a user
// of the table meets beyond single lookups: iteration, churn through removed
// cells, the cost of growth (inserts into a presized table beside inserts
// from empty) and StashSet beside std::unordered_set.
// String rows compare like with like: "str" rows ignore ASCII case on both
// sides (the tables' default; the peers hash and compare folded bytes),
// "strCS" rows are case-sensitive on both sides.
#include <windows.h>

#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// Debian's absl was built for Linux: include it without the Windows branch.
#pragma push_macro("_WIN32")
#undef _WIN32
#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>
#pragma pop_macro("_WIN32")

#include "hk_bench.h"
#include "stashset.h"
#include "stashtable.h"

// ---- allocation counting for the std and absl containers -------------------

static size_t g_liveBytes;

// Adds each requested size to g_liveBytes and takes it off again on release, so the difference
// between two readings is what a container holds. Only the bytes asked for are counted, not what
// the heap adds around each block.
template <typename T> struct CountingAlloc {
	using value_type = T;
	CountingAlloc() = default;
	// The containers convert the allocator to the types they really allocate, such as nodes and
	// buckets. There is no state to carry over, because the counter is global.
	template <typename U> CountingAlloc(const CountingAlloc<U> &) {}
	T *allocate(size_t n)
	{
		g_liveBytes += n * sizeof(T);
		return static_cast<T *>(::operator new(n * sizeof(T)));
	}
	void deallocate(T *p, size_t n)
	{
		g_liveBytes -= n * sizeof(T);
		::operator delete(p);
	}
	// All instances are equal, which tells a container that a block from one may be released
	// through another.
	template <typename U> bool operator==(const CountingAlloc<U> &) const { return true; }
	template <typename U> bool operator!=(const CountingAlloc<U> &) const { return false; }
};

// A text looked up without regard to ASCII case: the peers' key for the
// case-insensitive rows (FNV-1a over the folded bytes, folded compare).
struct FoldedView {
	std::string_view s;
};

// Takes an unsigned char so that bytes from 128 up compare as positive numbers and pass through
// unchanged. 'A' (65) becomes 'a' (97).
static inline unsigned char foldAscii(unsigned char c)
{
	return c >= 'A' && c <= 'Z' ? (unsigned char)(c + 32) : c;
}

// Must fold exactly as FoldedEq does: keys that compare equal have to hash alike, or a lookup
// would search in the wrong place.
struct FoldedHash {
	size_t operator()(const FoldedView &v) const
	{
		// Unsigned 32-bit arithmetic, so the product wraps modulo 2^32 as FNV-1a expects.
		uint32_t h = 2166136261u;
		for (unsigned char c : v.s)
			h = (h ^ foldAscii(c)) * 16777619u;
		return h;
	}
	// Lets the same hasher serve containers keyed by plain string_view, as BM_StdSet uses it.
	size_t operator()(std::string_view v) const { return (*this)(FoldedView {v}); }
};

struct FoldedEq {
	bool operator()(const FoldedView &a, const FoldedView &b) const
	{
		// Comparing the lengths first also keeps the index into b within range in the loop below.
		if (a.s.size() != b.s.size())
			return false;
		for (size_t i = 0; i < a.s.size(); i++)
			if (foldAscii((unsigned char)a.s[i]) != foldAscii((unsigned char)b.s[i]))
				return false;
		return true;
	}
	bool operator()(std::string_view a, std::string_view b) const { return (*this)(FoldedView {a}, FoldedView {b}); }
};

// Chooses hash and equality for StdMap by key type. The general case takes what the standard
// library provides; FoldedView needs its own pair.
template <typename K> struct StdKeyOps {
	using Hash = std::hash<K>;
	using Eq = std::equal_to<K>;
};
template <> struct StdKeyOps<FoldedView> {
	using Hash = FoldedHash;
	using Eq = FoldedEq;
};
// The same choice for AbslMap. Integer, address and case-sensitive keys go through absl's hash,
// while FoldedView gets the functors that StdMap uses, so in those rows the peers differ only in
// the table.
template <typename K> struct AbslKeyOps {
	using Hash = absl::Hash<K>;
	using Eq = std::equal_to<K>;
};
template <> struct AbslKeyOps<FoldedView> {
	using Hash = FoldedHash;
	using Eq = FoldedEq;
};

// The allocator's value type must be the map's own element type, a pair with a const key.
template <typename K> using StdMap = std::unordered_map<K, void *, typename StdKeyOps<K>::Hash, typename StdKeyOps<K>::Eq, CountingAlloc<std::pair<const K, void *>>>;
template <typename K> using AbslMap = absl::flat_hash_map<K, void *, typename AbslKeyOps<K>::Hash, typename AbslKeyOps<K>::Eq, CountingAlloc<std::pair<const K, void *>>>;

// ---- key sets -----------------------------------------------------------------

struct Keys {
	// ints, addrs and strs are the stored keys. The Lookups vectors hold the same keys in shuffled
	// order, and the Misses vectors hold keys that are not stored.
	std::vector<int> ints, intMisses, intLookups;
	std::vector<const void *> addrs, addrMisses, addrLookups;
	std::vector<std::string> strs, strMisses;
	std::vector<std::string> strLookups; // equal text, other storage (no pointer shortcuts)
	// These point into strLookups and strMisses, so neither vector may change once they are
	// filled.
	std::vector<const char *> strLookupPtrs, strMissPtrs; // their texts, as the finds take them
	// Lookups and removes visit the keys in a shuffled order (not the order of insertion).
};

// Advances the caller's state and returns it whole. The arithmetic wraps modulo 2^32, and the
// fixed starting seed in keysFor makes every run use the same strings and orders.
static uint32_t lcg(uint32_t &s)
{
	s = s * 1664525u + 1013904223u;
	return s;
}

// Builds each key set once and keeps it until the program exits, so pointers and views into it
// stay valid across benchmarks. Any size other than 1000 and 100000 lands in the third set, which
// is returned as first built; only one such size may be used in a run.
static const Keys &keysFor(int n)
{
	static Keys k1e3, k1e5, k1e6;
	Keys &k = n == 1000 ? k1e3 : n == 100000 ? k1e5 : k1e6;
	if (!k.ints.empty())
		return k;
	uint32_t seed = 12345;
	// Distinct integers in random order: a permutation scrambled by an odd multiplier.
	for (int i = 0; i < n; i++) {
		// Stored keys have bit 0 set and misses have it clear, so no miss can equal a stored key.
		// For i = 0 the product is 0x9E3779B1: the key stays as it is and the miss becomes
		// 0x9E3779B2.
		k.ints.push_back((int)((uint32_t)(i + 1) * 2654435761u) | 1);
		k.intMisses.push_back((int)(((uint32_t)(i + 1) * 2654435761u) & ~1u) | 2);
	}
	// Address keys spread over the whole 32-bit space (16-byte aligned, as
	// heap blocks are), not consecutive blocks of one buffer, which would
	// flatter std's identity hash: an odd multiplier permutes 0 .. 2^28 - 1.
	for (int i = 0; i < n; i++) {
		// Stored keys multiply odd numbers and misses even ones. Since the multiplier permutes the
		// 28-bit range, the two never meet. For i = 0 the product masks to 0x0E3779B1, and the
		// shift gives the address 0xE3779B10. The addresses are only compared and hashed, never
		// read through.
		k.addrs.push_back((const void *)(uintptr_t)((((uint32_t)(2 * i + 1) * 0x9E3779B1u) & 0x0FFFFFFFu) << 4));
		k.addrMisses.push_back((const void *)(uintptr_t)((((uint32_t)(2 * i + 2) * 0x9E3779B1u) & 0x0FFFFFFFu) << 4));
	}
	char buf[64];
	for (int i = 0; i < n; i++) {
		uint32_t r = lcg(seed);
		int len = 0;
		const char *prefix = "texture/object_";
		while (prefix[len])
			buf[len] = prefix[len], len++;
		// Writes the digits of i with the lowest first, so 120 becomes "021". Reversal keeps the
		// numbers distinct, and the test after the write gives 0 its one digit. The longest text,
		// with six digits, takes 24 bytes of buf including the terminator.
		for (uint32_t v = (uint32_t)i; ; v /= 10) {
			buf[len++] = (char)('0' + v % 10);
			if (v < 10)
				break;
		}
		buf[len++] = '_';
		buf[len++] = (char)('a' + r % 26);
		buf[len] = 0;
		k.strs.push_back(buf);
		// The stored texts start with 't', so these differ from all of them even when case is
		// ignored.
		buf[0] = 'm'; // misses: same length, other first letter
		k.strMisses.push_back(buf);
	}
	std::vector<int> order(n);
	for (int i = 0; i < n; i++)
		order[i] = i;
	// Fisher-Yates shuffle: position i swaps with one of 0 to i.
	for (int i = n - 1; i > 0; i--)
		std::swap(order[i], order[lcg(seed) % (uint32_t)(i + 1)]);
	// Shuffled once more from the order of the hits, so the misses follow a sequence of their own.
	std::vector<int> missOrder = order;
	for (int i = n - 1; i > 0; i--)
		std::swap(missOrder[i], missOrder[lcg(seed) % (uint32_t)(i + 1)]);
	// The misses are rearranged from copies, because writing them in place would overwrite entries
	// that are still to be read.
	std::vector<int> im = k.intMisses;
	std::vector<const void *> am = k.addrMisses;
	std::vector<std::string> sm = k.strMisses;
	for (int i = 0; i < n; i++) {
		k.intMisses[i] = im[missOrder[i]];
		k.addrMisses[i] = am[missOrder[i]];
		k.strMisses[i] = sm[missOrder[i]];
	}
	for (int i = 0; i < n; i++) {
		k.intLookups.push_back(k.ints[order[i]]);
		k.addrLookups.push_back(k.addrs[order[i]]);
		k.strLookups.push_back(k.strs[order[i]]);
	}
	// The pointers are taken only after both string vectors are complete. A push_back that
	// reallocates moves the strings, and a short text stored inside its string object would then
	// change its address.
	for (int i = 0; i < n; i++) {
		k.strLookupPtrs.push_back(k.strLookups[i].c_str());
		k.strMissPtrs.push_back(k.strMisses[i].c_str());
	}
	return k;
}

enum KeyKind { KInt, KAddr, KStr, KStrCS };
// The two insert operations build a container within each pass; the others start from a filled
// one.
enum Op { OInsert, OHit, OMiss, ORemove, OInsertPresized, OIterate, OChurn };

// ---- StashTable ---------------------------------------------------------------

static StashTable stashBuild(KeyKind kind, const Keys &k, int n, uint32_t uiInitialSize = 0)
{
	// An initial size of 0 leaves the table to grow while it is filled. Only the string kinds take
	// a mode, which decides whether case counts.
	StashTable t = kind == KInt ? stashTableCreateInt(uiInitialSize)
	             : kind == KAddr ? stashTableCreateAddress(uiInitialSize)
	             : stashTableCreateWithStringKeys(uiInitialSize, kind == KStrCS ? StashCaseSensitive : StashDefault);
	for (int i = 0; i < n; i++) {
		// Values start at 1, so no stored value is a null pointer.
		void *v = (void *)(uintptr_t)(i + 1);
		if (kind == KInt)
			stashIntAddPointer(t, k.ints[i], v, false);
		else if (kind == KAddr)
			stashAddressAddPointer(t, k.addrs[i], v, false);
		else
			stashAddPointer(t, k.strLookupPtrs[i], v, false);
	}
	return t;
}

// One pass of lookups. The key vector and the find are chosen outside the
// timed loop, as the maps' loop does, so both run the same per-key work.
template <typename K, typename Find>
static void stashLookups(StashTable t, const std::vector<K> &q, Find find)
{
	// Adding up the values gives the finds a result that is used, so the compiler cannot drop
	// them.
	uintptr_t sum = 0;
	void *v;
	const size_t n = q.size();
	for (size_t i = 0; i < n; i++) {
		find(t, q[i], &v);
		sum += (uintptr_t)v;
	}
	benchmark::DoNotOptimize(sum);
}

static void BM_Stash(benchmark::State &state, KeyKind kind, Op op)
{
	int n = (int)state.range(0);
	const Keys &k = keysFor(n);
	// The insert rows create their table inside the loop. The others get a filled one here, before
	// the clock starts.
	StashTable t = op == OInsert || op == OInsertPresized ? nullptr : stashBuild(kind, k, n);
	double bytes = 0;
	for (auto _ : state) {
		if (op == OInsert || op == OInsertPresized) {
			// Room for a third more than n, so the entries fill at most three quarters: 1000
			// entries ask for 1334.
			t = stashBuild(kind, k, n, op == OInsertPresized ? (uint32_t)n * 4 / 3 + 1 : 0);
			// Reading the memory use and destroying the table happen with the clock stopped, so
			// only the building is measured.
			state.PauseTiming();
			bytes = (double)stashGetMemoryUsage(t) / n;
			stashTableDestroy(t);
			state.ResumeTiming();
		} else if (op == ORemove) {
			// The previous pass has emptied the table, so a full one is put in its place while the
			// clock is stopped.
			state.PauseTiming();
			stashTableDestroy(t);
			t = stashBuild(kind, k, n);
			state.ResumeTiming();
			void *v;
			for (int i = 0; i < n; i++) {
				if (kind == KInt)
					stashIntRemovePointer(t, k.intLookups[i], &v);
				else if (kind == KAddr)
					stashAddressRemovePointer(t, k.addrLookups[i], &v);
				else
					stashRemovePointer(t, k.strLookups[i].c_str(), &v);
			}
		} else if (op == OIterate) {
			StashTableIterator it;
			StashElement e;
			uintptr_t sum = 0;
			stashGetIterator(t, &it);
			while (stashGetNextElement(&it, &e))
				sum += (uintptr_t)stashElementGetPointer(e);
			benchmark::DoNotOptimize(sum);
		} else if (op == OChurn) {
			// Each key removed and added back with another value: every add
			// probes past the removed cells the removes leave.
			for (int i = 0; i < n; i++) {
				// Each pass leaves n entries behind as it found them, so the next one needs no
				// rebuilding.
				void *v = (void *)(uintptr_t)(i + 2);
				if (kind == KInt) {
					stashIntRemovePointer(t, k.intLookups[i], nullptr);
					stashIntAddPointer(t, k.intLookups[i], v, false);
				} else if (kind == KAddr) {
					stashAddressRemovePointer(t, k.addrLookups[i], nullptr);
					stashAddressAddPointer(t, k.addrLookups[i], v, false);
				} else {
					stashRemovePointer(t, k.strLookupPtrs[i], nullptr);
					stashAddPointer(t, k.strLookupPtrs[i], v, false);
				}
			}
		} else if (kind == KInt) {
			// The lambda's type is a template argument, so the compiler sees which find is called,
			// and the kind of key is not tested again for each lookup.
			stashLookups(t, op == OHit ? k.intLookups : k.intMisses, [](StashTable s, int key, void **v) { return stashIntFindPointer(s, key, v); });
		} else if (kind == KAddr) {
			stashLookups(t, op == OHit ? k.addrLookups : k.addrMisses, [](StashTable s, const void *key, void **v) { return stashAddressFindPointer(s, key, v); });
		} else {
			stashLookups(t, op == OHit ? k.strLookupPtrs : k.strMissPtrs, [](StashTable s, const char *key, void **v) { return stashFindPointer(s, key, v); });
		}
	}
	// The insert rows have already measured and destroyed their tables in the loop, and t there
	// points to a destroyed one. For the remove row the reading comes after the last pass has
	// taken all keys out.
	if (op != OInsert && op != OInsertPresized) {
		bytes = (double)stashGetMemoryUsage(t) / n;
		stashTableDestroy(t);
	}
	state.counters["bytes_per_entry"] = bytes;
	state.SetItemsProcessed(state.iterations() * n);
}

// ---- std::unordered_map and absl::flat_hash_map ------------------------------------

template <template <typename> class Map, typename K>
static void mapBuild(Map<K> &m, const std::vector<K> &keys, int n)
{
	// emplace leaves the value alone if the key is already present.
	for (int i = 0; i < n; i++)
		m.emplace(keys[i], (void *)(uintptr_t)(i + 1));
}

// Runs one operation for either peer. Map cannot be deduced from the alias templates, so callers
// spell out both template arguments.
template <template <typename> class Map, typename K>
static void BM_MapT(benchmark::State &state, const std::vector<K> &keys, const std::vector<K> &lookups, const std::vector<K> &misses, Op op)
{
	int n = (int)state.range(0);
	double bytes = 0;
	Map<K> *m = nullptr;
	if (op != OInsert && op != OInsertPresized) {
		size_t before = g_liveBytes;
		// Held by pointer so that the remove row can delete and rebuild it while the clock is
		// stopped.
		m = new Map<K>();
		mapBuild<Map, K>(*m, keys, n);
		// The map object itself does not come from the allocator, so its size is added to the
		// counted bytes.
		bytes = (double)(g_liveBytes - before + sizeof(Map<K>)) / n;
	}
	for (auto _ : state) {
		if (op == OInsert || op == OInsertPresized) {
			size_t before = g_liveBytes;
			Map<K> fresh;
			if (op == OInsertPresized)
				fresh.reserve((size_t)n);
			mapBuild<Map, K>(fresh, keys, n);
			state.PauseTiming();
			bytes = (double)(g_liveBytes - before + sizeof(Map<K>)) / n;
			// Clears the entries with the clock stopped. What the destructor still has to release
			// at the end of the block falls after timing resumes.
			fresh.clear();
			state.ResumeTiming();
		} else if (op == ORemove) {
			state.PauseTiming();
			delete m;
			m = new Map<K>();
			mapBuild<Map, K>(*m, keys, n);
			state.ResumeTiming();
			for (int i = 0; i < n; i++)
				m->erase(lookups[i]);
		} else if (op == OIterate) {
			uintptr_t sum = 0;
			for (const auto &e : *m)
				sum += (uintptr_t)e.second;
			benchmark::DoNotOptimize(sum);
		} else if (op == OChurn) {
			for (int i = 0; i < n; i++) {
				// The erase has to come first, since emplace would not replace the value of a key
				// that is present.
				m->erase(lookups[i]);
				m->emplace(lookups[i], (void *)(uintptr_t)(i + 2));
			}
		} else {
			const std::vector<K> &q = op == OHit ? lookups : misses;
			uintptr_t sum = 0;
			for (int i = 0; i < n; i++) {
				auto it = m->find(q[i]);
				// A miss returns end(), which must not be dereferenced, so it adds 0.
				sum += it == m->end() ? 0 : (uintptr_t)it->second;
			}
			benchmark::DoNotOptimize(sum);
		}
	}
	// Still null in the insert rows, where delete does nothing.
	delete m;
	state.counters["bytes_per_entry"] = bytes;
	state.SetItemsProcessed(state.iterations() * n);
}

// The views refer to the strings in v without copying them, so v must outlive the result and stay
// unchanged. The static key sets meet both conditions.
static std::vector<std::string_view> views(const std::vector<std::string> &v)
{
	std::vector<std::string_view> out;
	out.reserve(v.size());
	for (const std::string &s : v)
		out.emplace_back(s);
	return out;
}

static std::vector<FoldedView> foldedViews(const std::vector<std::string> &v)
{
	std::vector<FoldedView> out;
	out.reserve(v.size());
	for (const std::string &s : v)
		out.push_back(FoldedView {s});
	return out;
}

// Picks the key vectors for the kind and passes them to BM_MapT as stored keys, hits and misses,
// in that order.
template <template <typename> class Map>
static void BM_Map(benchmark::State &state, KeyKind kind, Op op)
{
	int n = (int)state.range(0);
	const Keys &k = keysFor(n);
	if (kind == KInt) {
		BM_MapT<Map, int>(state, k.ints, k.intLookups, k.intMisses, op);
	} else if (kind == KAddr) {
		BM_MapT<Map, const void *>(state, k.addrs, k.addrLookups, k.addrMisses, op);
	} else if (kind == KStrCS) {
		// Each peer's instantiation has its own static vectors, filled once per size. They are
		// built here, ahead of the timed loop.
		static std::vector<std::string_view> s[3], l[3], m[3];
		int slot = n == 1000 ? 0 : n == 100000 ? 1 : 2;
		if (s[slot].empty()) {
			s[slot] = views(k.strs);
			l[slot] = views(k.strLookups);
			m[slot] = views(k.strMisses);
		}
		BM_MapT<Map, std::string_view>(state, s[slot], l[slot], m[slot], op);
	} else {
		static std::vector<FoldedView> s[3], l[3], m[3];
		// Must select slots the same way keysFor selects its sets, because the cached views point
		// into that set.
		int slot = n == 1000 ? 0 : n == 100000 ? 1 : 2;
		if (s[slot].empty()) {
			s[slot] = foldedViews(k.strs);
			l[slot] = foldedViews(k.strLookups);
			m[slot] = foldedViews(k.strMisses);
		}
		BM_MapT<Map, FoldedView>(state, s[slot], l[slot], m[slot], op);
	}
}

// ---- StashSet beside std::unordered_set -------------------------------------

static void BM_StashSet(benchmark::State &state, Op op)
{
	int n = (int)state.range(0);
	const Keys &k = keysFor(n);
	StashSet set = nullptr;
	// Shared by the insert row, which times it, and the lookup rows, which call it once
	// beforehand.
	auto build = [&]() {
		StashSet s = stashSetCreate(0);
		for (int i = 0; i < n; i++)
			stashSetAdd(s, k.strs[i].c_str(), false, nullptr);
		return s;
	};
	if (op != OInsert)
		set = build();
	for (auto _ : state) {
		if (op == OInsert) {
			StashSet s = build();
			state.PauseTiming();
			stashSetDestroy(s);
			state.ResumeTiming();
			continue;
		}
		// Any operation other than a hit is treated as a miss here, so registerAll passes only
		// insert, hit and miss.
		const std::vector<const char *> &q = op == OHit ? k.strLookupPtrs : k.strMissPtrs;
		uintptr_t sum = 0;
		for (int i = 0; i < n; i++) {
			// Reset for each key, so that an address found earlier is not added again.
			const char *stored = nullptr;
			stashSetFind(set, q[i], &stored);
			sum += (uintptr_t)stored;
		}
		benchmark::DoNotOptimize(sum);
	}
	stashSetDestroy(set);
	state.SetItemsProcessed(state.iterations() * n);
}

static void BM_StdSet(benchmark::State &state, Op op)
{
	int n = (int)state.range(0);
	const Keys &k = keysFor(n);
	std::vector<std::string_view> strs = views(k.strs), hits = views(k.strLookups), misses = views(k.strMisses);
	std::unordered_set<std::string_view, FoldedHash, FoldedEq> set; // case-insensitive, as StashSet
	if (op != OInsert)
		set.insert(strs.begin(), strs.end());
	for (auto _ : state) {
		if (op == OInsert) {
			std::unordered_set<std::string_view, FoldedHash, FoldedEq> s;
			for (int i = 0; i < n; i++)
				s.insert(strs[i]);
			// The size depends on the inserts, so using it keeps them from being optimized away.
			benchmark::DoNotOptimize(s.size());
			continue;
		}
		const std::vector<std::string_view> &q = op == OHit ? hits : misses;
		size_t sum = 0;
		for (int i = 0; i < n; i++)
			sum += set.count(q[i]);
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * n);
}

static void registerAll()
{
	struct { const char *name; KeyKind kind; } kinds[] = {{"int", KInt}, {"addr", KAddr}, {"str", KStr}, {"strCS", KStrCS}};
	struct { const char *name; Op op; } ops[] = {{"insert", OInsert}, {"hit", OHit}, {"miss", OMiss}, {"remove", ORemove},
	                                          {"insertPresized", OInsertPresized}, {"iterate", OIterate}, {"churn", OChurn}};
	// Names are made of table, operation and key kind, such as "stash/hit/strCS", and the library
	// appends the size. Seven operations on four kinds for three tables give 84 rows, and the sets
	// add 6 more.
	for (auto &o : ops) {
		if (o.op == OInsert || o.op == OHit || o.op == OMiss) {
			std::string suffix = std::string(o.name) + "/str";
			benchmark::RegisterBenchmark(("stashset/" + suffix).c_str(), BM_StashSet, o.op)->Apply(hkBenchSizes<1000, 100000, 1000000>)->Unit(benchmark::kMicrosecond);
			benchmark::RegisterBenchmark(("stdset/" + suffix).c_str(), BM_StdSet, o.op)->Apply(hkBenchSizes<1000, 100000, 1000000>)->Unit(benchmark::kMicrosecond);
		}
		for (auto &kd : kinds) {
			std::string suffix = std::string(o.name) + "/" + kd.name;
			benchmark::RegisterBenchmark(("stash/" + suffix).c_str(), BM_Stash, kd.kind, o.op)->Apply(hkBenchSizes<1000, 100000, 1000000>)->Unit(benchmark::kMicrosecond);
			benchmark::RegisterBenchmark(("std/" + suffix).c_str(), BM_Map<StdMap>, kd.kind, o.op)->Apply(hkBenchSizes<1000, 100000, 1000000>)->Unit(benchmark::kMicrosecond);
			benchmark::RegisterBenchmark(("absl/" + suffix).c_str(), BM_Map<AbslMap>, kd.kind, o.op)->Apply(hkBenchSizes<1000, 100000, 1000000>)->Unit(benchmark::kMicrosecond);
		}
	}
}

int main(int argc, char **argv)
{
	// The rows are registered by calls at run time and not by static macros, so this must come
	// before RunSpecifiedBenchmarks.
	registerAll();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
