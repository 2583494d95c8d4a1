// Money amounts: the currency table, setters, arithmetic and texts.
#include "Money.h"

#include <limits.h>
#include <math.h>
#include <string.h>

#include <windows.h>

#include "Money_h_ast.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "memtrack.h"
#include "stashtable.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "threadutil.h"
#include "utf8.h"

#include "autorun.h"

// Builds, combines and prints money amounts held as a whole count of minor units beside a currency
// code. Text, float and integer input all pass through setValue, which checks the code against the
// currency table and stores both parts. Arithmetic works on the stored count, writes
// MONEY_INVALID_AMOUNT when a result can't be held and passes that marker on from its inputs.
// Printing goes the other way and splits the count by the currency's minor digits. The lookup
// table is the one piece of shared state, filled on the first lookup.
AUTO_MEMBUDGET("GameSystems");

// ISO 4217 codes, names and minor digits, with the Windows language
// (primary, sub-language) that formats each.
static const MoneyCurrency kCurrencies[] = {
	{"ADP", "Andorran Peseta", 0, 3, 0},
	{"AED", "UAE Dirham", 2, 1, 14},
	{"AFA", "Afghani", 2, 1, 0},
	{"ALL", "Lek", 2, 28, 1},
	{"AMD", "Armenian Dram", 2, 43, 1},
	{"ANG", "Netherlands Antillian Guilder", 2, 19, 1},
	{"AOA", "Kwanza", 2, 22, 0},
	{"ARS", "Argentine Peso", 2, 10, 11},
	{"ATS", "Schilling", 2, 7, 3},
	{"AUD", "Australian Dollar", 2, 9, 3},
	{"AWG", "Aruban Guilder", 2, 19, 0},
	{"AZM", "Azerbaijanian Manat", 2, 44, 1},
	{"BAM", "Convertible Marks", 2, 26, 2},
	{"BBD", "Barbados Dollar", 2, 9, 9},
	{"BDT", "Taka", 2, 69, 1},
	{"BEF", "Belgian Franc", 0, 19, 2},
	{"BGL", "Lev", 2, 2, 1},
	{"BGN", "Bulgarian Lev", 2, 2, 1},
	{"BHD", "Bahraini Dinar", 3, 1, 0},
	{"BIF", "Burundi Franc", 0, 12, 0},
	{"BMD", "Bermudian Dollar", 2, 9, 0},
	{"BND", "Brunei Dollar", 2, 62, 2},
	{"BOB", "Boliviano", 2, 10, 16},
	{"BOV", "Mvdol", 2, 10, 16},
	{"BRL", "Brazilian Real", 2, 22, 1},
	{"BSD", "Bahamian Dollar", 2, 9, 0},
	{"BTN", "Ngultrum", 2, 0, 0},
	{"BWP", "Pula", 2, 9, 0},
	{"BYB", "Belarussian Ruble", 0, 35, 1},
	{"BYR", "Belarussian Ruble", 0, 35, 1},
	{"BZD", "Belize Dollar", 2, 10, 10},
	{"CAD", "Canadian Dollar", 2, 9, 4},
	{"CDF", "Franc Congolais", 2, 12, 0},
	{"CHF", "Swiss Franc", 2, 7, 2},
	{"CLF", "Unidades de fomento", 0, 10, 13},
	{"CLP", "Chilean Peso", 0, 10, 13},
	{"CNY", "Yuan Renminbi", 2, 4, 2},
	{"COP", "Colombian Peso", 2, 10, 9},
	{"CRC", "Costa Rican Colon", 2, 10, 5},
	{"CUP", "Cuban Peso", 2, 10, 0},
	{"CVE", "Cape Verde Escudo", 2, 22, 0},
	{"CYP", "Cyprus Pound", 2, 8, 0},
	{"CZK", "Czech Koruna", 2, 5, 1},
	{"DEM", "Deutsche Mark", 2, 7, 1},
	{"DJF", "Djibouti Franc", 0, 1, 0},
	{"DKK", "Danish Krone", 2, 6, 1},
	{"DOP", "Dominican Peso", 2, 10, 7},
	{"DZD", "Algerian Dinar", 2, 1, 5},
	{"EEK", "Kroon", 2, 37, 1},
	{"EGP", "Egyptian Pound", 2, 1, 3},
	{"ERN", "Nakfa", 2, 1, 0},
	{"ESP", "Spanish Peseta", 0, 10, 1},
	{"ETB", "Ethiopian Birr", 2, 1, 0},
	{"EUR", "Euro", 2, 7, 1},
	{"FIM", "Markka", 2, 29, 2},
	{"FJD", "Fiji Dollar", 2, 9, 0},
	{"FKP", "Falkland Islands Pound", 2, 9, 0},
	{"FRF", "French Franc", 2, 12, 1},
	{"GBP", "Pound Sterling", 2, 9, 2},
	{"GEL", "Lari", 2, 55, 1},
	{"GHC", "Cedi", 2, 9, 0},
	{"GIP", "Gibraltar Pound", 2, 9, 0},
	{"GMD", "Dalasi", 2, 9, 0},
	{"GNF", "Guinea Franc", 0, 12, 0},
	{"GRD", "Drachma", 0, 8, 1},
	{"GTQ", "Quetzal", 2, 10, 4},
	{"GWP", "Guinea-Bissau Peso", 2, 22, 0},
	{"GYD", "Guyana Dollar", 2, 9, 0},
	{"HKD", "Hong Kong Dollar", 2, 4, 3},
	{"HNL", "Lempira", 2, 10, 18},
	{"HRK", "Croatian Kuna", 2, 26, 1},
	{"HTG", "Gourde", 2, 12, 0},
	{"HUF", "Forint", 2, 14, 1},
	{"IDR", "Rupiah", 2, 33, 1},
	{"IEP", "Irish Pound", 2, 9, 6},
	{"ILS", "New Israeli Sheqel", 2, 13, 1},
	{"INR", "Indian Rupee", 2, 57, 1},
	{"IQD", "Iraqi Dinar", 3, 1, 2},
	{"IRR", "Iranian Rial", 2, 41, 1},
	{"ISK", "Iceland Krona", 2, 15, 1},
	{"ITL", "Italian Lira", 0, 16, 1},
	{"JMD", "Jamaican Dollar", 2, 9, 8},
	{"JOD", "Jordanian Dinar", 3, 1, 11},
	{"JPY", "Yen", 0, 17, 1},
	{"KES", "Kenyan Shilling", 2, 65, 0},
	{"KGS", "Som", 2, 64, 1},
	{"KHR", "Riel", 2, 1, 0},
	{"KMF", "Comoro Franc", 0, 12, 0},
	{"KPW", "North Korean Won", 2, 18, 0},
	{"KRW", "Won", 0, 18, 1},
	{"KWD", "Kuwaiti Dinar", 3, 1, 13},
	{"KYD", "Cayman Islands Dollar", 2, 9, 9},
	{"KZT", "Tenge", 2, 63, 1},
	{"LAK", "Kip", 2, 0, 0},
	{"LBP", "Lebanese Pound", 2, 1, 12},
	{"LKR", "Sri Lanka Rupee", 2, 73, 1},
	{"LRD", "Liberian Dollar", 2, 9, 0},
	{"LSL", "Loti", 2, 9, 0},
	{"LTL", "Lithuanian Litas", 2, 39, 1},
	{"LUF", "Luxembourg Franc", 0, 7, 4},
	{"LVL", "Latvian Lats", 2, 38, 1},
	{"LYD", "Libyan Dinar", 3, 1, 4},
	{"MAD", "Moroccan Dirham", 2, 1, 6},
	{"MDL", "Moldovan Leu", 2, 24, 0},
	{"MGF", "Malagasy Franc", 0, 12, 0},
	{"MKD", "Denar", 2, 47, 1},
	{"MMK", "Kyat", 2, 0, 0},
	{"MNT", "Tugrik", 2, 80, 1},
	{"MOP", "Pataca", 2, 4, 5},
	{"MRO", "Ouguiya", 2, 1, 0},
	{"MTL", "Maltese Lira", 2, 9, 0},
	{"MUR", "Mauritius Rupee", 2, 9, 0},
	{"MVR", "Rufiyaa", 2, 0, 0},
	{"MWK", "Kwacha", 2, 9, 0},
	{"MXN", "Mexican Peso", 2, 10, 2},
	{"MXV", "Mexican Unidad de Inversion (UDI)", 2, 10, 2},
	{"MYR", "Malaysian Ringgit", 2, 62, 1},
	{"MZM", "Metical", 2, 22, 0},
	{"NAD", "Namibia Dollar", 2, 9, 0},
	{"NGN", "Naira", 2, 9, 0},
	{"NIO", "Cordoba Oro", 2, 10, 19},
	{"NLG", "Netherlands Guilder", 2, 19, 1},
	{"NOK", "Norwegian Krone", 2, 20, 1},
	{"NPR", "Nepalese Rupee", 2, 97, 1},
	{"NZD", "New Zealand Dollar", 2, 9, 5},
	{"OMR", "Rial Omani", 3, 1, 8},
	{"PAB", "Balboa", 2, 10, 6},
	{"PEN", "Nuevo Sol", 2, 10, 10},
	{"PGK", "Kina", 2, 9, 0},
	{"PHP", "Philippine Peso", 2, 9, 13},
	{"PKR", "Pakistan Rupee", 2, 32, 1},
	{"PLN", "Zloty", 2, 21, 1},
	{"PTE", "Portuguese Escudo", 0, 22, 2},
	{"PYG", "Guarani", 0, 10, 15},
	{"QAR", "Qatari Rial", 2, 1, 16},
	{"ROL", "Leu", 2, 24, 1},
	{"RUB", "Russian Ruble", 2, 25, 1},
	{"RUR", "Russian Ruble", 2, 25, 1},
	{"RWF", "Rwanda Franc", 0, 12, 0},
	{"SAR", "Saudi Riyal", 2, 1, 1},
	{"SBD", "Solomon Islands Dollar", 2, 9, 0},
	{"SCR", "Seychelles Rupee", 2, 9, 0},
	{"SDD", "Sudanese Dinar", 2, 1, 0},
	{"SEK", "Swedish Krona", 2, 29, 1},
	{"SGD", "Singapore Dollar", 2, 4, 4},
	{"SHP", "Saint Helena Pound", 2, 9, 0},
	{"SIT", "Tolar", 2, 36, 1},
	{"SKK", "Slovak Koruna", 2, 27, 1},
	{"SLL", "Leone", 2, 9, 0},
	{"SOS", "Somali Shilling", 2, 1, 0},
	{"SRG", "Suriname Guilder", 2, 19, 0},
	{"STD", "Dobra", 2, 22, 0},
	{"SVC", "El Salvador Colon", 2, 10, 17},
	{"SYP", "Syrian Pound", 2, 1, 10},
	{"SZL", "Lilangeni", 2, 9, 0},
	{"THB", "Baht", 2, 30, 1},
	{"TJR", "Tajik Ruble", 0, 0, 0},
	{"TMM", "Manat", 2, 25, 0},
	{"TND", "Tunisian Dinar", 3, 1, 7},
	{"TOP", "Pa'anga", 2, 9, 0},
	{"TPE", "Timor Escudo", 0, 22, 0},
	{"TRL", "Turkish Lira", 0, 31, 1},
	{"TTD", "Trinidad and Tobago Dollar", 2, 9, 11},
	{"TWD", "New Taiwan Dollar", 2, 4, 1},
	{"TZS", "Tanzanian Shilling", 2, 65, 0},
	{"UAH", "Hryvnia", 2, 34, 1},
	{"UGX", "Uganda Shilling", 2, 9, 0},
	{"USD", "US Dollar", 2, 9, 1},
	{"UYU", "Peso Uruguayo", 2, 10, 14},
	{"UZS", "Uzbekistan Sum", 2, 67, 1},
	{"VEB", "Bolivar", 2, 10, 8},
	{"VND", "Dong", 2, 42, 1},
	{"VUV", "Vatu", 0, 9, 0},
	{"WST", "Tala", 2, 9, 0},
	{"XAF", "CFA Franc BEAC", 0, 12, 0},
	{"XCD", "East Caribbean Dollar", 2, 9, 9},
	{"XOF", "CFA Franc BCEAO", 0, 12, 0},
	{"XPF", "CFP Franc", 0, 12, 0},
	{"XXX", "Invalid currency", 0, 0, 0},
	{"YER", "Yemeni Rial", 2, 1, 9},
	{"YUM", "New Dinar", 2, 26, 2},
	{"ZAR", "Rand", 2, 9, 7},
	{"ZMK", "Kwacha", 2, 9, 0},
	{"ZWD", "Zimbabwe Dollar", 2, 9, 12},
};

