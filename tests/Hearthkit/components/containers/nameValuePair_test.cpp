// Name/value pairs: the lookups, the text reader (a table of texts and
// outcomes, the copy modes, a bounded random run) and the pool.
#include "hk_test.h"

#include <string.h>

#include <string>
#include <vector>

#include "earray.h"
#include "hk_asserthook.h"
#include "hk_guardpage.h"
#include "memtrack.h"
#include "nameValuePair.h"
#include "nameValuePair_h_ast.h"
#include "textparser.h"
#include "threadsafememorypool.h"

extern "C" void hearthkitDoAutoRuns(void);
extern ThreadSafeMemoryPool tsmemPoolNameValuePair;

namespace {
struct NameValuePairTest : testing::Test
{
	static void SetUpTestSuite() { hearthkitDoAutoRuns(); }
};

std::string joined(NameValuePair **pairs)
{
	std::string s;
	for (int i = 0; i < eaSize(&pairs); i++) {
		if (i)
			s += ' ';
		s += std::string(pairs[i]->pName) + "=" + (pairs[i]->pValue ? pairs[i]->pValue : "(null)");
	}
	return s;
}

void destroyPairs(NameValuePair ***pairs)
{
	eaDestroyStruct(pairs, parse_NameValuePair);
}
} // namespace

namespace {
struct SplitCase {
	const char *text;
	const char *extra;
	const char *pairs; // null: fails
};
// clang-format off
const SplitCase kSplitCases[] = {
	{"b=2 a=1", "=", "a=1 b=2"},
	{"x=1 X=2", "=", nullptr},                 // duplicate ignoring case
	{"Cmd(a 1 b 2)", nullptr, "a=1 b=2"},
	{"Cmd(a 1 b 2) trailing ignored", nullptr, "a=1 b=2"},
	{"drop me ( a 1 b 2 )", nullptr, "a=1 b=2"},
	{"a 1 (b 2", nullptr, nullptr},            // "(" left open
	{"a 1 (b 2 (c 3)", nullptr, nullptr},      // a second "("
	{"a 1 b 2)", nullptr, nullptr},            // ")" without "("
	{"a 1 b 2 )", nullptr, nullptr},
	{"\"my.name\" 1", nullptr, "my.name=1"},
	{"\"my name\" 1", nullptr, nullptr},       // quoted name with a space
	{"\"..\" 1", nullptr, nullptr},            // no name character
	{"a \"two words\"", nullptr, "a=two words"},
	{"a \"unclosed", nullptr, nullptr},
	{"a 1 b", nullptr, nullptr},               // odd count
	{"a", nullptr, nullptr},
	{"", nullptr, nullptr},
	{"   \t\r\n", nullptr, nullptr},
	{"a-b 1", nullptr, nullptr},               // non-name character
	{"a:b.c 1", nullptr, "a:b.c=1"},
	{"\xc3\xa9t\xc3\xa9 1", nullptr, nullptr}, // bytes of 0x80 and above
	{"x=\"=\" y=(", "=", nullptr},
	{"k \"\"", nullptr, "k="},                  // empty quoted value
	{"k\"v\" z w", nullptr, "k=v z=w"},        // a quote ends a plain token
	{"ab 1 a 2 B 3", nullptr, "a=2 ab=1 B=3"}, // folded, then by length
	{"n1,v1;n2,v2", ",;", "n1=v1 n2=v2"},
	{"v $%^ w \"(\"", nullptr, "v=$%^ w=("},   // values may hold anything
};
// clang-format on
} // namespace

TEST_F(NameValuePairTest, ParsesTextsIntoSortedPairsOrFails)
{
	for (const SplitCase &c : kSplitCases) {
		SCOPED_TRACE(c.text);
		NameValuePair **pairs = NULL;
		bool ok = GetNameValuePairsFromString(c.text, &pairs, c.extra, NULL);
		EXPECT_EQ(ok, c.pairs != nullptr);
		if (c.pairs) {
			EXPECT_EQ(joined(pairs), c.pairs);
		} else {
			EXPECT_EQ(eaSize(&pairs), 0);
		}
		destroyPairs(&pairs);
	}
	NameValuePair **pairs = NULL;
	EXPECT_FALSE(GetNameValuePairsFromString(NULL, &pairs, NULL, NULL));
}

