// MultiVal: names, getters, predicates, ownership and copies, raw access,
// variable binding and the pool.
#include <windows.h>

#include "hk_test.h"

#include "hk_asserthook.h"
#include "MultiVal.h"
#include "earray.h"
#include "estring.h"
#include "expressioncontext.h"
#include "file.h"
#include "memcheck.h"
#include "memtrack.h"
#include "stringcache.h"
#include "threadsafememorypool.h"

#include <fenv.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

// Drives the tagged value type through its public calls and pins the exact results: payload, type
// word, ownership flag and assertion text. A test typically starts from a zeroed value, fills it
// with a setter or by hand, checks the fields, clears it and validates the heap. The kind sits in
// the low byte of the type, an operator in the byte above, and MULTI_OWNED marks a payload that
// MultiValClear must free. The tests share one process-wide pool, created on demand because a
// second initialization asserts. Failing calls run under an HkAssertRecorder, which must be
// cleared between calls for its count to describe a single call.
extern ThreadSafeMemoryPool tsmemPoolMultiVal;

namespace {

struct MultiValTest : ::testing::Test {
	void SetUp() override
	{
		Earray_InitSystem();
		// Production mode changes what MultiValToEString does with unsupported kinds, so every
		// test starts from the same forced setting, and teardown undoes it even if a test stopped
		// early after changing it.
		fileSetForceProductionMode(0);
	}
	void TearDown() override
	{
		fileSetForceProductionMode(-1);
		// Runs after each test, so tests with no heap check of their own are still covered.
		EXPECT_TRUE(heapValidateAllReturn());
	}
};

// Compares raw bytes, so padding counts as well. The comparison length is sizeof(v), which must
// not exceed the 16 bytes of the zero array; LayoutAndPool pins that size.
bool allZero(const MultiVal &v)
{
	static const uint8_t zero[16] = {0};
	return !memcmp(&v, zero, sizeof(v));
}

// Setters clear the old content before storing, so a value with stack garbage in its type could
// look owned and have a wild pointer freed. Starting from all zero bytes, which is NON without
// ownership, rules that out.
MultiVal zeroVal()
{
	MultiVal v;
	memset(&v, 0, sizeof(v));
	return v;
}

TEST_F(MultiValTest, LayoutAndPool)
{
	EXPECT_EQ(sizeof(MultiVal), 16u);
	EXPECT_EQ(alignof(MultiVal), 8u);
	// The pool outlives a single test and the order of tests is not fixed, so it is created only
	// when structSize shows that nobody has done so yet.
	if (!tsmemPoolMultiVal.structSize)
		MultiValInitPool();
	EXPECT_EQ(tsmemPoolMultiVal.structsPerBlock, 128u);
	EXPECT_STREQ(tsmemPoolMultiVal.Name, "MultiVal");
	{
		HkAssertRecorder rec;
		// The pool exists at this point, so this call must trip the guard; the recorder captures
		// the assertion and lets the test go on.
		MultiValInitPool();
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().expr, "!tsmemPoolMultiVal.structSize");
		EXPECT_STREQ(rec.last().msg, "TSMP_CREATE called twice");
	}
	MultiVal *v = MultiValCreate();
	EXPECT_TRUE(allZero(*v));
	// Gives the pooled value an owned payload, so destroying it has to release the text as well as
	// return the slot.
	MultiValSetStringCopy(v, "pooled");
	MultiValDestroy(v);
	MultiValDestroy(nullptr);
}

DWORD WINAPI createAndDestroyOnThread(void *)
{
	// All 100 values are live at once, so the thread takes 100 distinct slots rather than reusing
	// one, and then releases them together just before it ends.
	MultiVal *vals[100];
	for (MultiVal *&v : vals) {
		v = MultiValCreate();
		MultiValSetStringCopy(v, "thread");
	}
	for (MultiVal *v : vals)
		MultiValDestroy(v);
	return 0;
}

TEST_F(MultiValTest, ThreadCacheGoesBackToThePoolAndCatchesDoubleDestroy)
{
	if (!tsmemPoolMultiVal.structSize)
		MultiValInitPool();
	LONG before = tsmemPoolMultiVal.allocationCount;
	HANDLE h = CreateThread(nullptr, 0, createAndDestroyOnThread, nullptr, 0, nullptr);
	ASSERT_NE(h, nullptr);
	// The thread handle is signaled only once the thread has terminated, so the count below is not
	// read while the worker still holds slots.
	WaitForSingleObject(h, INFINITE);
	CloseHandle(h);
	EXPECT_EQ(tsmemPoolMultiVal.allocationCount, before); // the ended thread's cache was returned

	MultiVal *v = MultiValCreate();
	MultiValDestroy(v);
	HkAssertRecorder rec;
	// The slot is already free here. The call must be reported and must not enter the slot into
	// the free list a second time.
	MultiValDestroy(v);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "Freeing memory which has already been freed");
	MultiVal *again = MultiValCreate(); // the value is handed out once
	EXPECT_EQ(again, v);
	// Had the second destroy queued the slot again, this call would return v too, and two holders
	// would share one value.
	MultiVal *other = MultiValCreate();
	EXPECT_NE(other, v);
	MultiValDestroy(again);
	MultiValDestroy(other);
}

// ---- Names ---------------------------------------------------------------------

struct NameRow {
	// Operator and operand kind are packed together: 5131 is 0x140B, operator byte 0x14 with kind
	// 11 (STR). In the same way 10249 (0x2809) and 10251 (0x280B) are one operator with kind 9 or
	// 11, which is why both read "loc".
	MultiValType type;
	const char *code, *readable;
	// False for a code that can be written but not parsed: MultiValTypeFromString must then answer
	// 0xFFFF, its result for unknown text.
	bool readBack;
};