// Maps each code to its row in the constant array above, so a row once found stays valid for the
// life of the program.
static StashTable sCurrencyTable;
static volatile int32_t sCurrencyTableOnce;

int moneyCurrencyCount(void)
{
	return (int)(sizeof(kCurrencies) / sizeof(kCurrencies[0]));
}

// Looks at the first character alone. A null code counts as real, and so does a code that isn't in
// the table, so callers that need a known currency must also ask moneyFindCurrency.
bool isRealCurrency(const char *code)
{
	return !code || code[0] != '_';
}

// "XXX" is a row like the others, so the invalid currency has a name and zero minor digits.
const MoneyCurrency *moneyFindCurrency(const char *code)
{
	if (!code)
		return NULL;
	// The table is filled through a local and stored before onceGuardEnd, so the shared pointer
	// never names a half-filled table.
	if (onceGuardBegin(&sCurrencyTableOnce)) {
		StashTable t = stashTableCreateWithStringKeys(373, StashDefault); // case-insensitive keys
		for (int i = 0; i < moneyCurrencyCount(); i++)
			stashAddPointer(t, kCurrencies[i].code, (void *)&kCurrencies[i], false);
		sCurrencyTable = t;
		onceGuardEnd(&sCurrencyTableOnce);
	}
	void *row = NULL;
	return stashFindPointerFull(sCurrencyTable, code, &row) ? (const MoneyCurrency *)row : NULL;
}