// The reusing split gives the same pairs as the plain one, case after case
// through one kept copy buffer and the records emptied after each case.
TEST_F(NameValuePairTest, ReusingSplitMatchesThePlainSplit)
{
	char *copy = NULL;
	uint32_t capacity = 0;
	NameValuePair **spares = NULL;
	std::string longText;
	for (int i = 0; i < 40; i++)
		longText += "name" + std::to_string(i) + " value" + std::to_string(i) + " ";
	std::vector<SplitCase> cases(std::begin(kSplitCases), std::end(kSplitCases));
	// 40 pairs, then a short text again (the outcomes are the plain split's).
	cases.push_back({longText.c_str(), nullptr, nullptr});
	cases.push_back({"b=2 a=1", "=", nullptr});
	for (int round = 0; round < 2; round++) {
		for (const SplitCase &c : cases) {
			SCOPED_TRACE(c.text);
			NameValuePair **plain = NULL, **reused = NULL;
			bool plainOk = GetNameValuePairsFromString(c.text, &plain, c.extra, NULL);
			bool reusedOk = GetNameValuePairsFromStringReusing(c.text, &reused, c.extra, &copy, &capacity, &spares);
			EXPECT_EQ(reusedOk, plainOk);
			EXPECT_EQ(joined(reused), joined(plain));
			if (reusedOk) {
				EXPECT_GE(capacity, strlen(c.text) + 1);
				for (int i = 0; i < eaSize(&reused); i++)
					EXPECT_TRUE(reused[i]->pName >= copy && reused[i]->pName < copy + capacity);
			}
			for (int i = 0; i < eaSize(&reused); i++) {
				reused[i]->pName = reused[i]->pValue = NULL;
				eaPush(&spares, reused[i]);
			}
			eaDestroy(&reused);
			destroyPairs(&plain);
		}
	}
	EXPECT_GT(eaSize(&spares), 0);
	destroyPairs(&spares);
	hkFree(copy);

	// A filled array is refused: the pairs would point into two texts.
	HkAssertRecorder rec;
	NameValuePair **pairs = NULL;
	ASSERT_TRUE(GetNameValuePairsFromString("a 1", &pairs, NULL, NULL));
	char *other = NULL;
	uint32_t otherCapacity = 0;
	EXPECT_FALSE(GetNameValuePairsFromStringReusing("b 2", &pairs, NULL, &other, &otherCapacity, NULL));
	EXPECT_EQ(eaSize(&pairs), 1);
	EXPECT_EQ(other, nullptr);
	destroyPairs(&pairs);
}

TEST_F(NameValuePairTest, TextCopyOnlyIntoAnEmptyArray)
{
	const char text[] = "beta 2 \"alpha\" \"one\"";
	NameValuePair **pairs = NULL;
	char *copy = NULL;
	ASSERT_TRUE(GetNameValuePairsFromString(text, &pairs, NULL, &copy));
	ASSERT_NE(copy, nullptr);
	ASSERT_EQ(eaSize(&pairs), 2);
	EXPECT_EQ(joined(pairs), "alpha=one beta=2");
	// The pairs point into the one copy, cut where each token ends.
	for (NameValuePair *p : std::vector<NameValuePair *>(pairs, pairs + 2)) {
		EXPECT_TRUE(p->pName >= copy && p->pName < copy + sizeof(text));
		EXPECT_TRUE(p->pValue >= copy && p->pValue < copy + sizeof(text));
	}
	EXPECT_STREQ(text, "beta 2 \"alpha\" \"one\""); // the caller's text untouched

	// A second read into the filled array makes owned copies, no text copy.
	char *second = NULL;
	ASSERT_TRUE(GetNameValuePairsFromString("gamma 3", &pairs, NULL, &second));
	EXPECT_EQ(second, nullptr);
	ASSERT_EQ(eaSize(&pairs), 3);
	EXPECT_TRUE(pairs[2]->pName < copy || pairs[2]->pName >= copy + sizeof(text));
	StructDestroy(parse_NameValuePair, eaPop(&pairs));
	// Pairs into the copy: free the records, then the copy.
	for (int i = 0; i < eaSize(&pairs); i++)
		tsmpFree(&tsmemPoolNameValuePair, pairs[i]);
	eaDestroy(&pairs);
	hkFree(copy);

	// A failed read leaves the copy pointer alone.
	char *untouched = (char *)"keep";
	EXPECT_FALSE(GetNameValuePairsFromString("a 1 b", &pairs, NULL, &untouched));
	EXPECT_STREQ(untouched, "keep");
}