// clang-format off
const NameRow kNames[] = {
	{0, "NON", "none", true}, {2, "INT", "int", true}, {4, "FLT", "flt", true},
	{5, "INS", "intarray", true}, {6, "FLS", "floatarray", true}, {7, "VEC", "Vec3", true},
	{8, "VC4", "Vec4", true}, {9, "MAT", "Mat4", true}, {10, "QAT", "Quat", true},
	{11, "STR", "str", true}, {12, "FIL", "multivalarray", true}, {128, "ENT", "entityarray", true},
	{129, "PTR", "ptr", true},
	{256, "ADD", "+", true}, {512, "SUB", "minus", true}, {768, "NEG", "neg", true},
	{1024, "MUL", "*", true}, {1280, "DIV", "/", true}, {1536, "EXP", "^", true},
	{1792, "BAN", "&", true}, {2048, "BOR", "|", true}, {2304, "BNT", "~", true},
	{2560, "BXR", "BXR", true}, {2816, "O_P", "(", true}, {3072, "C_P", ")", true},
	{3328, "O_B", "{", true}, {3584, "C_B", "}", true}, {3840, "EQU", "=", true},
	{4096, "LES", "<", true}, {4352, "NGR", "<=", true}, {4608, "GRE", ">", true},
	{4864, "NLE", ">=", true}, {5131, "FUN", "func", true}, {5505, "S_I", "S_I", false},
	{5643, "IDS", "ident", true}, {5889, "S_V", "staticvar", true}, {6144, "COM", ",", true},
	{6400, "AND", "and", true}, {6656, "ORR", "or", true}, {6912, "NOT", "not", true},
	{7168, "IF_", "if", true}, {7424, "ELS", "else", true}, {7680, "ELF", "elif", true},
	{7936, "EIF", "endif", true}, {8192, "RET", "return", true}, {8448, "RZ_", "retifzero", true},
	{8706, "J__", "j", true}, {8962, "JZ_", "jz", true}, {9216, "CON", "continuation", true},
	{9472, "STM", ";", true}, {9739, "RP_", "rootpath", true}, {9995, "OBJ", "objpath", true},
	{10249, "L_M", "loc", true}, {10251, "L_S", "loc", true},
};
// clang-format on

TEST_F(MultiValTest, EveryKindAndOperatorThroughBothNameTables)
{
	// Stays in place over the whole table to prove that valid lookups, and failed parses of text,
	// raise no assertion.
	HkAssertRecorder rec;
	for (const NameRow &r : kNames) {
		SCOPED_TRACE(r.code);
		EXPECT_STREQ(MultiValTypeToString(r.type), r.code);
		EXPECT_STREQ(MultiValTypeToString(r.type | MULTI_OWNED), r.code); // flag byte ignored
		EXPECT_STREQ(MultiValTypeToReadableString(r.type), r.readable);
		EXPECT_EQ(MultiValTypeFromString(r.code), r.readBack ? r.type : (MultiValType)0xFFFF);
		// Letters in either case.
		std::string lower = r.code;
		for (char &c : lower)
			if (c >= 'A' && c <= 'Z')
				c = (char)(c - 'A' + 'a');
		EXPECT_EQ(MultiValTypeFromString(lower.c_str()), r.readBack ? r.type : (MultiValType)0xFFFF);
	}
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(MultiValTypeFromString("MULTIPLY"), 1024u); // three characters read
	EXPECT_EQ(MultiValTypeFromString("FUNCTION"), 5131u);
	EXPECT_EQ(MultiValTypeFromString("vc4"), 8u);
	EXPECT_EQ(MultiValTypeFromString("int"), 2u);
	EXPECT_EQ(MultiValTypeFromString("if-"), 0xFFFFu); // "_" exact
	EXPECT_EQ(MultiValTypeFromString("VCA"), 0xFFFFu); // digit exact
	// "INV" is what 0xFFFF prints as, and parsing it gives 0xFFFF again, so the result cannot tell
	// this text from an unknown one.
	EXPECT_EQ(MultiValTypeFromString("INV"), 0xFFFFu);
	EXPECT_EQ(MultiValTypeFromString("xyz"), 0xFFFFu);
	// Too short to be a code: it must fail rather than match INT or INS by prefix.
	EXPECT_EQ(MultiValTypeFromString("IN"), 0xFFFFu);
	EXPECT_EQ(MultiValTypeFromString(""), 0xFFFFu);
	EXPECT_EQ(MultiValTypeFromString(nullptr), 0xFFFFu);
	EXPECT_STREQ(MultiValTypeToString(0xFFFF), "INV");
	EXPECT_STREQ(MultiValTypeToReadableString(0xFFFF), "inv");
	EXPECT_STREQ(MultiValTypeToString(0xCCCCCCCC), "INV"); // silently
	EXPECT_EQ(rec.count(), 0);
}

TEST_F(MultiValTest, UnknownAndGameTypesAssert)
{
	HkAssertRecorder rec;
	// The low half is the valid INT, but bit 16 lies outside the kind and operator bytes. The
	// lookup asserts instead of ignoring the bit as it ignores MULTI_OWNED.
	EXPECT_STREQ(MultiValTypeToString(0x00010002), "INV");
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "Game MultiVal types not currently supported");
	rec.clear();
	EXPECT_STREQ(MultiValTypeToReadableString(0x00010002), "INV");
	EXPECT_EQ(rec.count(), 1);
	rec.clear();
	// 13 falls in the gap between the kinds 12 and 128, so it has no table entry. Unlike 0xFFFF,
	// which gives INV silently, it asserts.
	EXPECT_STREQ(MultiValTypeToString(13), "INV");
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "Type not found");
	rec.clear();
	// Kinds 1 and 3 have no code and no readable name.
	EXPECT_STREQ(MultiValTypeToReadableString(1), "INV");
	EXPECT_EQ(rec.count(), 1);
}

// ---- Getters and predicates ------------------------------------------------------