const char *moneyGetCurrencyName(const char *code)
{
	const MoneyCurrency *row = moneyFindCurrency(code);
	if (row)
		return row->name;
	return isRealCurrency(code) ? NULL : "Points";
}

// Codes without a row, internal ones among them, get 0 digits, so their amounts are whole numbers.
static int minorDigitsOf(const char *code)
{
	const MoneyCurrency *row = moneyFindCurrency(code);
	return row ? row->minorDigits : 0;
}

// The scale between major and minor units: 2 digits give 100, 3 give 1000. The table goes no
// higher than 3, far below the 19 digits that would overflow.
static int64_t powerOfTen(int digits)
{
	int64_t p = 1;
	for (int i = 0; i < digits; i++)
		p *= 10;
	return p;
}

void moneyInit(Money *money)
{
	StructInit(parse_Money, money);
	INTERNAL_AMOUNT(*money) = MONEY_INVALID_AMOUNT;
}

// Stores the currency (normalised) and the amount; a real code without a
// row makes the amount invalid in "XXX".
static void setValue(Money *money, int64_t amount, const char *code)
{
	// A null code is real yet has no row, so it ends as "XXX" too. The caller's amount is dropped,
	// since a count of minor units means nothing without a known currency.
	if (isRealCurrency(code) && !moneyFindCurrency(code)) {
		estrCopy2(&INTERNAL_CURRENCY(*money), "XXX");
		INTERNAL_AMOUNT(*money) = MONEY_INVALID_AMOUNT;
		return;
	}
	estrCopy2(&INTERNAL_CURRENCY(*money), code ? code : "");
	// The lookup ignored case, so "usd" got this far; storing "USD" gives one spelling for real
	// codes. Internal codes keep the case they came in.
	if (isRealCurrency(code))
		for (int i = 0; i < 3 && INTERNAL_CURRENCY(*money)[i]; i++) {
			char &c = INTERNAL_CURRENCY(*money)[i];
			if (c >= 'a' && c <= 'z')
				c = (char)(c - 'a' + 'A');
		}
	INTERNAL_AMOUNT(*money) = amount;
}

