// Test fixture: a tree of every field type and class the struct text form
// round-trips, and random trees of it (fixed seeds). Texts carry quotes, line
// ends, the escape markers, backslashes, high bytes and the lengths around
// the quoting limit. Included by the struct text and bin tests; everything is
// file-local to the including test.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include <windows.h>

#include "blockearray.h"
#include "earray.h"
#include "estring.h"
#include "ReferenceSystem.h"
#include "parsetableinfo.h"
#include "stringcache.h"
#include "structdefines.h"
#include "structfunctioncall.h"
#include "structmemory.h"
#include "textparser.h"
#include "tokenstore.h"

// Supplies parser tests with a struct tree, the parse tables that describe it by offset, and a
// generator that fills it at random. A test calls registerRtTables first, since references need
// the dictionary it sets up, then seeds an Rng and asks randomRoot for trees. Structs and tables
// must change together, and each field has to be filled through the allocator its table row
// implies. Random choices come from the one Rng in sequence, so adding or moving a draw changes
// what is generated after it.
extern int giCurAutoRunStep;

namespace {

enum RtKind { RT_RED = 1, RT_GREEN = 2, RT_BLUE = 7 };
StaticDefine kRtKindEnum[] = {{DEFINE_INT, 0}, {"Red", RT_RED}, {"Green", RT_GREEN}, {"Blue", RT_BLUE}, {DEFINE_END, 0}};

struct RtLeaf {
	char *key;
	int n;
	float f;
};
// Both fields are struct parameters and the table ends at a line break instead of a brace, so one
// entry takes a single line of text.
struct RtLine {
	int a;
	char *s;
};
struct RtParams {
	char *name;
	int v;
	int body;
	char *text;
};
struct RtBlock {
	int a;
	int64_t b;
};
// Polymorph shapes, told apart by kind: a named shape (kind 0, so zero bytes
// are one) and a shape of float values.
struct RtShapeNamed {
	// kind stands first in both shapes and in the slot, so it can be read before the real type is
	// known.
	int kind;
	char *name;
	int n;
};
struct RtShapeValues {
	int kind;
	float f;
	int *values;
};
// Raw room for either shape. With four-byte pointers each shape takes 12 bytes, and so does the
// slot; a shape that grows needs more words here, which the assertion below enforces.
struct RtShapeSlot {
	int kind;
	int words[2];
};
static_assert(sizeof(RtShapeSlot) >= sizeof(RtShapeNamed) && sizeof(RtShapeSlot) >= sizeof(RtShapeValues), "slot");
struct RtRoot {
	uint8_t u8;
	int16_t i16;
	int i;
	int64_t i64;
	float f;
	uint8_t b;
	uint8_t flag;
	int kind;
	// Its row has TOK_NO_TEXT_SAVE, so the value does not reach the text, and a comparison after a
	// round trip has to allow for that.
	int unsaved;
	uint32_t bits;
	char *s;
	char fixed[24];
	// Points into the shared string pool, so it must not be freed or written through the struct.
	const char *pooled;
	char *est;
	char *file;
	float quat[4];
	StructFunctionCall **calls;
	int *ints;
	float floats[3];
	char **texts;
	int fixedInts[2];
	RtLeaf embedded;
	RtLeaf *optional;
	RtParams *params;
	RtLeaf **keyed;
	// Same element type as keyed, but its row carries TOK_NO_INDEX, so null or repeated keys are
	// fine here.
	RtLeaf **plain;
	RtLine **lines;
	RtBlock *blocks;
	void *ref;
	void **refs;
	char *cf;
	RtShapeSlot shape;
	void *oneShape;
	void **shapes;
};

// References name items of a small dictionary: three present, the rest
// absent (their handles wait for a referent of that name).
const char kRtDict[] = "RtItems";
// Only the addresses matter: each int serves as the referent for the name at the same index in
// kRtItemNames.
int gRtItems[3];
const char *const kRtItemNames[] = {"Alpha", "Beta", "Gamma"};

// clang-format off
ParseTable parse_RtLeaf[] = {
	{ "RtLeaf", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(RtLeaf), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Key", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(RtLeaf, key), 0, NULL, 0, NULL },
	{ "n", TOK_INT_X, offsetof(RtLeaf, n), 0, NULL, 0, NULL },
	{ "f", TOK_F32_X, offsetof(RtLeaf, f), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_RtLine[] = {
	{ "RtLine", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(RtLine), 0, NULL, 0, NULL },
	{ "a", TOK_INT_X | TOK_STRUCTPARAM, offsetof(RtLine, a), 0, NULL, 0, NULL },
	{ "s", TOK_STRING_X | TOK_INDIRECT | TOK_STRUCTPARAM, offsetof(RtLine, s), 0, NULL, 0, NULL },
	{ "\n", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_RtParams[] = {
	{ "RtParams", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(RtParams), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT | TOK_STRUCTPARAM, offsetof(RtParams, name), 0, NULL, 0, NULL },
	{ "v", TOK_INT_X | TOK_STRUCTPARAM, offsetof(RtParams, v), 0, NULL, 0, NULL },
	{ "body", TOK_INT_X, offsetof(RtParams, body), 0, NULL, 0, NULL },
	{ "text", TOK_STRING_X | TOK_INDIRECT, offsetof(RtParams, text), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_RtBlock[] = {
	{ "RtBlock", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(RtBlock), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "a", TOK_INT_X, offsetof(RtBlock, a), 0, NULL, 0, NULL },
	{ "b", TOK_INT64_X, offsetof(RtBlock, b), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_RtShapeNamed[] = {
	{ "RtShapeNamed", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(RtShapeNamed), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "kind", TOK_INT_X | TOK_OBJECTTYPE, offsetof(RtShapeNamed, kind), 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT, offsetof(RtShapeNamed, name), 0, NULL, 0, NULL },
	{ "n", TOK_INT_X, offsetof(RtShapeNamed, n), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The 1 in the kind row is the default that marks this shape. Nothing below writes kind, so it has
// to come from creating or initialising the struct with this table.
ParseTable parse_RtShapeValues[] = {
	{ "RtShapeValues", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(RtShapeValues), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "kind", TOK_INT_X | TOK_OBJECTTYPE, offsetof(RtShapeValues, kind), 1, NULL, 0, NULL },
	{ "f", TOK_F32_X, offsetof(RtShapeValues, f), 0, NULL, 0, NULL },
	{ "values", TOK_INT_X | TOK_EARRAY, offsetof(RtShapeValues, values), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable polyTable_RtShape[] = {
	{ "RtShapeNamed", TOK_STRUCT_X, 0, sizeof(RtShapeNamed), parse_RtShapeNamed, 0, NULL },
	{ "RtShapeValues", TOK_STRUCT_X, 0, sizeof(RtShapeValues), parse_RtShapeValues, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The number after the offset depends on the token: buffer size for fixed, element count for fixed
// arrays, struct size for nested structs. iAlias is a second name for i and shares its offset.
ParseTable parse_RtRoot[] = {
	{ "RtRoot", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(RtRoot), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "u8", TOK_U8_X, offsetof(RtRoot, u8), 0, NULL, 0, NULL },
	{ "i16", TOK_INT16_X, offsetof(RtRoot, i16), 0, NULL, 0, NULL },
	{ "i", TOK_INT_X, offsetof(RtRoot, i), 0, NULL, 0, NULL },
	{ "iAlias", TOK_INT_X | TOK_REDUNDANTNAME, offsetof(RtRoot, i), 0, NULL, 0, NULL },
	{ "i64", TOK_INT64_X, offsetof(RtRoot, i64), 0, NULL, 0, NULL },
	{ "f", TOK_F32_X, offsetof(RtRoot, f), 0, NULL, 0, NULL },
	{ "b", TOK_BOOL_X, offsetof(RtRoot, b), 0, NULL, 0, NULL },
	{ "flag", TOK_BOOLFLAG_X, offsetof(RtRoot, flag), 0, NULL, 0, NULL },
	{ "kind", TOK_INT_X, offsetof(RtRoot, kind), 0, kRtKindEnum, 0, NULL },
	{ "unsaved", TOK_INT_X | TOK_NO_TEXT_SAVE, offsetof(RtRoot, unsaved), 0, NULL, 0, NULL },
	{ "bits", TOK_BIT, offsetof(RtRoot, bits), 2 | (3 << 16), NULL, 0, NULL },
	{ "s", TOK_STRING_X | TOK_INDIRECT, offsetof(RtRoot, s), 0, NULL, 0, NULL },
	{ "fixed", TOK_STRING_X, offsetof(RtRoot, fixed), sizeof(((RtRoot *)0)->fixed), NULL, 0, NULL },
	{ "pooled", TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(RtRoot, pooled), 0, NULL, 0, NULL },
	{ "est", TOK_STRING_X | TOK_INDIRECT | TOK_ESTRING, offsetof(RtRoot, est), 0, NULL, 0, NULL },
	{ "file", TOK_FILENAME_X | TOK_INDIRECT, offsetof(RtRoot, file), 0, NULL, 0, NULL },
	{ "quat", TOK_QUATPYR_X | TOK_FIXED_ARRAY, offsetof(RtRoot, quat), 4, NULL, 0, NULL },
	{ "calls", TOK_FUNCTIONCALL_X | TOK_INDIRECT | TOK_EARRAY, offsetof(RtRoot, calls), 0, NULL, 0, NULL },
	{ "ints", TOK_INT_X | TOK_EARRAY, offsetof(RtRoot, ints), 0, NULL, 0, NULL },
	{ "floats", TOK_F32_X | TOK_FIXED_ARRAY, offsetof(RtRoot, floats), 3, NULL, 0, NULL },
	{ "texts", TOK_STRING_X | TOK_INDIRECT | TOK_EARRAY, offsetof(RtRoot, texts), 0, NULL, 0, NULL },
	{ "fixedInts", TOK_INT_X | TOK_FIXED_ARRAY, offsetof(RtRoot, fixedInts), 2, NULL, 0, NULL },
	{ "embedded", TOK_STRUCT_X, offsetof(RtRoot, embedded), sizeof(RtLeaf), parse_RtLeaf, 0, NULL },
	{ "optional", TOK_STRUCT_X | TOK_INDIRECT, offsetof(RtRoot, optional), sizeof(RtLeaf), parse_RtLeaf, 0, NULL },
	{ "params", TOK_STRUCT_X | TOK_INDIRECT, offsetof(RtRoot, params), sizeof(RtParams), parse_RtParams, 0, NULL },
	{ "keyed", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(RtRoot, keyed), sizeof(RtLeaf), parse_RtLeaf, 0, NULL },
	{ "plain", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY | TOK_NO_INDEX, offsetof(RtRoot, plain), sizeof(RtLeaf), parse_RtLeaf, 0, NULL },
	{ "line", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(RtRoot, lines), sizeof(RtLine), parse_RtLine, 0, NULL },
	{ "block", TOK_STRUCT_X | TOK_EARRAY, offsetof(RtRoot, blocks), sizeof(RtBlock), parse_RtBlock, 0, NULL },
	{ "ref", TOK_REFERENCE_X | TOK_INDIRECT, offsetof(RtRoot, ref), 0, (void *)kRtDict, 0, NULL },
	{ "refs", TOK_REFERENCE_X | TOK_INDIRECT | TOK_EARRAY, offsetof(RtRoot, refs), 0, (void *)kRtDict, 0, NULL },
	{ "cf", TOK_CURRENTFILE_X | TOK_INDIRECT, offsetof(RtRoot, cf), 0, NULL, 0, NULL },
	{ "shape", TOK_POLYMORPH_X, offsetof(RtRoot, shape), sizeof(RtShapeSlot), polyTable_RtShape, 0, NULL },
	{ "oneShape", TOK_POLYMORPH_X | TOK_INDIRECT, offsetof(RtRoot, oneShape), 0, polyTable_RtShape, 0, NULL },
	{ "shapes", TOK_POLYMORPH_X | TOK_INDIRECT | TOK_EARRAY, offsetof(RtRoot, shapes), 0, polyTable_RtShape, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

int columnOf(ParseTable *pti, const char *name)
{
	// The index counts every row, the leading info row included, so in parse_RtRoot the opening
	// brace is 1 and u8 is 2. The match is case-sensitive.
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++)
		if (pti[i].name && !strcmp(pti[i].name, name))
			return i;
	return -1;
}

void registerRtTables()
{
	// The dictionary is set up on the first call only, whereas the table infos below are given
	// again on each call.
	static bool dictionary;
	if (!dictionary) {
		dictionary = true;
		// The reference system's tables are made as before start-up step 0
		// (no process type yet).
		int step = giCurAutoRunStep;
		giCurAutoRunStep = 0;
		gTextParserRefSystemThread = GetCurrentThreadId();
		RefSystem_RegisterDictionary(kRtDict, 0, NULL, 0, 0, NULL, __FILE__, __LINE__);
		for (int i = 0; i < 3; i++)
			RefSystem_AddReferentWithReason(kRtDict, kRtItemNames[i], &gRtItems[i], "test");
		// A throwaway handle is set and removed while the step still reads 0, so first-use work on
		// handles happens under that value too. Only then is the step restored.
		void *handle = NULL;
		RefSystem_SetHandleFromStringWithReason(kRtDict, "Alpha", &handle, "test");
		RefSystem_RemoveHandleWithReason(&handle, "test");
		giCurAutoRunStep = step;
	}
	ParserSetTableInfoEx(parse_RtLeaf, sizeof(RtLeaf), "RtLeaf", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_RtLine, sizeof(RtLine), "RtLine", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_RtParams, sizeof(RtParams), "RtParams", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_RtBlock, sizeof(RtBlock), "RtBlock", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_RtShapeNamed, sizeof(RtShapeNamed), "RtShapeNamed", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_RtShapeValues, sizeof(RtShapeValues), "RtShapeValues", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_RtRoot, sizeof(RtRoot), "RtRoot", NULL, __FILE__, 0);
}

// An xorshift generator, so the same seed gives the same trees. The seed must not be 0: shifting
// and combining 0 yields 0 again, and every draw would be 0.
struct Rng {
	uint32_t s;
	uint32_t next()
	{
		// From s = 1 the three steps give 8193, 8193 and 270369, the first number returned.
		s ^= s << 13;
		s ^= s >> 17;
		s ^= s << 5;
		return s;
	}
	// n must be above 0. The remainder is taken unsigned, so the result lies in 0 to n - 1; a draw
	// of 270369 gives 1 for n = 8.
	int below(int n) { return (int)(next() % (uint32_t)n); }
	bool chance(int percent) { return below(100) < percent; }
};

// A text of the hostile kinds: quotes, line ends, the escape marker,
// backslashes, high bytes, blanks and the quote-forcing characters, and the
// lengths around the always-quoted limit.
std::string hostileText(Rng &r, int maxLength)
{
	static const char *const pieces[] = {"\"", "\r", "\n", "\r\n", "&>", "<&", "\\", "\xC3\xA9", "\xFF", "\x80",
		" ", ",", "|", "#", "/", "<", "{", "}", "\t", "word", "a", "0"};
	int length;
	// One draw in eight aims at 299 characters and one at 300, but the cut to maxLength below
	// shortens both for callers with a smaller limit. The callers passing 320 get them whole.
	switch (r.below(8)) {
	case 0: length = 299; break;
	case 1: length = 300; break;
	default: length = 1 + r.below(maxLength); break;
	}
	if (length > maxLength)
		length = maxLength;
	std::string s;
	while ((int)s.size() < length) {
		if (r.chance(40))
			s += (char)('a' + r.below(26));
		else
			s += pieces[r.below((int)(sizeof(pieces) / sizeof(pieces[0])))];
	}
	// The last piece can overshoot, and the cut may then split a pair: a line end loses its \n, or
	// a two-byte character its second byte.
	s.resize((size_t)length);
	return s;
}

// Mostly short texts, now and then a hostile one; null now and then.
char *maybeText(Rng &r, int percentNull = 20)
{
	if (r.chance(percentNull))
		return NULL;
	// The std::string ends with this statement, so the pointer returned has to be the allocator's
	// own copy. One text in ten may run to 320 characters, the rest to 24.
	return StructAllocString(hostileText(r, r.chance(10) ? 320 : 24).c_str());
}

float exactFloat(Rng &r)
{
	// Gives sixteenths from -100000 to 100000; a draw of 1600001 becomes 0.0625. The integers stay
	// below 2 to the 24th, so a float holds each value exactly.
	return (float)(r.below(3200001) - 1600000) / 16.0f;
}

void fillLeaf(Rng &r, RtLeaf *leaf, const char *key)
{
	leaf->key = key ? StructAllocString(key) : maybeText(r);
	leaf->n = r.chance(30) ? 0 : (int)r.next();
	leaf->f = r.chance(30) ? 0.0f : exactFloat(r);
}

StructFunctionCall *randomCall(Rng &r, int depth)
{
	std::string name = hostileText(r, 12);
	StructFunctionCall *node = StructAllocFunctionCall(parse_RtRoot, name.c_str());
	// Calls nest at most three deep, at depths 0 to 2. When n is 0 the node still gets a created,
	// empty children array.
	if (depth < 2 && r.chance(40)) {
		int n = r.below(3);
		eaCreate(&node->children);
		for (int i = 0; i < n; i++)
			eaPush(&node->children, randomCall(r, depth + 1));
	}
	return node;
}

RtRoot *randomRoot(Rng &r)
{
	// StructCreate applies the table defaults, so a field that the draws below leave out keeps its
	// default. The caller owns the finished tree.
	RtRoot *root = (RtRoot *)StructCreate(parse_RtRoot);
	root->u8 = (uint8_t)r.next();
	root->i16 = (int16_t)r.next();
	root->i = r.chance(20) ? 0 : (int)r.next();
	root->i64 = ((int64_t)r.next() << 32) | r.next();
	root->f = r.chance(20) ? 0.0f : exactFloat(r);
	root->b = (uint8_t)r.below(2);
	root->flag = (uint8_t)r.below(2);
	root->kind = r.chance(25) ? 0 : (r.chance(50) ? RT_GREEN : RT_BLUE);
	root->unsaved = r.below(5);
	// The table row says which part of the word is used, so the value, 0 to 7, goes through the
	// token store instead of being assigned.
	TokenStoreSetBit(parse_RtRoot, columnOf(parse_RtRoot, "bits"), root, (uint32_t)r.below(8));
	root->s = maybeText(r);
	if (r.chance(70)) {
		// The limit of 23 leaves room for the terminator in the 24-byte buffer; strcpy itself does
		// not check the size.
		std::string t = hostileText(r, (int)sizeof(root->fixed) - 1);
		strcpy(root->fixed, t.c_str());
	}
	if (r.chance(70))
		root->pooled = allocAddString(hostileText(r, 30).c_str());
	if (r.chance(70))
		estrCopy2(&root->est, hostileText(r, r.chance(10) ? 320 : 30).c_str());
	if (r.chance(60))
		root->file = StructAllocString(("data/" + std::to_string(r.below(1000)) + "/x y.txt").c_str());
	// Eighths from -1 to 1, exact in a float: a draw of 11 gives 0.375. The four values are not
	// normalised.
	if (r.chance(60))
		for (float &q : root->quat)
			q = (float)(r.below(17) - 8) / 8.0f;
	for (int n = r.below(3); n > 0; n--)
		eaPush(&root->calls, randomCall(r, 0));
	for (int n = r.below(5); n > 0; n--)
		ea32Push(&root->ints, (int)r.next());
	if (r.chance(60))
		for (float &v : root->floats)
			v = exactFloat(r);
	for (int n = r.below(4); n > 0; n--)
		eaPush(&root->texts, StructAllocString(hostileText(r, r.chance(10) ? 320 : 20).c_str()));
	if (r.chance(60))
		for (int &v : root->fixedInts)
			v = (int)r.next();
	if (r.chance(60))
		fillLeaf(r, &root->embedded, NULL);
	if (r.chance(50)) {
		root->optional = (RtLeaf *)StructCreate(parse_RtLeaf);
		fillLeaf(r, root->optional, NULL);
	}
	if (r.chance(60)) {
		root->params = (RtParams *)StructCreate(parse_RtParams);
		// Always present: name and v are parameters told apart by position, and a missing name
		// would put v in its place.
		root->params->name = StructAllocString(hostileText(r, 16).c_str());
		root->params->v = r.chance(30) ? 0 : (int)r.next();
		root->params->body = r.chance(50) ? 0 : (int)r.next();
		root->params->text = maybeText(r, 50);
	}
	int keys = r.below(5);
	for (int k = 0; k < keys; k++) {
		RtLeaf *leaf = (RtLeaf *)StructCreate(parse_RtLeaf);
		// Each k has its own span of seven numbers, 0 to 6, then 7 to 13 and so on, so keys cannot
		// repeat. They are pushed in numeric order, which is not text order: k9 goes before k15.
		fillLeaf(r, leaf, ("k" + std::to_string(k * 7 + r.below(7))).c_str());
		eaPush(&root->keyed, leaf);
	}
	for (int n = r.below(4); n > 0; n--) {
		RtLeaf *leaf = (RtLeaf *)StructCreate(parse_RtLeaf);
		fillLeaf(r, leaf, NULL);
		eaPush(&root->plain, leaf);
	}
	for (int n = r.below(4); n > 0; n--) {
		RtLine *line = (RtLine *)StructCreate(parse_RtLine);
		line->a = r.chance(20) ? 0 : (int)r.next();
		line->s = StructAllocString(hostileText(r, 20).c_str());
		eaPush(&root->lines, line);
	}
	int blocks = r.below(3);
	if (blocks) {
		beaSetSizeEx((void **)&root->blocks, sizeof(RtBlock), parse_RtBlock, blocks, 0, NULL, NULL, __FILE__, __LINE__);
		for (int n = 0; n < blocks; n++) {
			root->blocks[n].a = (int)r.next();
			// The cast comes before the product, so large draws go beyond 32 bits: 4294967295
			// becomes 12884901885.
			root->blocks[n].b = (int64_t)r.next() * 3;
		}
	}
	// A present item in any case, or a hostile name without referent.
	auto refName = [&r]() -> std::string {
		if (r.chance(50)) {
			std::string n = kRtItemNames[r.below(3)];
			// Exclusive or with 0x20 swaps the case of an ASCII letter, turning Alpha into aLPHA.
			// It suits the item names because they hold nothing but letters.
			if (r.chance(50))
				for (char &ch : n)
					ch = (char)(ch ^ 0x20);
			return n;
		}
		return hostileText(r, 30);
	};
	int refCol = columnOf(parse_RtRoot, "ref"), refsCol = columnOf(parse_RtRoot, "refs");
	int err = 1;
	if (r.chance(70))
		TokenStoreSetRef(parse_RtRoot, refCol, root, 0, refName().c_str(), &err, NULL);
	for (int n = r.below(5), i = 0; i < n; i++)
		TokenStoreSetRef(parse_RtRoot, refsCol, root, i, r.chance(20) ? NULL : refName().c_str(), &err, NULL);
	// The reader takes the current file from the file it reads, not from the
	// text: the round trip reads from this name.
	root->cf = StructAllocString(("data/" + std::to_string(r.below(100)) + "/cur rent.txt").c_str());
	// Shapes of either type in every class (the embedded one named, or values).
	auto fillShape = [&r](void *shape, bool named) {
		// Neither branch writes kind, so the shape must already have been created or initialised
		// as the type that named tells.
		if (named) {
			RtShapeNamed *s = (RtShapeNamed *)shape;
			s->name = maybeText(r);
			s->n = r.chance(30) ? 0 : (int)r.next();
			return;
		}
		RtShapeValues *s = (RtShapeValues *)shape;
		s->f = r.chance(30) ? 0.0f : exactFloat(r);
		for (int n = r.below(4); n > 0; n--)
			ea32Push(&s->values, (int)r.next());
	};
	auto newShape = [&r, &fillShape]() -> void * {
		bool named = r.chance(50);
		void *shape = StructCreate(named ? parse_RtShapeNamed : parse_RtShapeValues);
		fillShape(shape, named);
		return shape;
	};
	if (r.chance(50)) {
		// The slot starts as a named shape, so a change of type goes in order: release it as the
		// old type, clear its bytes, initialise it as the new one, which sets kind, then fill it.
		StructDeInitVoid(parse_RtShapeNamed, &root->shape);
		memset(&root->shape, 0, sizeof(root->shape));
		StructInit(parse_RtShapeValues, &root->shape);
		fillShape(&root->shape, false);
	} else if (r.chance(60))
		fillShape(&root->shape, true);
	if (r.chance(50))
		root->oneShape = newShape();
	for (int n = r.below(4); n > 0; n--)
		eaPush(&root->shapes, newShape());
	return root;
}

} // namespace