TEST_F(MultiValTest, GetIntAndGetFloat)
{
	// The expected integers below hold only for round-to-nearest, where ties go to the even
	// neighbor: 2.5 gives 2 but 3.5 gives 4.
	ASSERT_EQ(fegetround(), FE_TONEAREST);
	struct Case {
		const char *what;
		MultiVal v;
		int64_t i;
		bool iok;
		double f;
		bool fok;
	};
	// These helpers fill the fields directly and never set MULTI_OWNED, so the table's values
	// borrow their text and need no clearing.
	auto flt = [](double d) {
		MultiVal v = zeroVal();
		v.type = MULTI_FLOAT;
		v.floatval = d;
		return v;
	};
	auto str = [](const char *s) {
		MultiVal v = zeroVal();
		v.type = MULTI_STRING;
		v.str = s;
		return v;
	};
	MultiVal i32 = zeroVal(), f32 = zeroVal(), i64 = zeroVal(), vec = zeroVal();
	i32.type = MULTI_INT32;
	i32.int32 = -7;
	((uint32_t *)&i32)[1] = 0x12345678; // ignored: the high word
	f32.type = MULTI_FLOAT32;
	f32.float32 = 3.5f;
	i64.type = MULTI_INT | MULTI_OWNED; // the kind byte decides
	i64.intval = 5000000000LL;
	vec.type = MULTI_VEC3;
	// A failed conversion returns 0 with the flag at 0, so only the flag separates it from a real
	// zero. As an integer, text must be whole and fit 32 bits: "-2147483648" passes, "2147483648"
	// is one past the maximum and fails. As a float both pass, and so does "1.5e2", which is 150.
	Case cases[] = {
		{"int32", i32, -7, true, -7.0, true},
		{"float32 3.5", f32, 4, true, 3.5, true},
		{"int64", i64, 5000000000LL, true, 5000000000.0, true},
		{"flt 2.5", flt(2.5), 2, true, 2.5, true},
		{"flt 3.5", flt(3.5), 4, true, 3.5, true},
		{"flt -2.5", flt(-2.5), -2, true, -2.5, true},
		{"flt 2.4999999999", flt(2.4999999999), 2, true, 2.4999999999, true},
		{"str 12", str("12"), 12, true, 12.0, true},
		{"str -2147483648", str("-2147483648"), INT32_MIN, true, -2147483648.0, true},
		{"str 2147483648", str("2147483648"), 0, false, 2147483648.0, true},
		{"str 99999999999", str("99999999999"), 0, false, 99999999999.0, true},
		{"str 12a", str("12a"), 0, false, 0, false},
		{"str empty", str(""), 0, false, 0, false},
		{"str null", str(nullptr), 0, false, 0, false},
		{"str 1.5e2", str("1.5e2"), 0, false, 150.0, true},
		{"vec3", vec, 0, false, 0, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// Preset to a value that is neither 0 nor 1, so a getter that forgot to write the flag
		// would be caught in both outcomes.
		uint8_t ok = 7;
		EXPECT_EQ(MultiValGetInt(&c.v, &ok), c.i);
		EXPECT_EQ(ok, c.iok ? 1 : 0);
		ok = 7;
		EXPECT_EQ(MultiValGetFloat(&c.v, &ok), c.f);
		EXPECT_EQ(ok, c.fok ? 1 : 0);
		MultiValGetInt(&c.v, nullptr); // the flag is optional
	}
	// The rounding follows the current mode.
	fesetround(FE_DOWNWARD);
	MultiVal up = flt(2.7);
	EXPECT_EQ(MultiValGetInt(&up, nullptr), 2);
	// The rounding mode is thread state that would outlive this test, and the next check needs
	// ties to go to even again.
	fesetround(FE_TONEAREST);
	// A double is narrowed to single precision first.
	MultiVal narrow = flt(16777217.0);
	EXPECT_EQ(MultiValGetInt(&narrow, nullptr), 16777216);
}

TEST_F(MultiValTest, PointerGettersByKind)
{
	float xyz[3] = {1, 2, 3};
	MultiVal v = zeroVal();
	MultiValSetVec3Ref(&v, xyz);
	uint8_t ok = 0;
	// The Ref setter keeps the caller's address, so the getter returns the array itself and not a
	// copy.
	EXPECT_EQ(MultiValGetVec3(&v, &ok), xyz);
	EXPECT_EQ(ok, 1);
	// Getters do not convert between kinds: a mismatch gives null and clears the flag, even though
	// the payload is a float pointer here too.
	EXPECT_EQ(MultiValGetVec4(&v, &ok), nullptr);
	EXPECT_EQ(ok, 0);
	EXPECT_EQ(MultiValGetString(&v, &ok), nullptr);
	EXPECT_EQ(MultiValGetPointer(&v, &ok), nullptr);
	int target = 0, other = 0;
	MultiValSetPointer(&v, &target);
	// Returns the address of the pointer slot inside the value, so the write through it below
	// changes what MultiValGetPointer then reports.
	void **ref = MultiValGetPointerRef(&v, &ok);
	ASSERT_EQ(ok, 1);
	*ref = &other;
	EXPECT_EQ(MultiValGetPointer(&v, nullptr), &other);
	EXPECT_EQ(MultiValGetEntityArray(&v, &ok), nullptr);
	EXPECT_EQ(ok, 0);
	MultiValClear(&v);
}

TEST_F(MultiValTest, PredicatesPerKind)
{
	struct Case {
		const char *what;
		MultiValType type;
		// Raw bits for the first eight bytes of the value. This lets a row set the high word
		// alone, which no setter would do for a 32-bit kind.
		uint64_t payload;
		const char *str;
		int isTrue, isEmpty, isNumber, isOperator;
	};
	double half = 0.5, negZero = -0.0;
	float fhalf = 0.5f;
	uint64_t halfBits, negZeroBits;
	uint32_t fhalfBits;
	// Copies the bit patterns without converting the numbers, so they can be stored as payloads.
	memcpy(&halfBits, &half, 8);
	memcpy(&negZeroBits, &negZero, 8);
	memcpy(&fhalfBits, &fhalf, 4);
	// Truth and emptiness are not opposites. Truth reads the payload at the width of its kind,
	// while emptiness looks at the low 32 bits: 1<<40 is true and yet empty, and so is the double
	// 0.5. Negative zero has only its sign bit set, so it is false by numeric comparison. The vec3
	// row's pointer is the fake address 4, so neither predicate may dereference it.
	Case cases[] = {
		{"none", MULTI_NONE, 0, nullptr, 0, 1, 0, 0},
		{"int32 high word only", MULTI_INT32, 0x100000000ULL, nullptr, 0, 1, 1, 0},
		{"int 1<<40", MULTI_INT, 1ULL << 40, nullptr, 1, 1, 1, 0},
		{"int 1", MULTI_INT, 1, nullptr, 1, 0, 1, 0},
		{"float32 0.5", MULTI_FLOAT32, fhalfBits, nullptr, 1, 0, 1, 0},
		{"flt 0.5", MULTI_FLOAT, halfBits, nullptr, 1, 1, 1, 0}, // low word of 0.5 is 0
		{"flt -0", MULTI_FLOAT, negZeroBits, nullptr, 0, 1, 1, 0},
		{"ptr high word only", MULTI_NP_POINTER, 0x100000000ULL, nullptr, 0, 1, 0, 0},
		{"invalid", 0xFF, 1, nullptr, 0, 0, 0, 0},
		{"vec3", MULTI_VEC3, 4, nullptr, 1, 0, 0, 0},
		{"operator", MULTIOP_ADD, 0, nullptr, 0, 1, 0, 1},
		{"jump operand", MULTIOP_JUMP, 3, nullptr, 1, 0, 1, 1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		MultiVal v = zeroVal();
		v.type = c.type;
		// The payload lies at offset 0 and is eight bytes long, so this leaves the type set above
		// untouched.
		memcpy(&v, &c.payload, 8);
		// The predicates may return any nonzero number for true, so both sides are reduced to 0 or
		// 1 before comparing.
		EXPECT_EQ(!!MultiValIsTrue(&v), !!c.isTrue);
		EXPECT_EQ(!!MultiValIsEmpty(&v), !!c.isEmpty);
		EXPECT_EQ(!!MultiValIsNumber(&v), !!c.isNumber);
		EXPECT_EQ(!!MultiValIsOperator(&v), !!c.isOperator);
		EXPECT_EQ(!!MultiValIsNone(&v), c.type == 0);
	}
	MultiVal s = zeroVal();
	for (const char *text : {(const char *)nullptr, "", "x"}) {
		MultiValSetString(&s, text);
		EXPECT_EQ(!!MultiValIsTrue(&s), text && *text);
		EXPECT_EQ(!!MultiValIsEmpty(&s), !text || !*text);
		EXPECT_TRUE(MultiValIsString(&s));
	}
	MultiVal owned = zeroVal();
	owned.type = MULTI_OWNED; // an owned NON is not "none"
	EXPECT_FALSE(MultiValIsNone(&owned));
}

// ---- Ownership and copies -------------------------------------------------------

TEST_F(MultiValTest, ClearingBorrowedAndOwnedStrings)
{
	char text[] = "borrowed";
	MultiVal v = zeroVal();
	MultiValSetString(&v, text);
	EXPECT_EQ(v.type, (MultiValType)MULTI_STRING);
	MultiValClear(&v);
	EXPECT_TRUE(allZero(v));
	EXPECT_STREQ(text, "borrowed");
	ASSERT_TRUE(heapValidateAllReturn());

	// The copying setter marks the value as owned, and that flag alone makes the next Clear free
	// the text; the borrowed case above has the same kind without it.
	MultiValSetStringCopy(&v, text);
	EXPECT_EQ(v.type, MULTI_STRING | MULTI_OWNED);
	EXPECT_NE(v.str, text);
	EXPECT_STREQ(v.str, "borrowed");
	MultiValClear(&v);
	EXPECT_TRUE(allZero(v));
	ASSERT_TRUE(heapValidateAllReturn());

	// Takes the first 3 characters and adds the terminator, so the source need not end there.
	MultiValSetStringLen(&v, "abcdef", 3);
	EXPECT_STREQ(v.str, "abc");
	MultiValSetStringLen(&v, nullptr, 4); // the setter clears the old copy
	// With a null source the setter still makes a string of the requested length, filled with
	// asterisks: length 4 gives four of them.
	EXPECT_STREQ(v.str, "****");
	MultiValClear(&v);
	ASSERT_TRUE(heapValidateAllReturn());
}

TEST_F(MultiValTest, CopyBorrowsAndDeepCopyOwns)
{
	char text[] = "shared";
	MultiVal src = zeroVal(), a = zeroVal(), b = zeroVal();
	MultiValSetString(&src, text);
	// A plain copy follows the source's ownership, so a borrowed text stays borrowed and both
	// values point at it. The caller's buffer must then outlive both.
	MultiValCopy(&a, &src);
	EXPECT_EQ(a.str, text);
	EXPECT_EQ(a.type, (MultiValType)MULTI_STRING);
	// A deep copy allocates even when the source only borrows, so the result no longer depends on
	// the caller's buffer.
	MultiValDeepCopy(&b, &src);
	EXPECT_NE(b.str, text);
	EXPECT_STREQ(b.str, "shared");
	EXPECT_EQ(b.type, MULTI_STRING | MULTI_OWNED);
	MultiValClear(&a);
	MultiValClear(&b);
	EXPECT_STREQ(text, "shared");
	ASSERT_TRUE(heapValidateAllReturn());

	// An owned value copies into a fresh owned payload.
	MultiValSetStringCopy(&src, "mine");
	MultiValCopy(&a, &src);
	EXPECT_NE(a.str, src.str);
	EXPECT_EQ(a.type, MULTI_STRING | MULTI_OWNED);
	// The source goes first, so the text can be read below only if the copy really has its own
	// allocation.
	MultiValClear(&src);
	EXPECT_STREQ(a.str, "mine");
	MultiValClear(&a);

	// A null source leaves NON; a copy onto itself changes nothing.
	MultiValSetStringCopy(&a, "self");
	// Clearing the destination before reading the source would free the very text to be copied, so
	// this case needs its own early way out.
	MultiValCopy(&a, &a);
	EXPECT_STREQ(a.str, "self");
	MultiValCopy(&a, nullptr);
	EXPECT_TRUE(allZero(a));

	// src was cleared above and is NON, so this shows that duplicating an empty value gives an
	// empty pooled value, not null.
	MultiVal *dup = MultiValDup(&src);
	EXPECT_TRUE(allZero(*dup));
	MultiValDestroy(dup);
	ASSERT_TRUE(heapValidateAllReturn());
}

TEST_F(MultiValTest, EqualVec3KeepsTheDestination)
{
	const float xyz[3] = {1, 2, 3};
	MultiVal dst = zeroVal(), src = zeroVal();
	MultiValSetVec3(&dst, xyz);
	MultiValSetVec3(&src, xyz);
	// Copying an equal vector must not reallocate: the address is remembered to show that pointers
	// already taken from dst stay valid.
	float *kept = dst.vec;
	MultiValCopy(&dst, &src);
	EXPECT_EQ(dst.vec, kept);
	EXPECT_EQ(dst.type, MULTI_VEC3 | MULTI_OWNED);
	// A different value is copied; NaN never equals itself.
	src.vec[1] = 5;
	MultiValCopy(&dst, &src);
	EXPECT_EQ(dst.vec[1], 5.0f);
	src.vec[0] = NAN;
	MultiValCopy(&dst, &src);
	float *first = dst.vec;
	MultiValCopy(&dst, &src);
	EXPECT_NE(dst.vec, src.vec);
	(void)first;
	MultiValClear(&dst);
	MultiValClear(&src);
	ASSERT_TRUE(heapValidateAllReturn());
}

// A bump arena the caller owns.
struct Arena {
	// Growing the outer vector moves the inner vectors, but their heap buffers stay where they
	// are, so addresses handed out earlier remain valid. All blocks are released together when the
	// arena is destroyed.
	std::vector<std::vector<uint8_t>> blocks;
	static void *alloc(void *ctx, size_t bytes)
	{
		Arena *a = (Arena *)ctx;
		a->blocks.emplace_back(bytes + 16, 0);
		return a->blocks.back().data();
	}
};

TEST_F(MultiValTest, ArenaCopyOwnsNothing)
{
	Arena arena;
	MultiVal src = zeroVal();
	MultiValSetStringCopy(&src, "arena text");
	// The value itself also comes from the arena, not from the pool, so it may be cleared but must
	// not be passed to MultiValDestroy.
	MultiVal *copy = MultiValDupWithAllocator(&src, Arena::alloc, &arena);
	ASSERT_NE(copy, nullptr);
	EXPECT_EQ(copy->type, (MultiValType)MULTI_STRING);
	EXPECT_STREQ(copy->str, "arena text");
	EXPECT_NE(copy->str, src.str);
	EXPECT_EQ(arena.blocks.size(), 2u); // the value and its text
	MultiValClear(copy);                // frees nothing of the arena's
	MultiValClear(&src);

	// Arrays and blocks go through the arena too.
	int *ints = nullptr;
	ea32Push(&ints, 4);
	ea32Push(&ints, 5);
	// Copies the array, so src and ints each have their own and both are released further down.
	MultiValSetIntArray(&src, &ints);
	MultiVal *arr = MultiValDupWithAllocator(&src, Arena::alloc, &arena);
	EXPECT_EQ(arr->type, (MultiValType)MULTI_INTARRAY);
	// ea32Size works on the arena copy, so the duplicate must carry the array's size along with
	// its elements.
	ASSERT_EQ(ea32Size(&arr->intarray), 2);
	EXPECT_EQ(arr->intarray[1], 5);
	MultiValClear(arr);
	MultiValClear(&src);
	ea32Destroy(&ints);

	// A borrowed text of the string cache is not copied at all.
	const char *pooled = allocAddString("MultiValPooledText");
	MultiValSetString(&src, pooled);
	// Only the difference matters: one new block is the value, and a second one would mean that
	// the pooled text had been copied.
	size_t before = arena.blocks.size();
	MultiVal *shared = MultiValDupWithAllocator(&src, Arena::alloc, &arena);
	EXPECT_EQ(shared->str, pooled);
	EXPECT_EQ(shared->type, (MultiValType)MULTI_STRING);
	EXPECT_EQ(arena.blocks.size(), before + 1); // the value only
	ASSERT_TRUE(heapValidateAllReturn());
}

TEST_F(MultiValTest, OwnedFilIsDestroyedAsAnArray)
{
	// Mended: an owned FIL's EArray was freed as a plain block.
	MultiVal v = zeroVal();
	MultiValInitForType(&v, MULTI_MULTIVALARRAY | MULTI_OWNED, 3);
	EXPECT_EQ(eaSize(&v.ptrarray), 3);
	HkAssertRecorder rec;
	MultiValClear(&v);
	EXPECT_EQ(rec.count(), 0);
	EXPECT_TRUE(allZero(v));
	ASSERT_TRUE(heapValidateAllReturn());

	// ENT keeps a real copy; the elements are shared, the arrays are not.
	int a = 1, b = 2;
	void **ents = nullptr;
	eaPush(&ents, &a);
	eaPush(&ents, &b);
	MultiVal ent = zeroVal(), copy = zeroVal();
	// Built by hand without MULTI_OWNED, so ent borrows the array and the test keeps the duty to
	// destroy ents.
	ent.type = MULTI_NP_ENTITYARRAY;
	ent.ptrarray = ents;
	MultiValDeepCopy(&copy, &ent);
	EXPECT_EQ(copy.type, MULTI_NP_ENTITYARRAY | MULTI_OWNED);
	EXPECT_NE(copy.ptrarray, ents);
	ASSERT_EQ(eaSize(&copy.ptrarray), 2);
	EXPECT_EQ(copy.ptrarray[1], &b);
	// Releases the copied array only. Its elements are addresses of stack variables, so freeing
	// them as well would damage the heap.
	MultiValClear(&copy);
	eaDestroy(&ents);
	EXPECT_EQ(rec.count(), 0);
	ASSERT_TRUE(heapValidateAllReturn());
}

TEST_F(MultiValTest, PointerCopiesBorrowSoTheBlockIsFreedOnce)
{
	// Mended: the size of a PTR block is unknown, so a copy shares it; it
	// must not own it a second time.
	int target = 42;
	MultiVal borrowed = zeroVal(), deep = zeroVal();
	MultiValSetPointer(&borrowed, &target);
	MultiValDeepCopy(&deep, &borrowed);
	EXPECT_EQ(deep.ptr, &target);
	EXPECT_EQ(deep.type, (MultiValType)MULTI_NP_POINTER);
	MultiValClear(&deep); // would have freed a stack variable
	EXPECT_EQ(target, 42);

	MultiVal owned = zeroVal(), copy = zeroVal();
	// Here the size is given, so the bytes can be duplicated and the value owns the new block.
	MultiValSetPointerCopy(&owned, &target, sizeof(target));
	EXPECT_EQ(owned.type, MULTI_NP_POINTER | MULTI_OWNED);
	EXPECT_EQ(*(int *)owned.ptr, 42);
	// Unlike an owned string, an owned pointer is not duplicated: the copy gets the same address
	// without MULTI_OWNED. It stays usable only until the owner is cleared, so it is dropped
	// first.
	MultiValCopy(&copy, &owned);
	EXPECT_EQ(copy.ptr, owned.ptr);
	EXPECT_EQ(copy.type, (MultiValType)MULTI_NP_POINTER);
	MultiValClear(&copy);
	MultiValClear(&owned); // freed once, by its owner
	ASSERT_TRUE(heapValidateAllReturn());

	// Numbers live in place: a deep copy owns nothing to free.
	MultiVal n = zeroVal(), nc = zeroVal();
	MultiValSetInt(&n, 123456789);
	MultiValDeepCopy(&nc, &n);
	EXPECT_EQ(nc.type, (MultiValType)MULTI_INT);
	EXPECT_EQ(nc.intval, 123456789);
	HkAssertRecorder rec;
	MultiValClear(&nc);
	EXPECT_EQ(rec.count(), 0);
	ASSERT_TRUE(heapValidateAllReturn());
}

TEST_F(MultiValTest, ClearOfOwnedOddKinds)
{
	HkAssertRecorder rec;
	MultiVal none = zeroVal();
	// Ownership with no kind means there is nothing to free. Clear reports the contradiction once
	// and still resets the value to zero.
	none.type = MULTI_OWNED;
	MultiValClear(&none);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "Attempting to free type of NONE.");
	EXPECT_TRUE(allZero(none));
	rec.clear();
	MultiVal odd = zeroVal();
	odd.type = 13 | MULTI_OWNED;
	odd.ptr = memTrackMalloc(8, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	MultiValClear(&odd);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "Attempting to free unknown type.");
	ASSERT_TRUE(heapValidateAllReturn());
}

TEST_F(MultiValTest, SettersAndDummies)
{
	MultiVal v = zeroVal();
	const float four[4] = {1, 2, 3, 4};
	MultiValSetVec4(&v, four);
	EXPECT_EQ(v.type, MULTI_VEC4 | MULTI_OWNED);
	EXPECT_EQ(v.vec[3], 4.0f);
	// A null source is allowed and gives an owned block of zeros. The Vec4 block from before is
	// released by the setter.
	MultiValSetQuat(&v, nullptr);
	EXPECT_EQ(v.type, MULTI_QUAT | MULTI_OWNED);
	EXPECT_EQ(v.vec[3], 0.0f);
	// A Mat4 is twelve floats, not sixteen; the identity further down has the 3x3 part first and
	// three zeros after it.
	float m[12];
	for (int i = 0; i < 12; i++)
		m[i] = (float)i;
	MultiValSetMat4(&v, m);
	EXPECT_EQ(v.vec[11], 11.0f);
	float *fl = nullptr;
	ea32Push(&fl, 1.5f);
	MultiValSetFloatArray(&v, &fl);
	EXPECT_NE(v.floatarray, fl);
	EXPECT_EQ(v.floatarray[0], 1.5f);
	// Replaces the owned copy with a borrowed reference, so Clear leaves fl alone and the later
	// ea32Destroy is its only release.
	MultiValSetFloatArrayRef(&v, &fl);
	EXPECT_EQ(v.floatarray, fl);
	EXPECT_EQ(v.type, (MultiValType)MULTI_FLOATARRAY);
	MultiValClear(&v);
	ea32Destroy(&fl);
	MultiValSetFloat(&v, 2.25);
	EXPECT_EQ(v.type, (MultiValType)MULTI_FLOAT);

	MultiVal *d = MultiValCreateDummy(MULTI_INT);
	EXPECT_EQ(d->intval, 1);
	MultiValSetDummy(d, MULTI_FLOAT);
	EXPECT_EQ(d->floatval, 1.0);
	MultiValSetDummy(d, MULTI_STRING);
	EXPECT_STREQ(d->str, "DummyMultiValString");
	MultiValSetDummy(d, MULTI_MAT4);
	const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
	EXPECT_EQ(memcmp(d->vec, identity, sizeof(identity)), 0);
	// Since the matrix is not owned, the next MultiValSetDummy and the final destroy must not free
	// it.
	EXPECT_EQ(d->type, (MultiValType)MULTI_MAT4); // not owned
	MultiValSetDummy(d, MULTI_VEC3);
	// Not every kind has a dummy payload: for VEC3 the type is set but the pointer is null, so
	// callers must check before reading it.
	EXPECT_EQ(d->ptr, nullptr);
	MultiValDestroy(d);
	ASSERT_TRUE(heapValidateAllReturn());
}

TEST_F(MultiValTest, StringInContextBorrowsTheContextsCopy)
{
	ExprContext *cx = exprContextCreate(4096);
	EXPECT_STREQ(exprContextGetInput(cx), "No Input Given");
	MultiVal v = zeroVal();
	MultiValSetStringInContext(cx, &v, "scratch");
	EXPECT_STREQ(v.str, "scratch");
	EXPECT_EQ(v.type, (MultiValType)MULTI_STRING); // the context owns the copy
	// Cleared while the context is still alive, because the text is gone once exprContextDestroy
	// has run.
	MultiValClear(&v);
	EXPECT_STREQ(exprContextAllocString(cx, nullptr), "");
	exprContextDestroy(cx);
	// Without a context the setter falls back to an owned heap copy, which the caller must clear.
	MultiValSetStringInContext(nullptr, &v, "heap");
	EXPECT_EQ(v.type, MULTI_STRING | MULTI_OWNED);
	MultiValClear(&v);
	ASSERT_TRUE(heapValidateAllReturn());
}

// ---- Text ------------------------------------------------------------------------

TEST_F(MultiValTest, ToEStringAndPrint)
{
	char *out = nullptr;
	MultiVal v = zeroVal();
	// Beyond the 32-bit range, so a conversion through int would show up in the text.
	MultiValSetInt(&v, -9000000000LL);
	MultiValToEString(&v, &out);
	EXPECT_STREQ(MultiValPrint(&v), "(int:-9000000000)");
	MultiValSetFloat(&v, 0.5);
	MultiValToEString(&v, &out);
	EXPECT_STREQ(MultiValPrint(&v), "(flt:0.500)");
	MultiValSetString(&v, "hi");
	MultiValToEString(&v, &out);
	EXPECT_STREQ(MultiValPrint(&v), "(str:\"hi\")");
	MultiValSetStringCopy(&v, "own");
	EXPECT_STREQ(MultiValPrint(&v), "(str:\"own\")");
	MultiValSetVec3(&v, nullptr);
	EXPECT_STREQ(MultiValPrint(&v), "(Vec3)");
	MultiValToEString(&v, &out);
	// MultiValToEString appends and never resets the string: "-9000000000", "0.5" and "hi" run
	// together, followed by the marker for the unsupported vector.
	EXPECT_STREQ(out, "-90000000000.5hi[Unsupported MultiVal Type]");
	fileSetForceProductionMode(1);
	MultiValToEString(&v, &out);
	// In production mode an unsupported kind appends nothing, so the text is the same as before
	// the call.
	EXPECT_STREQ(out, "-90000000000.5hi[Unsupported MultiVal Type]");
	fileSetForceProductionMode(0);
	MultiValClear(&v);
	estrDestroy(&out);
}

// ---- Raw access ------------------------------------------------------------------

TEST_F(MultiValTest, DataInfoPerKind)
{
	struct Row {
		MultiValType type;
		// Storage 0 means the data lies in the value, 1 that it is a block behind the pointer, 2
		// that it is an array. Byte size is count times width, as in 12 * 4 = 48 for kind 9. An
		// array's length is not known from its type, so its count and size are 0 while its width
		// is still given.
		int storage, element;
		uint32_t bytes;
		int count, width;
	};
	// clang-format off
	const Row rows[] = {
		{1, 0, 1, 4, 1, 4}, {2, 0, 2, 8, 1, 8}, {3, 0, 3, 4, 1, 4}, {4, 0, 4, 8, 1, 8},
		{7, 1, 3, 12, 3, 4}, {8, 1, 3, 16, 4, 4}, {10, 1, 3, 16, 4, 4}, {9, 1, 3, 48, 12, 4},
		{129, 0, 129, 4, 1, 4}, {5, 2, 1, 0, 0, 4}, {6, 2, 3, 0, 0, 4}, {12, 2, 129, 0, 0, 4},
		{128, 2, 129, 0, 0, 4}, {0, 0, 0, 0, 0, 0}, {13, 0, 0, 0, 0, 0},
	};
	// clang-format on
	for (const Row &r : rows) {
		SCOPED_TRACE(r.type);
		MultiValDataInfo info;
		MultiValGetTypeDataInfo(r.type, &info);
		EXPECT_EQ(info.storage, r.storage);
		EXPECT_EQ(info.elementKind, r.element);
		EXPECT_EQ(info.byteSize, r.bytes);
		EXPECT_EQ(info.count, r.count);
		EXPECT_EQ(info.width, r.width);
	}
	ASSERT_TRUE(heapValidateAllReturn());

	MultiVal v = zeroVal();
	MultiValDataInfo info;
	MultiValSetString(&v, "abc");
	MultiValGetDataInfo(&v, &info);
	// For a string the data address is the value itself, where the text pointer is stored, and not
	// the address of the text.
	EXPECT_EQ(info.data, (void *)&v);
	EXPECT_EQ(info.byteSize, 4u);
	MultiValSetString(&v, nullptr);
	MultiValGetDataInfo(&v, &info);
	EXPECT_EQ(info.byteSize, 0u);
	int *ints = nullptr;
	for (int i = 0; i < 5; i++)
		ea32Push(&ints, i);
	MultiValSetIntArrayRef(&v, &ints);
	MultiValGetDataInfo(&v, &info);
	EXPECT_EQ(info.data, (void *)ints);
	EXPECT_EQ(info.count, 5);
	// With a live array the length is known: 5 elements of 4 bytes make 20.
	EXPECT_EQ(info.byteSize, 20u);
	MultiValClear(&v);
	ea32Destroy(&ints);
}

TEST_F(MultiValTest, InitForTypeAndFillFromRaw)
{
	MultiVal v = zeroVal();
	MultiValInitForType(&v, MULTI_INTARRAY | MULTI_OWNED, 3);
	ASSERT_EQ(ea32Size(&v.intarray), 3);
	EXPECT_EQ(v.intarray[2], 0);
	const int raw[3] = {7, 8, 9};
	// No length is passed. The number of elements comes from the array made by
	// MultiValInitForType, so the source must hold at least that many, here 3.
	MultiValFillFromRaw(&v, raw);
	EXPECT_EQ(v.intarray[2], 9);
	MultiValClear(&v);

	// The count of 0 does not matter for a vector: its kind fixes the size at three floats.
	MultiValInitForType(&v, MULTI_VEC3 | MULTI_OWNED, 0);
	const float xyz[3] = {1, 2, 3};
	MultiValFillFromRaw(&v, xyz);
	EXPECT_EQ(v.vec[2], 3.0f);
	MultiValClear(&v);

	MultiValInitForType(&v, MULTI_INT, 0);
	const int64_t big = -5;
	MultiValFillFromRaw(&v, &big);
	EXPECT_EQ(v.intval, -5);

	// A STR element is a pointer slot (width 4), as in a buffer of pooled
	// text pointers.
	const char *text = "raw text";
	const char *slots[2] = {text, "next"};
	MultiValInitForType(&v, MULTI_STRING | MULTI_OWNED, 1);
	// Reads one pointer from the first slot and follows it. Because the type is owned the text is
	// duplicated; the same fill without MULTI_OWNED below keeps the original address.
	MultiValFillFromRaw(&v, slots);
	EXPECT_NE(v.str, text);
	EXPECT_STREQ(v.str, "raw text");
	MultiValClear(&v);
	MultiValInitForType(&v, MULTI_STRING, 1);
	MultiValFillFromRaw(&v, &text);
	EXPECT_EQ(v.str, text);
	EXPECT_STREQ(MultiValGetString(&v, 0), "raw text");
	const char *none = NULL;
	MultiValInitForType(&v, MULTI_STRING | MULTI_OWNED, 1);
	// A null slot gives a null string even for an owned type, so readers cannot assume a text is
	// there after a fill.
	MultiValFillFromRaw(&v, &none);
	EXPECT_EQ(v.str, nullptr);
	MultiValClear(&v);

	// Pointer elements are not copied.
	MultiValInitForType(&v, MULTI_NP_ENTITYARRAY | MULTI_OWNED, 2);
	void *ptrs[2] = {&v, &v};
	MultiValFillFromRaw(&v, ptrs);
	EXPECT_EQ(v.ptrarray[0], nullptr);
	MultiValClear(&v);
	ASSERT_TRUE(heapValidateAllReturn());
}

// ---- Variables ---------------------------------------------------------------------

TEST_F(MultiValTest, WriteAndReadVariables)
{
	MultiVal v = zeroVal();
	// Wider than 32 bits, so each smaller write has to cut it: the low byte is 0x90, the low two
	// bytes 0x7890 and the low four 0x34567890.
	MultiValSetInt(&v, 0x1234567890LL);
	int8_t i8 = 0;
	int16_t i16 = 0;
	int32_t i32 = 0;
	int64_t i64 = 0;
	MultiValWriteInt(&v, &i8, 1);
	MultiValWriteInt(&v, &i16, 2);
	MultiValWriteInt(&v, &i32, 4);
	MultiValWriteInt(&v, &i64, 8);
	EXPECT_EQ(i8, (int8_t)0x90);
	EXPECT_EQ(i16, 0x7890);
	EXPECT_EQ(i32, 0x34567890);
	EXPECT_EQ(i64, 0x1234567890LL);
	int8_t neg = -3;
	MultiValReadInt(&v, &neg, 1);
	EXPECT_EQ(v.intval, -3); // sign-extended
	uint16_t u = 0xFFFF;
	// The variable's bytes are taken as signed whatever its declared type: 0xFFFF comes back as -1
	// and not 65535.
	MultiValReadInt(&v, &u, 2);
	EXPECT_EQ(v.intval, -1);

	HkAssertRecorder rec;
	// Only sizes 1, 2, 4 and 8 are written by the calls above; v is still an INT here, so it is
	// the size and not the type that asserts.
	MultiValWriteInt(&v, &i32, 3);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "MultiValWriteInt called with unsupported size!");
	rec.clear();

	MultiVal f = zeroVal();
	MultiValSetFloat(&f, 0.1);
	float fl = 0;
	double db = 0;
	MultiValWriteFloat(&f, &fl, 4);
	MultiValWriteFloat(&f, &db, 8);
	// Narrowing rounds 0.1 to the nearest float, which is the constant 0.1f, while the eight-byte
	// write keeps the double exactly.
	EXPECT_EQ(fl, 0.1f);
	EXPECT_EQ(db, 0.1);
	float src = 2.5f;
	MultiValReadFloat(&f, &src, 4);
	EXPECT_EQ(f.floatval, 2.5);

	struct Wrong {
		// Lambdas without captures convert to plain function pointers, so both int calls can share
		// one table and one loop.
		void (*fn)(MultiVal *);
		const char *expr, *msg;
	} wrong[] = {
		{[](MultiVal *x) {
			 int32_t d;
			 MultiValWriteInt(x, &d, 4);
		 },
			"val->type == MULTI_INT", "MultiValWriteInt called on wrong type"},
		{[](MultiVal *x) {
			 int32_t d = 0;
			 MultiValReadInt(x, &d, 4);
		 },
			"val->type == MULTI_INT", "MultiValReadInt called on wrong type"},
	};
	for (const Wrong &w : wrong) {
		rec.clear();
		// f is a FLOAT, so both calls must refuse it. Reading does not change the kind to fit
		// either: the value has to be an INT already.
		w.fn(&f);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().expr, w.expr);
		EXPECT_STREQ(rec.last().msg, w.msg);
	}
	rec.clear();
	MultiValWriteFloat(&v, &fl, 4);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "val->type == MULTI_FLOAT");
	EXPECT_STREQ(rec.last().msg, "MultiValWriteFloat called on wrong type");
	rec.clear();
	// The kind is right this time, so the single assertion comes from the size check.
	MultiValReadFloat(&f, &db, 2);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "MultiValReadFloat called with unsupported size!");
}

} // namespace