// The amount is already in minor units: 1234 with "USD" is 12.34. Passing the least 64-bit value
// yields an invalid amount, because that value is the marker.
void moneyFromInt64(Money *money, int64_t minorUnits, const char *code)
{
	setValue(money, minorUnits, code);
}

// A decimal 64-bit number at *p (optional sign); false when there are no
// digits or it does not fit.
static bool readWhole(const char **p, int64_t *out, bool *negative)
{
	const char *s = *p;
	while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r')
		s++;
	*negative = false;
	// The sign is reported on its own because "-0.05" has a whole part of 0, which can't carry it.
	if (*s == '-' || *s == '+')
		*negative = *s++ == '-';
	if (*s < '0' || *s > '9')
		return false;
	uint64_t v = 0;
	// The magnitude is gathered unsigned and negated at the end, because the negative range
	// reaches 2^63, which has no positive int64_t.
	const uint64_t limit = *negative ? (uint64_t)1 << 63 : ((uint64_t)1 << 63) - 1;
	for (; *s >= '0' && *s <= '9'; s++) {
		// The test runs before the multiply so that v can't pass the limit. With a limit of
		// 9223372036854775807 and v at 922337203685477580, a last digit of 7 is accepted and 8 is
		// refused, as (limit - 8) / 10 is 922337203685477579.
		if (v > (limit - (uint64_t)(*s - '0')) / 10)
			return false;
		v = v * 10 + (uint64_t)(*s - '0');
	}
	*out = *negative ? (int64_t)(0 - v) : (int64_t)v;
	*p = s;
	return true;
}

