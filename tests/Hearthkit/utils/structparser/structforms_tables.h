// Field tables shared by the JSON, XML and HDF form tests and the program
// whose outputs Python's parsers check: every column kind the forms write,
// with the fillers that give the interesting values.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "MultiVal.h"
#include "earray.h"
#include "parsetableinfo.h"
#include "estring.h"
#include "parsetable.h"
#include "structdefines.h"
#include "structfunctioncall.h"
#include "structmemory.h"
#include "textparser.h"
#include "tokenstore.h"

namespace structforms {

// Used two ways below: embedded as At, where it always exists, and behind the Maybe pointer, where
// it can be absent.
struct Pos {
	int X;
	int Y;
};
struct Pair {
	char *Name;
	int Value;
};
// The layout is described a second time by parse_Sample, which finds each member by offsetof and
// states its width by token type. Changing a member's type or array length means changing its row
// too: Fixed[16] pairs with the 16 in its row, Rot with 4 and Mat with 9.
struct Sample {
	uint8_t Small;
	int16_t Short;
	int Count;
	int64_t Big;
	float Ratio;
	char *Name;
	char Fixed[16];
	uint8_t Flag;
	// Stored as a plain int, so it can hold a number that kColours has no name for.
	int Colour; // enum
	int Bits;   // FLAGS
	int *Values;
	char **Words;
	Pos At;
	// Null unless newSample gets an odd variant.
	Pos *Maybe;
	Pair **Pairs;
	float Rot[4];
	float Mat[9];
	StructFunctionCall **Calls;
};

// clang-format off
inline StaticDefine kColours[] = {
	{ DEFINE_INT, 0 },
	{ "Red", 1 },
	{ "Green", 2 },
	{ "Blue", 4 },
	{ DEFINE_END, 0 },
};
// Row order matters as well as content, because TokenStoreSetString calls in this header address
// columns by row index, counting the info row as 0 and the brace as 1.
inline ParseTable parse_Pos[] = {
	{ "Pos", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Pos), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "X", TOK_INT_X, offsetof(Pos, X), 0, NULL, 0, NULL },
	{ "Y", TOK_INT_X, offsetof(Pos, Y), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Name is both the key and a pointer column, and it sits at index 2, which newPair relies on.
// Value is marked as a struct parameter.
inline ParseTable parse_Pair[] = {
	{ "Pair", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Pair), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(Pair, Name), 0, NULL, 0, NULL },
	{ "Value", TOK_INT_X | TOK_STRUCTPARAM, offsetof(Pair, Value), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Name is row 7 and Words is row 13, and newSample passes these numbers as literals, so a row
// added above either one shifts them. Colour and Bits share kColours: its values 1, 2 and 4 are
// separate bits, so the same names serve a single choice and, with TOK_FORMAT_FLAGS, a
// combination. Struct columns carry the size of the inner struct and a pointer to its table.
inline ParseTable parse_Sample[] = {
	{ "Sample", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Sample), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Small", TOK_U8_X, offsetof(Sample, Small), 0, NULL, 0, NULL },
	{ "Short", TOK_INT16_X, offsetof(Sample, Short), 0, NULL, 0, NULL },
	{ "Count", TOK_INT_X, offsetof(Sample, Count), 0, NULL, 0, NULL },
	{ "Big", TOK_INT64_X, offsetof(Sample, Big), 0, NULL, 0, NULL },
	{ "Ratio", TOK_F32_X, offsetof(Sample, Ratio), 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT, offsetof(Sample, Name), 0, NULL, 0, NULL },
	{ "Fixed", TOK_STRING_X, offsetof(Sample, Fixed), 16, NULL, 0, NULL },
	{ "Flag", TOK_BOOL_X, offsetof(Sample, Flag), 0, NULL, 0, NULL },
	{ "Colour", TOK_INT_X, offsetof(Sample, Colour), 0, kColours, 0, NULL },
	{ "Bits", TOK_INT_X, offsetof(Sample, Bits), 0, kColours, TOK_FORMAT_FLAGS, NULL },
	{ "Values", TOK_INT_X | TOK_EARRAY, offsetof(Sample, Values), 0, NULL, 0, NULL },
	{ "Words", TOK_STRING_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Sample, Words), 0, NULL, 0, NULL },
	{ "At", TOK_STRUCT_X, offsetof(Sample, At), sizeof(Pos), parse_Pos, 0, NULL },
	{ "Maybe", TOK_STRUCT_X | TOK_INDIRECT, offsetof(Sample, Maybe), sizeof(Pos), parse_Pos, 0, NULL },
	{ "Pairs", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Sample, Pairs), sizeof(Pair), parse_Pair, 0, NULL },
	{ "Rot", TOK_QUATPYR_X | TOK_FIXED_ARRAY, offsetof(Sample, Rot), 4, NULL, 0, NULL },
	{ "Mat", TOK_MATPYR_X | TOK_FIXED_ARRAY, offsetof(Sample, Mat), 9, NULL, 0, NULL },
	{ "Calls", TOK_FUNCTIONCALL_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Sample, Calls), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

// Tables are registered (names interned) before use, as start-up does.
inline void registerTable(ParseTable *tpi, int size, const char *name)
{
	// The size must be that of the struct the table describes, the same value its info row holds.
	ParserSetTableInfoEx(tpi, size, name, NULL, __FILE__, 0);
}
inline void registerStructFormTables()
{
	registerTable(parse_Pos, sizeof(Pos), "Pos");
	registerTable(parse_Pair, sizeof(Pair), "Pair");
	// Sample comes last, after the two tables its columns point to.
	registerTable(parse_Sample, sizeof(Sample), "Sample");
}

// A text column's value replaced (null empties it).
inline void setText(char **field, const char *text)
{
	// The old string is released before the new text is read, so text must not point into the
	// field's current value. An empty text is not null and still goes through StructAllocString.
	if (*field)
		StructFreeString(*field);
	*field = text ? StructAllocString(text) : nullptr;
}

inline Pair *newPair(const char *name, int value)
{
	Pair *p = (Pair *)StructCreate(parse_Pair);
	int err = 1;
	// Index 2 is the Name row of parse_Pair.
	TokenStoreSetString(parse_Pair, 2, p, 0, name, NULL, NULL, &err, NULL);
	p->Value = value;
	return p;
}

inline StructFunctionCall *newCall(const char *name)
{
	return StructAllocFunctionCall(parse_Sample, name);
}

// A sample holding every kind of value; variant picks texts that need
// escapes, extreme numbers and empty arrays.
inline Sample *newSample(int variant)
{
	// Variant must not be negative, since it indexes names by remainder. Parity picks most scalars
	// and the remainder by 3 picks the arrays, so six consecutive variants cover each combination
	// with each name once.
	Sample *s = (Sample *)StructCreate(parse_Sample);
	int err = 1;
	// The control-character text is split into adjacent literals because a hex escape takes every
	// hex digit after it: without the splits, the f of "ff" and the b of "bell" would join the
	// escapes.
	static const char *const names[] = {
		"plain", "tab\tquote\"back\\slash\r\nline", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "vt\x0b" "ff\x0c" "bell\x07",
		"]]>cdata]]>end", "",
	};
	const char *name = names[variant % 6];
	// Wraps at 256: variant 7 gives 259, stored as 3.
	s->Small = (uint8_t)(variant * 37);
	s->Short = (int16_t)(variant % 2 ? -32768 : 32767);
	// Written as a subtraction because 2147483648 does not fit an int, so the minimum cannot be
	// written as one negated literal.
	s->Count = variant % 3 ? -2147483647 - 1 : 7;
	// 2^62 + 1 needs 63 bits, so a form that passes it through a double loses the final 1.
	s->Big = (int64_t)((1ull << 62) + 1) * (variant % 2 ? -1 : 1);
	s->Ratio = variant % 2 ? -0.5f : 1.5f;
	TokenStoreSetString(parse_Sample, 7, s, 0, name, NULL, NULL, &err, NULL);
	strcpy(s->Fixed, variant % 2 ? "fixed\"one" : "f");
	s->Flag = (uint8_t)(variant % 2);
	s->Colour = variant % 2 ? 2 : 3; // 3 has no name
	// 5 is Red plus Blue (1 + 4); 0 has no flag set.
	s->Bits = variant % 2 ? 5 : 0;
	// Variants 2, 5, 8 and so on skip this block, leaving Values, Words, Pairs and Calls as
	// StructCreate made them.
	if (variant % 3 != 2) {
		// Pushes -1, 999 and 1999.
		for (int i = 0; i < 3; i++)
			ea32Push(&s->Values, i * 1000 - 1);
		for (int i = 0; i < 2; i++) {
			int e = 1;
			// The index i appends each word in turn. Variant 4 stores the "]]>" text and then the
			// empty string.
			TokenStoreSetString(parse_Sample, 13, s, i, names[(variant + i) % 6], NULL, NULL, &e, NULL);
		}
		eaPush(&s->Pairs, newPair("a", 1));
		eaPush(&s->Pairs, newPair("b\"x", 2));
		// Builds the call f with the children x and 1, so one nested level is covered.
		StructFunctionCall *call = newCall("f");
		eaPush(&call->children, newCall("x"));
		eaPush(&call->children, newCall("1"));
		eaPush(&s->Calls, call);
	}
	s->At.X = 2;
	s->At.Y = -3;
	if (variant % 2) {
		s->Maybe = (Pos *)StructCreate(parse_Pos);
		s->Maybe->X = 9;
	}
	for (int i = 0; i < 4; i++)
		s->Rot[i] = 0.25f * (float)i;
	// Indices 0, 4 and 8 are the diagonal of a 3 by 3 matrix, so this is the identity.
	for (int i = 0; i < 9; i++)
		s->Mat[i] = i == 0 || i == 4 || i == 8 ? 1.0f : 0.0f;
	return s;
}

} // namespace structforms
