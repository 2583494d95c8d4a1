/*
 * Checks the helpers that turn UTF-8 into UTF-16 and back, comparing both the text they produce
 * and the size of the block they allocate. The plain duplicates hand back tracked blocks that each
 * test frees through release, while the EString form refills one string that the test destroys at
 * the end. The cached form returns pooled strings, so it is compared by pointer and nothing is
 * freed.
 */
#include <windows.h>

#include "hk_test.h"
#include "hk_asserthook.h"

#include <string.h>
#include <string>

#include "earray.h"
#include "estring.h"
#include "memtrack.h"
#include "stringcache.h"
#include "utf8dup.h"

// The pointer's initializer registers the environment before main, so Earray_InitSystem runs ahead
// of the first test. The framework owns and deletes the object.
static struct Utf8DupTestSetUp : ::testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
} *const sSetUp = (Utf8DupTestSetUp *)::testing::AddGlobalTestEnvironment(new Utf8DupTestSetUp);

static std::u16string units(const wchar_t *w, size_t n)
{
	return std::u16string((const char16_t *)w, n);
}

static void release(void *p)
{
	memTrackFree(p, MEMTRACK_BLOCK_ORDINARY);
}

TEST(Utf8Dup, ToWideSizesAndNull)
{
	EXPECT_EQ(UTF8ToWideStrDup(NULL), nullptr);
	struct {
		const char *in;
		std::u16string out;
	} cases[] = {{"", u""}, {"abc", u"abc"}, {"h\xC3\xA9", u"h\u00e9"}, {"\xF0\x9F\x98\x80", u"\U0001F600"}};
	for (auto &c : cases) {
		wchar_t *w = UTF8ToWideStrDup(c.in);
		ASSERT_NE(w, nullptr);
		EXPECT_EQ(units(w, c.out.size() + 1), c.out + u'\0') << c.in;
		// The block is sized from the input's bytes, not from the converted text: "h\xC3\xA9" has
		// 3 bytes, so 4 units are allocated although 3 are used.
		EXPECT_EQ(memTrackBlockSize(w), (strlen(c.in) + 1) * sizeof(wchar_t)) << c.in;
		release(w);
	}
}

TEST(Utf8Dup, MultiString)
{
	EXPECT_EQ(UTF8ToWideMultiStrDup(NULL), nullptr);
	struct {
		std::string in;
		std::u16string out;
		size_t allocUnits;
	} cases[] = {
		{std::string("a\0bc\0\0", 6), std::u16string(u"a\0bc\0\0", 6), 7},
		{std::string("\0\0", 2), std::u16string(u"\0\0", 2), 3},
		{std::string("\0x\0\0", 4), std::u16string(u"\0x\0\0", 4), 5},
		{std::string("\xC3\xA9\0z\0\0", 6), std::u16string(u"\u00e9\0z\0\0", 5), 7},
	};
	for (auto &c : cases) {
		// Two NULs in a row end the list, so a leading empty entry does not. The allocation is one
		// unit per input byte plus one, as in 6 bytes giving 7 units.
		wchar_t *w = UTF8ToWideMultiStrDup(c.in.data());
		ASSERT_NE(w, nullptr);
		EXPECT_EQ(units(w, c.out.size()), c.out);
		EXPECT_EQ(memTrackBlockSize(w), c.allocUnits * sizeof(wchar_t));
		release(w);
	}
}

TEST(Utf8Dup, EStringForm)
{
	char *e = NULL;
	// A length of 0 means the text is measured up to its terminator.
	WideToUTF8EString(L"h\u00e9", 0, &e);
	EXPECT_STREQ(e, "h\xC3\xA9");
	EXPECT_EQ(estrLength(&e), 3u);
	WideToUTF8EString(L"x", 1, &e);
	EXPECT_STREQ(e, "x");
	WideToUTF8EString(NULL, 0, &e);
	ASSERT_NE(e, nullptr);
	EXPECT_STREQ(e, "");
	// A stated length shorter than the text: the text does not fit, empty.
	WideToUTF8EString(L"\u20ac\u20ac\u20ac\u20ac", 1, &e);
	EXPECT_STREQ(e, "");
	std::u16string big(1000, u'\u20ac');
	WideToUTF8EString((const wchar_t *)big.c_str(), 0, &e);
	EXPECT_EQ(estrLength(&e), 3000u);
	estrDestroy(&e);
}

TEST(Utf8Dup, ToUtf8ExactSizes)
{
	EXPECT_EQ(WideToUTF8StrDup(NULL), nullptr);
	char *empty = WideToUTF8StrDup_dbg(NULL, __FILE__, __LINE__);
	ASSERT_NE(empty, nullptr);
	EXPECT_STREQ(empty, "");
	release(empty);
	struct {
		const wchar_t *in;
		const char *out;
	} cases[] = {{L"", ""}, {L"abc", "abc"}, {L"h\u00e9", "h\xC3\xA9"}, {L"\U0001F600!", "\xF0\x9F\x98\x80!"}};
	for (auto &c : cases) {
		char *a = WideToUTF8StrDup(c.in);
		char *b = WideToUTF8StrDup_dbg(c.in, __FILE__, __LINE__);
		EXPECT_STREQ(a, c.out);
		EXPECT_STREQ(b, c.out);
		EXPECT_EQ(memTrackBlockSize(a), strlen(c.out) + 1);
		EXPECT_EQ(memTrackBlockSize(b), strlen(c.out) + 1);
		release(a);
		release(b);
	}
	std::u16string big(1500, u'\u00e9'); // past the scratch EString's first 1010 bytes
	char *b = WideToUTF8StrDup_dbg((const wchar_t *)big.c_str(), __FILE__, __LINE__);
	EXPECT_EQ(strlen(b), 3000u);
	release(b);
}

TEST(Utf8Dup, CachedForm)
{
	const char *a = WideToUTF8StringCached(L"Caf\u00e9Cached28");
	ASSERT_NE(a, nullptr);
	// The literal is split because the C of Cached28 would otherwise be read as part of the hex
	// escape.
	EXPECT_EQ(a, allocAddString("Caf\xC3\xA9" "Cached28"));
	EXPECT_EQ(WideToUTF8StringCached(L"CAF\u00e9CACHED28"), a);
	EXPECT_EQ(WideToUTF8StringCached(L"caf\u00e9cached28"), a);
	// Pooled first here: canonical case; pooled earlier: the pooled case.
	EXPECT_STREQ(WideToUTF8StringCached(L"wIDE nAME_cached"), "Wide Name_Cached");
	// The pool ignores ASCII case and keeps the spelling that was added first, so a later lookup
	// returns this pointer unchanged.
	const char *kept = allocAddString_dbg("mIxEdKept28", 0, 0, 0, __FILE__, __LINE__);
	EXPECT_EQ(WideToUTF8StringCached(L"MIXEDKEPT28"), kept);
	EXPECT_STREQ(kept, "mIxEdKept28");
	// Longer than the scratch string's first capacity.
	std::wstring longText(3000, L'\u20ac');
	const char *euro = WideToUTF8StringCached(longText.c_str());
	ASSERT_NE(euro, nullptr);
	EXPECT_EQ(strlen(euro), 9000u);
	const char *empty = WideToUTF8StringCached(NULL);
	ASSERT_NE(empty, nullptr);
	EXPECT_STREQ(empty, "");
	EXPECT_EQ(empty, allocAddString(""));
}