// Scales the whole part with moneyMultiply and then adds the fraction as an integer, so no digit
// is lost to rounding. For "12.34" USD the steps are 12, 1200 and 1234; for "-0.05" they are 0, 0
// and -5.
void moneyFromString(Money *money, const char *text, const char *code)
{
	const int d = minorDigitsOf(code);
	if (text && strcmp(text, "0") == 0) {
		setValue(money, 0, code);
		return;
	}
	const char *p = text ? text : "";
	int64_t whole = 0;
	bool negative = false;
	if (!readWhole(&p, &whole, &negative)) {
		setValue(money, MONEY_INVALID_AMOUNT, code);
		return;
	}
	// An unlisted real code also comes this way, having 0 digits, and setValue then turns it into
	// the invalid "XXX".
	if (d == 0) {
		setValue(money, whole, code);
		return;
	}
	// Exactly d digits after the point; a fraction with anything else in it
	// would read as fewer digits and change the amount.
	char fraction[20] = "";
	// At most 19 characters are gathered, which leaves room for the terminator. A space, tab or
	// line feed ends the fraction, so "12.34 USD" still parses.
	if (*p == '.') {
		size_t n = 0;
		for (const char *f = p + 1; *f && n < 19 && *f != ' ' && *f != '\t' && *f != '\n'; f++)
			fraction[n++] = *f;
		fraction[n] = 0;
	}
	// strspn counts the leading digits, so a count of d in a text of length d means nothing else
	// is in it: "3x" has the right length for two digits but a count of 1.
	if (*p != '.' || (int)strlen(fraction) != d || strspn(fraction, "0123456789") != (size_t)d) {
		setValue(money, MONEY_INVALID_AMOUNT, code);
		return;
	}
	int64_t part = 0;
	for (const char *f = fraction; *f; f++)
		part = part * 10 + (*f - '0');
	setValue(money, whole, code);
	moneyMultiply(money, (double)powerOfTen(d));
	if (moneyIsOverflow(money))
		return;
	int64_t result;
	// The fraction moves the amount away from zero, so it is subtracted from a negative one:
	// "-12.34" gives -1200 - 34 = -1234.
	if (negative ? __builtin_sub_overflow(INTERNAL_AMOUNT(*money), part, &result)
				 : __builtin_add_overflow(INTERNAL_AMOUNT(*money), part, &result))
		result = MONEY_INVALID_AMOUNT;
	INTERNAL_AMOUNT(*money) = result;
}

