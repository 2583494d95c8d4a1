// The UTF-8 layer beside its peers: the buffer converters beside the bare
// Win32 converter, NFC of ASCII beside ICU's normaliser on the same text,
// the code-point count in bytes a second, and the allocating forms beside
// ICU's converter plus one allocation.
#include <windows.h>

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include "earray.h"
#include "estring.h"
#include "memtrack.h"
#include "utf8.h"
#include "utf8dup.h"

namespace {

// Holds the inputs shared by several benchmarks, with wideMixed being the UTF-16 form of mixed.
struct Texts {
	std::string ascii, mixed;
	std::u16string wideMixed;
	Texts()
	{
		Earray_InitSystem();
		// Two literals are split after a hex escape because "\x9Fe" or "\xAC5" would be read as
		// one longer escape. The set mixes one-, two- and three-byte characters, each of which is
		// a single UTF-16 unit.
		const char *words[] = {"report ", "caf\xC3\xA9 ", "stra\xC3\x9F" "e ", "\xE2\x82\xAC" "5 ", "na\xC3\xAFve ",
			"\xE6\x97\xA5\xE6\x9C\xAC "};
		while (ascii.size() < (1u << 20))
			ascii += "The quick brown fox jumps over the lazy dog. ";
		// 23302 copies of the 45-byte sentence make 1048590 bytes, so this trims 14 to reach
		// exactly 1 MiB. Cutting anywhere is fine in ASCII, where no character spans two bytes.
		ascii.resize(1u << 20);
		// Appends whole words, so the text never ends inside a character. One round of six words
		// is 40 bytes; 102 rounds and three more words end at 4101 bytes.
		for (int i = 0; mixed.size() < 4096; i++)
			mixed += words[i % 6];
		// A length of -1 makes the count include the terminator, so n is 3182 here and the string
		// is sized to 3181. The second call writes its final zero onto the string's own
		// terminator.
		int n = MultiByteToWideChar(CP_UTF8, 0, mixed.c_str(), -1, NULL, 0);
		wideMixed.resize((size_t)n - 1);
		MultiByteToWideChar(CP_UTF8, 0, mixed.c_str(), -1, (wchar_t *)&wideMixed[0], n);
	}
};
// The first call builds the texts. Benchmarks call it ahead of their loop, so that cost is not
// timed.
Texts &texts()
{
	static Texts t;
	return t;
}

void BM_NormalizeAscii_Ours(benchmark::State &state)
{
	const std::string &s = texts().ascii;
	char *e = NULL;
	estrCreate(&e);
	for (auto _ : state) {
		UTF8NormalizeString(s.c_str(), &e);
		benchmark::DoNotOptimize(e);
	}
	estrDestroy(&e);
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)s.size());
}
BENCHMARK(BM_NormalizeAscii_Ours);

// ICU's own NFC of the same text in UTF-16 (the conversion not counted).
void BM_NormalizeAscii_Icu(benchmark::State &state)
{
	const std::string &s = texts().ascii;
	// Widens byte by byte, which gives correct UTF-16 just because the text is ASCII.
	std::u16string w(s.begin(), s.end());
	std::u16string out(w.size() + 1, 0);
	UErrorCode err = U_ZERO_ERROR;
	// ICU owns this shared instance, so it is not closed here.
	const UNormalizer2 *nfc = unorm2_getNFCInstance(&err);
	for (auto _ : state) {
		// ICU functions return at once if the code passed in already holds a failure, so it is
		// reset before each call.
		err = U_ZERO_ERROR;
		benchmark::DoNotOptimize(unorm2_normalize(nfc, w.data(), (int32_t)w.size(), &out[0], (int32_t)out.size(), &err));
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)s.size());
}
BENCHMARK(BM_NormalizeAscii_Icu);

