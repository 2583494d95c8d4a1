#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"

#include <string>

#include "Money.h"
#include "Money_h_ast.h"
#include "earray.h"
#include "estring.h"
#include "textparser.h"
#include "textparserread.h"
#include "textparserwrite.h"

namespace {

struct M {
	Money m;
	M() { moneyInit(&m); }
	~M() { moneyDeInit(&m); }
};

std::string text(const Money &m)
{
	char *s = NULL;
	moneyToString(&s, &m);
	std::string out = s;
	estrDestroy(&s);
	return out;
}

const int64_t kInvalid = MONEY_INVALID_AMOUNT;

TEST(Money, TheCurrencyTable)
{
	EXPECT_EQ(moneyCurrencyCount(), 184);
	const MoneyCurrency *aed = moneyFindCurrency("aed");
	ASSERT_TRUE(aed);
	EXPECT_STREQ(aed->name, "UAE Dirham");
	EXPECT_EQ(aed->primaryLanguage, 1);
	EXPECT_EQ(aed->subLanguage, 14);
	EXPECT_EQ(moneyFindCurrency("BHD")->minorDigits, 3);
	EXPECT_EQ(moneyFindCurrency("JPY")->minorDigits, 0);
	EXPECT_STREQ(moneyGetCurrencyName("XXX"), "Invalid currency");
	EXPECT_STREQ(moneyGetCurrencyName("_Zen"), "Points");
	EXPECT_EQ(moneyGetCurrencyName("ABC"), nullptr);
	EXPECT_TRUE(isRealCurrency("USD"));
	EXPECT_FALSE(isRealCurrency("_Zen"));
}

TEST(Money, ANewAmountIsInvalidWithoutACurrency)
{
	Money *m = moneyCreate("EUR");
	EXPECT_EQ(INTERNAL_AMOUNT(*m), kInvalid);
	EXPECT_STREQ(INTERNAL_CURRENCY(*m), "EUR");
	EXPECT_EQ(text(*m), "(overflow)");
	moneyDestroy(m);
	M a;
	EXPECT_TRUE(moneyIsOverflow(&a.m));
	EXPECT_TRUE(!INTERNAL_CURRENCY(a.m) || !*INTERNAL_CURRENCY(a.m));
}

TEST(Money, FromTextTable)
{
	const struct {
		const char *text, *code;
		int64_t amount;
		const char *currency;
	} cases[] = {
		{"12.34", "USD", 1234, "USD"},
		{"12.3", "USD", kInvalid, "USD"},
		{"12", "USD", kInvalid, "USD"},
		{"abc", "USD", kInvalid, "USD"},
		{"12.34", "JPY", 12, "JPY"},
		{"0", "USD", 0, "USD"},
		{"0", "_Zen", 0, "_Zen"},
		{"-0.50", "USD", -50, "USD"},
		{"-12.34", "usd", -1234, "USD"},
		{"1.234", "BHD", 1234, "BHD"},
		{"12.3x", "USD", kInvalid, "USD"},   // not two digits
		{"12.-3", "USD", kInvalid, "USD"},
		{"5", "ABC", kInvalid, "XXX"},       // a real code without a row
		{"77", "_gems", 77, "_gems"},         // internal: no minor digits, case kept
		{"99999999999999999999", "_gems", kInvalid, "_gems"},             // beyond 64 bits
		{"92233720368547758.07", "USD", 9223372036854775807LL, "USD"},     // the largest
		{"92233720368547758.08", "USD", kInvalid, "USD"},                  // one more
	};
	for (const auto &c : cases) {
		M a;
		moneyFromString(&a.m, c.text, c.code);
		EXPECT_EQ(INTERNAL_AMOUNT(a.m), c.amount) << c.text << " " << c.code;
		EXPECT_STREQ(INTERNAL_CURRENCY(a.m), c.currency) << c.text << " " << c.code;
	}
}

TEST(Money, FromFloatRoundsToTheNearestAndRefusesTheOutOfRange)
{
	M a;
	moneyFromFloat(&a.m, 19.99f, "USD");
	EXPECT_EQ(INTERNAL_AMOUNT(a.m), 1999);
	moneyFromFloat(&a.m, -19.99f, "USD");
	EXPECT_EQ(INTERNAL_AMOUNT(a.m), -1999);
	moneyFromFloat(&a.m, 7.0f, "JPY");
	EXPECT_EQ(INTERNAL_AMOUNT(a.m), 7);
	HkAssertRecorder rec;
	moneyFromFloat(&a.m, 1e30f, "USD");
	EXPECT_EQ(INTERNAL_AMOUNT(a.m), kInvalid);
	EXPECT_TRUE(rec.raised("whole <= LLONG_MAX"));
	rec.clear();
	moneyFromFloat(&a.m, 0.125f, "USD"); // 12.5 cents
	EXPECT_TRUE(rec.raised("error < .01"));
}

TEST(Money, ArithmeticKeepsTheMarkerAndMakesItOnOverflowOrMixedCurrencies)
{
	M a, b, c;
	moneyFromInt64(&a.m, 1000, "USD");
	moneyFromInt64(&b.m, 234, "usd");
	moneyAdd(&a.m, &b.m);
	EXPECT_EQ(INTERNAL_AMOUNT(a.m), 1234);
	moneySubtract(&a.m, &b.m);
	EXPECT_EQ(INTERNAL_AMOUNT(a.m), 1000);
	moneyMultiply(&a.m, 1.5);
	EXPECT_EQ(INTERNAL_AMOUNT(a.m), 1500);
	moneyMultiply(&a.m, -0.3333);
	EXPECT_EQ(INTERNAL_AMOUNT(a.m), -499); // toward zero
	EXPECT_TRUE(moneyLessThan(&a.m, &b.m));
	EXPECT_FALSE(moneyEquals(&a.m, &b.m));

	// The marker stays.
	moneyInit(&c.m);
	moneyFromInt64(&c.m, kInvalid, "USD");
	moneyFromInt64(&b.m, 1, "USD");
	moneyAdd(&c.m, &b.m);
	EXPECT_EQ(INTERNAL_AMOUNT(c.m), kInvalid);
	EXPECT_EQ(text(c.m), "(overflow)");
	EXPECT_FALSE(moneyEquals(&c.m, &c.m));
	EXPECT_FALSE(moneyLessThan(&c.m, &b.m));

	// Overflow makes it instead of wrapping.
	const struct {
		int64_t x, y;
		bool add;
	} wraps[] = {{INT64_MAX, 1, true}, {INT64_MIN + 1, 2, false}, {INT64_MAX - 5, 6, true}};
	for (const auto &w : wraps) {
		moneyFromInt64(&a.m, w.x, "USD");
		moneyFromInt64(&b.m, w.y, "USD");
		if (w.add)
			moneyAdd(&a.m, &b.m);
		else
			moneySubtract(&a.m, &b.m);
		EXPECT_EQ(INTERNAL_AMOUNT(a.m), kInvalid) << w.x << " " << w.y;
	}
	moneyFromInt64(&a.m, INT64_MAX / 2, "USD");
	moneyMultiply(&a.m, 3.0);
	EXPECT_EQ(INTERNAL_AMOUNT(a.m), kInvalid);

	// Mixed currencies: the developer assertion, and the marker.
	HkAssertRecorder rec;
	moneyFromInt64(&a.m, 5, "USD");
	moneyFromInt64(&b.m, 5, "EUR");
	moneyAdd(&a.m, &b.m);
	EXPECT_TRUE(rec.contains("Performing binary operation on currencies of different types"));
	EXPECT_EQ(INTERNAL_AMOUNT(a.m), kInvalid);
}

TEST(Money, TextForms)
{
	const struct {
		int64_t amount;
		const char *code, *text;
	} cases[] = {
		{1234, "USD", "12.34"}, {-5, "USD", "-0.05"}, {5, "BHD", "0.005"}, {-1200, "JPY", "-1200"},
		{42, "_Zen", "42"}, {0, "EUR", "0.00"}, {INT64_MAX, "USD", "92233720368547758.07"},
	};
	for (const auto &c : cases) {
		M a;
		moneyFromInt64(&a.m, c.amount, c.code);
		EXPECT_EQ(text(a.m), c.text) << c.amount << " " << c.code;
	}
	// The locale form of US dollars has the dollar sign and the amount.
	M us;
	moneyFromInt64(&us.m, 123456, "USD");
	char *s = NULL;
	moneyToLocaleString(&s, &us.m);
	std::string local = s;
	EXPECT_NE(local.find("$"), std::string::npos) << local;
	EXPECT_NE(local.find("1,234.56"), std::string::npos) << local;
	moneyFromInt64(&us.m, 9, "_Zen");
	moneyToLocaleString(&s, &us.m);
	EXPECT_STREQ(s, "9");
	estrDestroy(&s);
}

TEST(Money, PointsCopiesArraysAndTheFiveQuarterScale)
{
	M a, b;
	moneyFromInt64(&a.m, 10, "_Zen");
	EXPECT_EQ(moneyGetPoints(&a.m), 10);
	EXPECT_STREQ(moneyGetPointsName("_Zen"), "Zen");
	moneyScaleFiveQuarters(&a.m);
	EXPECT_EQ(INTERNAL_AMOUNT(a.m), 13); // (50 + 3) / 4
	moneyFromInt64(&a.m, INT64_MAX / 4, "_Zen");
	moneyScaleFiveQuarters(&a.m);
	EXPECT_EQ(INTERNAL_AMOUNT(a.m), kInvalid);
	moneyFromInt64(&b.m, 10, "USD");
	moneyScaleFiveQuarters(&b.m); // real currencies are left alone
	EXPECT_EQ(INTERNAL_AMOUNT(b.m), 10);

	moneyCopy(&a.m, &b.m);
	EXPECT_EQ(INTERNAL_AMOUNT(a.m), 10);
	EXPECT_STREQ(INTERNAL_CURRENCY(a.m), "USD");
	EXPECT_NE(INTERNAL_CURRENCY(a.m), INTERNAL_CURRENCY(b.m));

	Money **list = NULL;
	eaPush(&list, moneyCreateFromInt64(1, "USD"));
	eaPush(&list, moneyCreateFromInt64(2, "_zen"));
	eaPush(&list, (Money *)StructCreate(parse_Money)); // no currency yet
	EXPECT_EQ(moneyArrayFindByCurrency(list, "_ZEN"), list[1]);
	EXPECT_EQ(moneyArrayFindByCurrency(list, ""), list[2]);
	EXPECT_EQ(moneyArrayFindByCurrency(list, "EUR"), nullptr);
	for (Money *m : std::vector<Money *>(list, list + eaSize(&list)))
		moneyDestroy(m);
	eaDestroy(&list);

	HkAssertRecorder rec;
	moneyGetPoints(&b.m);
	EXPECT_TRUE(rec.raised("!isRealCurrency(INTERNAL_CURRENCY(*money))"));
}

TEST(Money, TextRoundTripThroughTheFieldTable)
{
	M a, b;
	moneyFromString(&a.m, "-7.25", "GBP");
	char *s = NULL;
	ParserWriteText(&s, parse_Money, &a.m, 0, 0, 0, 0, 0, NULL);
	ASSERT_TRUE(s);
	EXPECT_EQ(ParserReadText(s, parse_Money, &b.m, 0, "money.txt", __FUNCTION__, __LINE__), 1) << s;
	EXPECT_EQ(INTERNAL_AMOUNT(b.m), -725);
	EXPECT_STREQ(INTERNAL_CURRENCY(b.m), "GBP");
	estrDestroy(&s);
}

} // namespace