// The float is widened to double before scaling, then rounded to a whole minor unit: 0.1f times
// 100 is about 10.0000001 and gives 10.
void moneyFromFloat(Money *money, float value, const char *code)
{
	const int d = minorDigitsOf(code);
	const double w = (double)value * (double)powerOfTen(d);
	const double nearest = round(w); // half away from zero
	const double error = fabs(w - nearest);
	// A larger error means that the value had more decimals than the currency, or more digits than
	// a float can hold: 0.125 USD is 12.5 units and trips this.
	devassert(error < .01);
	const double whole = fabs(nearest);
	// LLONG_MAX becomes 2^63 as a double, so 2^63 itself passes here and the strict test below
	// decides. Being a negated less-than, that test also catches NaN.
	devassert(whole <= LLONG_MAX);
	// 2^63 itself does not fit; it and anything beyond are invalid.
	if (!(whole < 9223372036854775808.0)) {
		setValue(money, MONEY_INVALID_AMOUNT, code);
		return;
	}
	setValue(money, (int64_t)nearest, code);
}

// The currency is kept while the amount starts as the marker, so a setter must run before
// arithmetic can give a valid result. The caller owns the struct and frees it with moneyDestroy.
Money *moneyCreate(const char *code)
{
	Money *money = (Money *)StructCreate(parse_Money);
	setValue(money, MONEY_INVALID_AMOUNT, code);
	return money;
}

Money *moneyCreateFromString(const char *text, const char *code)
{
	Money *money = (Money *)StructCreate(parse_Money);
	moneyFromString(money, text, code);
	return money;
}

Money *moneyCreateFromFloat(float value, const char *code)
{
	Money *money = (Money *)StructCreate(parse_Money);
	moneyFromFloat(money, value, code);
	return money;
}

Money *moneyCreateFromInt64(int64_t minorUnits, const char *code)
{
	Money *money = (Money *)StructCreate(parse_Money);
	moneyFromInt64(money, minorUnits, code);
	return money;
}

void moneyDeInit(Money *money)
{
	StructDeInitVoid(parse_Money, money);
}

void moneyDestroy(Money *money)
{
	if (money)
		StructDestroy(parse_Money, money);
}

void moneyCopy(Money *lhs, const Money *rhs)
{
	devassert(INTERNAL_CURRENCY(*rhs) && *INTERNAL_CURRENCY(*rhs));
	INTERNAL_AMOUNT(*lhs) = INTERNAL_AMOUNT(*rhs);
	estrCopy2(&INTERNAL_CURRENCY(*lhs), INTERNAL_CURRENCY(*rhs) ? INTERNAL_CURRENCY(*rhs) : "");
}

static bool sameCurrency(const Money *a, const Money *b)
{
	const char *x = INTERNAL_CURRENCY(*a) ? INTERNAL_CURRENCY(*a) : "";
	const char *y = INTERNAL_CURRENCY(*b) ? INTERNAL_CURRENCY(*b) : "";
	return fast_stricmp(x, y) == 0;
}

// Returns the answer as well as asserting, so that moneyAdd and moneySubtract can give the invalid
// amount instead of a meaningless total.
static bool checkCurrencies(const Money *a, const Money *b)
{
	const bool same = sameCurrency(a, b);
	devassertmsg(same, "Performing binary operation on currencies of different types");
	return same;
}

void moneyAdd(Money *money, const Money *other)
{
	const bool same = checkCurrencies(money, other);
	int64_t result;
	// The marker is tested before the addition, which would take it for a huge negative number:
	// marker + 5 fits in 64 bits and would pass for valid. A sum that lands exactly on the marker
	// already reads as invalid.
	if (!same || INTERNAL_AMOUNT(*money) == MONEY_INVALID_AMOUNT || INTERNAL_AMOUNT(*other) == MONEY_INVALID_AMOUNT ||
		__builtin_add_overflow(INTERNAL_AMOUNT(*money), INTERNAL_AMOUNT(*other), &result))
		result = MONEY_INVALID_AMOUNT;
	INTERNAL_AMOUNT(*money) = result;
}