// NFC of "a" and n pairs of marks whose classes are out of order: ours stays
// linear in n, ICU's own reordering is quadratic (arg: n).
static std::string markRun(int n)
{
	// Each pair is U+0301 (class 230) followed by U+0316 (class 220), and canonical order wants
	// the lower class first. For n = 2 the marks sort to 0316 0316 0301 0301, and the first 0301
	// then joins the "a" as U+00E1. The text is 1 + 4n bytes long.
	std::string s = "a";
	for (int i = 0; i < n; i++)
		s += "\xCC\x81\xCC\x96";
	return s;
}

void BM_NormalizeMarkRun_Ours(benchmark::State &state)
{
	std::string s = markRun((int)state.range(0));
	char *e = NULL;
	estrCreate(&e);
	for (auto _ : state) {
		UTF8NormalizeString(s.c_str(), &e);
		benchmark::DoNotOptimize(e);
	}
	estrDestroy(&e);
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)s.size());
}
BENCHMARK(BM_NormalizeMarkRun_Ours)->Arg(256)->Arg(2048);

void BM_NormalizeMarkRun_Icu(benchmark::State &state)
{
	std::string s = markRun((int)state.range(0));
	// Builds the same sequence as markRun directly in UTF-16, 1 + 2n units. Throughput is still
	// reported on the UTF-8 size, so both sides divide by the same number of bytes.
	std::u16string w = u"a";
	for (int i = 0; i < (int)state.range(0); i++)
		w += u"\u0301\u0316";
	std::u16string out(w.size() + 1, 0);
	UErrorCode err = U_ZERO_ERROR;
	const UNormalizer2 *nfc = unorm2_getNFCInstance(&err);
	for (auto _ : state) {
		err = U_ZERO_ERROR;
		benchmark::DoNotOptimize(unorm2_normalize(nfc, w.data(), (int32_t)w.size(), &out[0], (int32_t)out.size(), &err));
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)s.size());
}
BENCHMARK(BM_NormalizeMarkRun_Icu)->Arg(256)->Arg(2048);

void BM_ToWide_Ours(benchmark::State &state)
{
	const std::string &s = texts().mixed;
	// Ample for the mixed text, which needs 3182 units with its terminator, so neither converter
	// is measured on a truncated result.
	static wchar_t buf[8192];
	for (auto _ : state)
		benchmark::DoNotOptimize(UTF8ToWideStrConvert(s.c_str(), buf, 8192));
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)s.size());
}
BENCHMARK(BM_ToWide_Ours);

void BM_ToWide_Win32(benchmark::State &state)
{
	const std::string &s = texts().mixed;
	static wchar_t buf[8192];
	for (auto _ : state)
		benchmark::DoNotOptimize(MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, buf, 8192));
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)s.size());
}
BENCHMARK(BM_ToWide_Win32);

void BM_ToUtf8_Ours(benchmark::State &state)
{
	const std::u16string &w = texts().wideMixed;
	static char buf[16384];
	for (auto _ : state)
		benchmark::DoNotOptimize(WideToUTF8StrConvert((const wchar_t *)w.c_str(), buf, 16384));
	// Counts the UTF-16 input at two bytes a unit. These rates compare with the other
	// wide-to-UTF-8 benchmark, not with the opposite direction, which counts UTF-8 bytes.
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)w.size() * 2);
}
BENCHMARK(BM_ToUtf8_Ours);

void BM_ToUtf8_Win32(benchmark::State &state)
{
	const std::u16string &w = texts().wideMixed;
	static char buf[16384];
	for (auto _ : state)
		benchmark::DoNotOptimize(
			WideCharToMultiByte(CP_UTF8, 0, (const wchar_t *)w.c_str(), -1, buf, 16384, NULL, NULL));
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)w.size() * 2);
}
BENCHMARK(BM_ToUtf8_Win32);