TEST_F(NameValuePairTest, GetSetRemoveByNameIgnoringCase)
{
	NameValuePair **pairs = NULL;
	SetValueInNameValuePairs(&pairs, "Host", "127.0.0.1");
	SetValueInNameValuePairs(&pairs, "port", "80");
	SetValueInNameValuePairs(&pairs, "user", NULL);
	EXPECT_EQ(joined(pairs), "Host=127.0.0.1 port=80 user=(null)");
	SetValueInNameValuePairs(&pairs, "HOST", "localhost");
	SetValueInNameValuePairs(&pairs, "PORT", NULL);
	EXPECT_EQ(joined(pairs), "Host=localhost port=(null) user=(null)");
	EXPECT_STREQ(GetValueFromNameValuePairs(&pairs, "host"), "localhost");
	EXPECT_EQ(GetValueFromNameValuePairs(&pairs, "port"), nullptr);
	EXPECT_EQ(GetValueFromNameValuePairs(&pairs, "missing"), nullptr);
	RemoveNameValuePair(&pairs, "PORT");
	RemoveNameValuePair(&pairs, "missing");
	EXPECT_EQ(joined(pairs), "Host=localhost user=(null)");
	destroyPairs(&pairs);
}

TEST_F(NameValuePairTest, PairsComeFromTheirPoolAndASecondInitAsserts)
{
	EXPECT_EQ(tsmemPoolNameValuePair.structSize, 8u);
	EXPECT_EQ(ParserGetTableThreadSafeMemPool(parse_NameValuePair), &tsmemPoolNameValuePair);
	HkAssertRecorder rec;
	nameValuePairInit();
	ASSERT_EQ(rec.countKind(HK_RAISED_ASSERT), 1);
	EXPECT_STREQ(rec.last().expr, "!tsmemPoolNameValuePair.structSize");
	EXPECT_STREQ(rec.last().msg, "TSMP_CREATE called twice");
}

// Random texts over the bytes that steer the reader, each at the end of a
// guard page: no read past the text, and a failure outputs nothing.
TEST_F(NameValuePairTest, RandomTextsStayInsideTheirBytes)
{
	static const char alphabet[] = "ab_Z9.:\"() \t=-\x80";
	uint32_t seed = 59;
	HkGuardedBuffer<char> guard;
	ASSERT_NE(guard.base, nullptr);
	for (int run = 0; run < 4000; run++) {
		seed = seed * 1103515245u + 12345u;
		int len = 1 + (int)((seed >> 16) % 24);
		char *text = guard.tail((uint32_t)len + 1);
		for (int i = 0; i < len; i++) {
			seed = seed * 1103515245u + 12345u;
			text[i] = alphabet[(seed >> 16) % (sizeof(alphabet) - 1)];
		}
		text[len] = 0;
		NameValuePair **pairs = NULL;
		char *copy = NULL;
		bool ok = GetNameValuePairsFromString(text, &pairs, (run & 1) ? "=" : NULL, (run & 2) ? &copy : NULL);
		if (!ok) {
			EXPECT_EQ(eaSize(&pairs), 0) << text;
			EXPECT_EQ(copy, nullptr) << text;
		} else {
			EXPECT_GE(eaSize(&pairs), 1) << text;
		}
		if (copy) {
			for (int i = 0; i < eaSize(&pairs); i++)
				tsmpFree(&tsmemPoolNameValuePair, pairs[i]);
			eaDestroy(&pairs);
			hkFree(copy);
		} else {
			destroyPairs(&pairs);
		}
	}
}