void moneySubtract(Money *money, const Money *other)
{
	const bool same = checkCurrencies(money, other);
	int64_t result;
	// Without the marker tests, marker minus marker would give a plausible 0.
	if (!same || INTERNAL_AMOUNT(*money) == MONEY_INVALID_AMOUNT || INTERNAL_AMOUNT(*other) == MONEY_INVALID_AMOUNT ||
		__builtin_sub_overflow(INTERNAL_AMOUNT(*money), INTERNAL_AMOUNT(*other), &result))
		result = MONEY_INVALID_AMOUNT;
	INTERNAL_AMOUNT(*money) = result;
}

void moneyMultiply(Money *money, double factor)
{
	if (INTERNAL_AMOUNT(*money) == MONEY_INVALID_AMOUNT)
		return;
	// A whole factor is multiplied exactly: the x87 unit may run at double
	// precision (the Windows default), which cannot hold every 64-bit amount.
	if (factor == trunc(factor) && fabs(factor) < 9223372036854775808.0) {
		int64_t product;
		if (__builtin_mul_overflow(INTERNAL_AMOUNT(*money), (int64_t)factor, &product) ||
			product == MONEY_INVALID_AMOUNT)
			product = MONEY_INVALID_AMOUNT;
		INTERNAL_AMOUNT(*money) = product;
		return;
	}
	const long double product = (long double)INTERNAL_AMOUNT(*money) * (long double)factor;
	// Rounds toward zero on both sides: 5 times 1.5 is 7.5 and gives 7, while -5 times 1.5 gives
	// -7.
	const long double truncated = product < 0 ? ceill(product) : floorl(product);
	// The range of a valid amount: above the marker, below 2^63.
	if (!(truncated > -9223372036854775808.0L && truncated < 9223372036854775808.0L)) {
		// NaN fails both comparisons, so a NaN factor ends here along with results that are out of
		// range.
		INTERNAL_AMOUNT(*money) = MONEY_INVALID_AMOUNT;
		return;
	}
	INTERNAL_AMOUNT(*money) = (int64_t)truncated;
}

bool moneyLessThan(const Money *a, const Money *b)
{
	checkCurrencies(a, b);
	if (INTERNAL_AMOUNT(*a) == MONEY_INVALID_AMOUNT || INTERNAL_AMOUNT(*b) == MONEY_INVALID_AMOUNT)
		return false;
	return INTERNAL_AMOUNT(*a) < INTERNAL_AMOUNT(*b);
}

bool moneyEquals(const Money *a, const Money *b)
{
	checkCurrencies(a, b);
	// Two invalid amounts aren't equal to each other either; moneyIsOverflow is the test for the
	// marker.
	if (INTERNAL_AMOUNT(*a) == MONEY_INVALID_AMOUNT || INTERNAL_AMOUNT(*b) == MONEY_INVALID_AMOUNT)
		return false;
	return INTERNAL_AMOUNT(*a) == INTERNAL_AMOUNT(*b);
}

bool moneyIsOverflow(const Money *money)
{
	return INTERNAL_AMOUNT(*money) == MONEY_INVALID_AMOUNT;
}

void moneyToString(char **estr, const Money *money)
{
	estrClear(estr);
	const int64_t amount = INTERNAL_AMOUNT(*money);
	// Leaving here also protects the negation below, since the least 64-bit value has no positive
	// counterpart.
	if (amount == MONEY_INVALID_AMOUNT) {
		estrCopy2(estr, "(overflow)");
		return;
	}
	const MoneyCurrency *currency = moneyFindCurrency(INTERNAL_CURRENCY(*money));
	devassert(currency || !isRealCurrency(INTERNAL_CURRENCY(*money)));
	const int d = currency ? currency->minorDigits : 0;
	// The sign is printed apart from the digits because the division would lose it: -5 / 100 is 0,
	// yet the text must be "-0.05".
	const char *sign = amount < 0 ? "-" : "";
	const int64_t a = amount < 0 ? -amount : amount;
	if (d > 0) {
		const int64_t p = powerOfTen(d);
		// The remainder is padded with zeros to d places: 1205 with 2 digits splits into 12 and 5
		// and prints "12.05".
		estrPrintf(estr, "%s%I64d.%0*I64d", sign, a / p, d, a % p);
	} else {
		estrPrintf(estr, "%s%I64d", sign, a);
	}
}