void BM_GetLength_Ascii(benchmark::State &state)
{
	const std::string &s = texts().ascii;
	for (auto _ : state)
		benchmark::DoNotOptimize(UTF8GetLength(s.c_str()));
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)s.size());
}
BENCHMARK(BM_GetLength_Ascii);

void BM_GetLength_Mixed(benchmark::State &state)
{
	const std::string &s = texts().mixed;
	for (auto _ : state)
		benchmark::DoNotOptimize(UTF8GetLength(s.c_str()));
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)s.size());
}
BENCHMARK(BM_GetLength_Mixed);

// The time covers conversion, allocation and release together, as in the ICU form. No byte rate is
// set, so compare the time per iteration.
void BM_WideDup_Ours(benchmark::State &state)
{
	const std::string &s = texts().mixed;
	for (auto _ : state) {
		wchar_t *w = UTF8ToWideStrDup(s.c_str());
		benchmark::DoNotOptimize(w);
		// The copy comes from the tracked allocator, so it is released with memTrackFree and not
		// with free.
		memTrackFree(w, MEMTRACK_BLOCK_ORDINARY);
	}
}
BENCHMARK(BM_WideDup_Ours);

// ICU's converter into one allocation of the needed size.
void BM_WideDup_Icu(benchmark::State &state)
{
	const std::string &s = texts().mixed;
	for (auto _ : state) {
		UErrorCode err = U_ZERO_ERROR;
		int32_t n = 0;
		// With no buffer and capacity 0, ICU just stores the needed length in n, without the
		// terminator, and reports a buffer overflow. That expected error has to be cleared, or the
		// real conversion below would do nothing.
		u_strFromUTF8(NULL, 0, &n, s.c_str(), (int32_t)s.size(), &err);
		err = U_ZERO_ERROR;
		UChar *w = (UChar *)malloc(((size_t)n + 1) * sizeof(UChar));
		// Capacity n + 1 leaves room for the terminator.
		u_strFromUTF8(w, n + 1, &n, s.c_str(), (int32_t)s.size(), &err);
		benchmark::DoNotOptimize(w);
		free(w);
	}
}
BENCHMARK(BM_WideDup_Icu);

void BM_Utf8Dup_Ours(benchmark::State &state)
{
	const std::u16string &w = texts().wideMixed;
	for (auto _ : state) {
		char *s = WideToUTF8StrDup((const wchar_t *)w.c_str());
		benchmark::DoNotOptimize(s);
		memTrackFree(s, MEMTRACK_BLOCK_ORDINARY);
	}
}
BENCHMARK(BM_Utf8Dup_Ours);

// Differs from BM_Utf8Dup_Ours just in passing the call site's file and line, so the gap between
// the two is the cost of that variant.
void BM_Utf8DupDbg_Ours(benchmark::State &state)
{
	const std::u16string &w = texts().wideMixed;
	for (auto _ : state) {
		char *s = WideToUTF8StrDup_dbg((const wchar_t *)w.c_str(), __FILE__, __LINE__);
		benchmark::DoNotOptimize(s);
		memTrackFree(s, MEMTRACK_BLOCK_ORDINARY);
	}
}
BENCHMARK(BM_Utf8DupDbg_Ours);

void BM_Utf8Dup_Icu(benchmark::State &state)
{
	const std::u16string &w = texts().wideMixed;
	for (auto _ : state) {
		UErrorCode err = U_ZERO_ERROR;
		int32_t n = 0;
		// The same two passes as in BM_WideDup_Icu, measuring first and then converting.
		u_strToUTF8(NULL, 0, &n, w.data(), (int32_t)w.size(), &err);
		err = U_ZERO_ERROR;
		char *s = (char *)malloc((size_t)n + 1);
		u_strToUTF8(s, n + 1, &n, w.data(), (int32_t)w.size(), &err);
		benchmark::DoNotOptimize(s);
		free(s);
	}
}
BENCHMARK(BM_Utf8Dup_Icu);

} // namespace

BENCHMARK_MAIN();
