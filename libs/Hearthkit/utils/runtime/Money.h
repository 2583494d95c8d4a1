// Exact money amounts: a signed 64-bit count of a currency's smallest unit
// and the currency's code. Real currencies are ISO 4217 codes with their
// minor digits; internal ones (game points) begin with "_" and have none.
// The least 64-bit value marks an invalid or overflowed amount; every
// operation keeps it, and overflow or mixing currencies produces it.
// The field tables parse_Money and parse_MoneyContainer are in
// Money_h_ast.h.
#pragma once

#include <stdint.h>

#include "autorun.h"

#define MONEY_INVALID_AMOUNT ((int64_t)0x8000000000000000ull)

typedef struct MoneyContainer {
	alignas(8) int64_t _internal_SubdividedAmount; // minor units
	char *_internal_Currency; AST(ESTRING)
} MoneyContainer;
AUTO_STRUCT;

typedef struct Money {
	MoneyContainer Internal;
} Money;
AUTO_STRUCT;

static_assert(sizeof(MoneyContainer) == 16, "MoneyContainer is 16 bytes");
static_assert(sizeof(Money) == 16, "Money is 16 bytes");

#define INTERNAL_AMOUNT(m) ((m).Internal._internal_SubdividedAmount)
#define INTERNAL_CURRENCY(m) ((m).Internal._internal_Currency)

// One row of the currency table.
typedef struct MoneyCurrency {
	const char *code;  // ISO 4217 alpha-3
	const char *name;  // its English name
	int minorDigits;
	int primaryLanguage; // the Windows language that formats it
	int subLanguage;
} MoneyCurrency;

#ifdef __cplusplus
extern "C" {
#endif

// True unless code begins with "_".
bool isRealCurrency(const char *code);
// The row of code (case ignored), null when absent.
const MoneyCurrency *moneyFindCurrency(const char *code);
// The row's name; without a row "Points" for an internal code, null for a
// real one.
const char *moneyGetCurrencyName(const char *code);
// The number of rows (184).
int moneyCurrencyCount(void);

// The invalid amount without a currency. Initialise every Money through
// moneyInit or the create calls: the struct calls alone leave the amount at
// 0, since a column default holds only 32 bits and the marker does not fit.
void moneyInit(Money *money);
// The setters store a copy of code (a real code's first three letters in
// upper case); a real code without a row gives the invalid amount in "XXX".
void moneyFromInt64(Money *money, int64_t minorUnits, const char *code);
// "0", or a decimal whole part and, for a currency with minor digits, "."
// and exactly that many digits ("12.34" USD is 1234; "12.3", "12" and
// "abc" USD are invalid; "12.34" JPY is 12).
void moneyFromString(Money *money, const char *text, const char *code);
// value times the minor digits' power of ten, rounded half away from zero;
// invalid beyond the 64-bit range.
void moneyFromFloat(Money *money, float value, const char *code);
Money *moneyCreate(const char *code);
Money *moneyCreateFromString(const char *text, const char *code);
Money *moneyCreateFromFloat(float value, const char *code);
Money *moneyCreateFromInt64(int64_t minorUnits, const char *code);
void moneyDeInit(Money *money);
void moneyDestroy(Money *money);
// Copies the amount and the currency; rhs must have a currency.
void moneyCopy(Money *lhs, const Money *rhs);

// Amounts of different currencies (case ignored) and results outside the
// 64-bit range give the invalid amount.
void moneyAdd(Money *money, const Money *other);
void moneySubtract(Money *money, const Money *other);
// The product in extended precision, truncated toward zero.
void moneyMultiply(Money *money, double factor);
// False when either side is invalid.
bool moneyLessThan(const Money *a, const Money *b);
bool moneyEquals(const Money *a, const Money *b);
bool moneyIsOverflow(const Money *money);

// "12.34", "-0.05", "12" (no code); "(overflow)" for the invalid amount.
void moneyToString(char **estr, const Money *money);
// The same formatted by the currency's language (real currencies).
void moneyToLocaleString(char **estr, const Money *money);
const char *moneyGetCurrency(const Money *money);
void moneyGetCurrencyEString(char **estr, const Money *money);
// Internal currencies only: the amount, and the code without its "_".
int64_t moneyGetPoints(const Money *money);
const char *moneyGetPointsName(const char *code);
// The first element of the EArray whose currency equals code ignoring case
// (null and "" are equal), or null.
Money *moneyArrayFindByCurrency(Money **array, const char *code);
// The same over an EArray of structs that hold a Money at moneyOffset.
void *moneyStructArrayFindByCurrency(void **array, int moneyOffset, const char *code);
// Internal currencies: amount = (amount x 5 + 3) / 4.
void moneyScaleFiveQuarters(Money *money);

#ifdef __cplusplus
}
#endif