void moneyToLocaleString(char **estr, const Money *money)
{
	// The plain text is written first and stays in estr when a later step stops, so the caller has
	// a readable string either way.
	moneyToString(estr, money);
	const char *code = INTERNAL_CURRENCY(*money);
	const MoneyCurrency *currency = moneyFindCurrency(code);
	if (INTERNAL_AMOUNT(*money) == MONEY_INVALID_AMOUNT || !isRealCurrency(code) || !currency)
		return;
	// A Windows locale ID keeps the sub-language above the low ten bits: USD has 9 and 1, giving 9
	// | 1024 = 1033.
	const LCID lcid = (LCID)(currency->primaryLanguage | (currency->subLanguage << 10));
	wchar_t number[64];
	bool success = UTF8ToWideStrConvert(*estr, number, 64) > 0;
	devassert(success);
	if (!success)
		return;
	wchar_t formatted[128];
	// The number must be digits with an optional minus and one point, the form moneyToString
	// wrote. LOCALE_NOUSEROVERRIDE keeps the user's own regional settings out of the result.
	success = GetCurrencyFormatW(lcid, LOCALE_NOUSEROVERRIDE, number, NULL, formatted, 128) > 0;
	devassert(success);
	if (!success)
		return;
	// Three bytes for each of the 128 UTF-16 units, the most that UTF-8 needs for one.
	char utf8[384];
	success = WideToUTF8StrConvert(formatted, utf8, sizeof(utf8)) > 0;
	devassert(success);
	if (success)
		estrCopy2(estr, utf8);
}

// The pointer is the struct's own string: don't free it, and don't keep it across a call that sets
// or destroys the money.
const char *moneyGetCurrency(const Money *money)
{
	return INTERNAL_CURRENCY(*money);
}

void moneyGetCurrencyEString(char **estr, const Money *money)
{
	estrCopy2(estr, INTERNAL_CURRENCY(*money) ? INTERNAL_CURRENCY(*money) : "");
}

int64_t moneyGetPoints(const Money *money)
{
	devassert(!isRealCurrency(INTERNAL_CURRENCY(*money)));
	return INTERNAL_AMOUNT(*money);
}

const char *moneyGetPointsName(const char *pCurrency)
{
	devassert(!isRealCurrency(pCurrency));
	// Points into the argument, one past the prefix, so it lives only as long as pCurrency:
	// "_gold" gives "gold".
	return pCurrency && pCurrency[0] == '_' ? pCurrency + 1 : pCurrency;
}

static bool currencyIs(const Money *money, const char *code)
{
	const char *have = INTERNAL_CURRENCY(*money) ? INTERNAL_CURRENCY(*money) : "";
	return fast_stricmp(have, code ? code : "") == 0;
}

Money *moneyArrayFindByCurrency(Money **array, const char *code)
{
	for (int i = 0; i < eaSize(&array); i++)
		if (array[i] && currencyIs(array[i], code))
			return array[i];
	return NULL;
}

// The offset is in bytes and leads to the Money that is compared, but the result is the containing
// struct. Null slots are skipped.
void *moneyStructArrayFindByCurrency(void **array, int moneyOffset, const char *code)
{
	for (int i = 0; i < eaSize(&array); i++)
		if (array[i] && currencyIs((const Money *)((const char *)array[i] + moneyOffset), code))
			return array[i];
	return NULL;
}

// For amounts of zero or more, adding 3 before the division rounds up: 10 gives 53 / 4 = 13, and 4
// gives 23 / 4 = 5. Real currencies and the marker are left unchanged.
void moneyScaleFiveQuarters(Money *money)
{
	if (isRealCurrency(INTERNAL_CURRENCY(*money)) || INTERNAL_AMOUNT(*money) == MONEY_INVALID_AMOUNT)
		return;
	int64_t times5;
	// The limit applies to the value times 5, so amounts above about 1.8 x 10^18 become invalid.
	if (__builtin_mul_overflow(INTERNAL_AMOUNT(*money), (int64_t)5, &times5) ||
		__builtin_add_overflow(times5, (int64_t)3, &times5)) {
		INTERNAL_AMOUNT(*money) = MONEY_INVALID_AMOUNT;
		return;
	}
	INTERNAL_AMOUNT(*money) = times5 / 4;
}

