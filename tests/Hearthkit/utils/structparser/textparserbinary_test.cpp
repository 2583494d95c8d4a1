// Binary struct files: the exact bytes of header, sections and record for a
// table of every field kind, the record and file size checks, raw integer
// arrays and their limit, the current-file references, the dependency lists,
// the up-to-date test, the layout file, random trees written and read back,
// and damaged files read back.
#include "hk_test.h"

#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include <windows.h>

#include "autorun.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "hk_asserthook.h"
#include "hk_printcapture.h"
#include "hk_readall.h"
#include "hk_structtree.h"
#include "memtrack.h"
#include "filewrapper.h"
#include "file.h"
#include "error.h"
#include "parsetablecrc.h"
#include "parsetableinfo.h"
#include "serialize.h"
#include "stringcache.h"
#include "structcompare.h"
#include "structfunctioncall.h"
#include "structinternals.h"
#include "textparser.h"
#include "textparserbinary.h"
#include "textparsercallbacks_string.h"
#include "textparserstate.h"
#include "timing.h"
#include "tokenstore.h"

namespace {

// Runs once, before the first test: the array system and the value classes must be set up before a
// test builds a struct or an array.
struct BinEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		TextParserInitValueClasses();
		giCurAutoRunStep = 7;
	}
};
// The test framework takes ownership of the pointer and deletes it after the run, so nothing here
// may free it. Being a global, it is registered before main starts the tests.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new BinEnv);

// Collects printed text in gPrinted for as long as the object lives. The destructor sets the hook
// to NULL instead of putting an earlier one back, so two captures must not overlap: the end of the
// inner one would silence the outer one. The text itself stays in gPrinted afterwards.
struct PrintCapture {
	PrintCapture()
	{
		gPrinted.clear();
		printfSetHook(capturePrint);
	}
	~PrintCapture() { printfSetHook(NULL); }
};

std::string gDir;

// The folder is made on the first call and kept in gDir. The process id in its name keeps two test
// runs at the same time apart.
std::string tempDir()
{
	if (gDir.empty()) {
		char dir[MAX_PATH];
		GetTempPathA(MAX_PATH, dir);
		// GetTempPathA returns its path with a closing backslash, so none is added before
		// "hk_bin_".
		gDir = std::string(dir) + "hk_bin_" + std::to_string(GetCurrentProcessId());
		// Forward slashes throughout, so that paths built from this folder have one form when they
		// are looked up in file lists and in printed messages.
		for (char &c : gDir)
			if (c == '\\')
				c = '/';
		CreateDirectoryA(gDir.c_str(), NULL);
	}
	return gDir;
}

std::string tempPath(const std::string &name) { return tempDir() + "/" + name; }

// CREATE_ALWAYS empties an existing file first, so a shorter text leaves no tail of the previous
// one. The bytes go out unchanged, zeros included.
void writeWholeFile(const std::string &path, const std::string &bytes)
{
	HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
	DWORD wrote = 0;
	WriteFile(h, bytes.data(), (DWORD)bytes.size(), &wrote, NULL);
	CloseHandle(h);
}

// Sets only the last-write time; creation and access times keep their values. The file must exist
// already (OPEN_EXISTING).
void setFileTime(const std::string &path, uint64_t unixTime)
{
	HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
	FILETIME ft;
	ULARGE_INTEGER t;
	// Windows counts 100 ns steps from 1601 and the argument counts seconds from 1970, 11644473600
	// seconds later. So 1600000000 becomes 13244473600 seconds, or 132444736000000000 steps.
	t.QuadPart = (unixTime + 11644473600ull) * 10000000ull;
	ft.dwLowDateTime = t.LowPart;
	ft.dwHighDateTime = t.HighPart;
	SetFileTime(h, NULL, NULL, &ft);
	CloseHandle(h);
}

// Little-endian bytes as the format has them.
struct Bytes {
	// The methods append to this string and return the object, so that a whole layout can be
	// chained in file order. The wider integers are built from the narrower ones, low half first:
	// u32(0x01020304) appends 04 03 02 01.
	std::string s;
	Bytes &u8(uint8_t v)
	{
		s += (char)v;
		return *this;
	}
	Bytes &u16(uint16_t v) { return u8((uint8_t)v).u8((uint8_t)(v >> 8)); }
	Bytes &u32(uint32_t v) { return u16((uint16_t)v).u16((uint16_t)(v >> 16)); }
	Bytes &u64(uint64_t v) { return u32((uint32_t)v).u32((uint32_t)(v >> 32)); }
	Bytes &f32(float f)
	{
		// Copies the bit pattern; a cast would convert the number instead.
		uint32_t v;
		memcpy(&v, &f, 4);
		return u32(v);
	}
	// A 16-bit length, the text without a terminator, then zeros until length word and text
	// together fill a multiple of 4. The length counts the text alone, so a reader has to work out
	// the padding again.
	Bytes &str(const std::string &t)
	{
		u16((uint16_t)t.size());
		s += t;
		// The & 3 also works for negative values: "hello" gives 2 - 5 = -3, and -3 & 3 = 1, so 2 +
		// 5 + 1 = 8 bytes. "1234567" gives -5 & 3 = 3 and 12 bytes; an empty string gives 2 and 4
		// bytes.
		for (int pad = (2 - (int)t.size()) & 3; pad > 0; pad--)
			u8(0);
		return *this;
	}
	Bytes &raw(const std::string &t)
	{
		s += t;
		return *this;
	}
	// The leading size counts the body only, not its own 4 bytes.
	Bytes &record(const Bytes &body) { return u32((uint32_t)body.s.size()).raw(body.s); }
};

// Binary strings are compared in this form, because a mismatch then prints as rows of 16 readable
// bytes rather than as raw characters.
std::string hex(const std::string &s)
{
	static const char digits[] = "0123456789abcdef";
	std::string out;
	for (size_t i = 0; i < s.size(); i++) {
		if (i && i % 16 == 0)
			out += '\n';
		out += digits[(unsigned char)s[i] >> 4];
		out += digits[(unsigned char)s[i] & 15];
		out += ' ';
	}
	return out;
}

// ---- a table of every field kind ---------------------------------------------------------

struct EvSub {
	int a;
	char *s;
};
// Both shapes start with kind, the column that tells them apart. Its default is 0 in the table of
// EvShapeA and 1 in that of EvShapeB, matching their positions in polyTable_EvShape.
struct EvShapeA {
	int kind;
	int x;
};
struct EvShapeB {
	int kind;
	char *name;
};
// One field for each storage form under test. The order of fields here does not set the order in
// the file: that follows the rows of parse_Every.
struct Every {
	uint8_t u8;
	int16_t i16;
	int i;
	int64_t i64;
	float f;
	uint8_t b;
	uint8_t flag;
	uint32_t bits;
	char *s;
	char fixed[8];
	char *none;
	char *seven;
	char *file;
	int nowrite;
	int unowned;
	char *cfNone;
	char *cfListed;
	char *cfOther;
	float quat[4];
	int *ints;
	int64_t *longs;
	float *floats;
	char **texts;
	EvSub embedded;
	EvSub *absent;
	EvSub *present;
	EvSub **subs;
	void *shape;
	StructFunctionCall **calls;
};

// clang-format off
ParseTable parse_EvSub[] = {
	{ "EvSub", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(EvSub), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "a", TOK_INT_X, offsetof(EvSub, a), 0, NULL, 0, NULL },
	{ "s", TOK_STRING_X | TOK_INDIRECT, offsetof(EvSub, s), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_EvShapeA[] = {
	{ "EvShapeA", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(EvShapeA), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "kind", TOK_INT_X | TOK_OBJECTTYPE, offsetof(EvShapeA, kind), 0, NULL, 0, NULL },
	{ "x", TOK_INT_X, offsetof(EvShapeA, x), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_EvShapeB[] = {
	{ "EvShapeB", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(EvShapeB), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "kind", TOK_INT_X | TOK_OBJECTTYPE, offsetof(EvShapeB, kind), 1, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT, offsetof(EvShapeB, name), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The row position is the type number in the file: the record of filledEvery holds 1 for EvShapeB.
// Swapping the rows would change the bytes.
ParseTable polyTable_EvShape[] = {
	{ "EvShapeA", TOK_STRUCT_X, 0, sizeof(EvShapeA), parse_EvShapeA, 0, NULL },
	{ "EvShapeB", TOK_STRUCT_X, 0, sizeof(EvShapeB), parse_EvShapeB, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Tests address rows by number, counting the table-info row as 0: 10 is bits, 15 file, 18 cfNone,
// 23 longs and 24 floats. A row added or removed higher up shifts these numbers, and everyRecord
// has to follow the new order as well.
ParseTable parse_Every[] = {
	{ "Every", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Every), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "u8", TOK_U8_X, offsetof(Every, u8), 0, NULL, 0, NULL },
	{ "i16", TOK_INT16_X, offsetof(Every, i16), 0, NULL, 0, NULL },
	{ "i", TOK_INT_X, offsetof(Every, i), 0, NULL, 0, NULL },
	{ "iAlias", TOK_INT_X | TOK_REDUNDANTNAME, offsetof(Every, i), 0, NULL, 0, NULL },
	{ "i64", TOK_INT64_X, offsetof(Every, i64), 0, NULL, 0, NULL },
	{ "f", TOK_F32_X, offsetof(Every, f), 0, NULL, 0, NULL },
	{ "b", TOK_BOOL_X, offsetof(Every, b), 0, NULL, 0, NULL },
	{ "flag", TOK_BOOLFLAG_X, offsetof(Every, flag), 0, NULL, 0, NULL },
	{ "bits", TOK_BIT, offsetof(Every, bits), 2 | (3 << 16), NULL, 0, NULL },
	{ "s", TOK_STRING_X | TOK_INDIRECT, offsetof(Every, s), 0, NULL, 0, NULL },
	{ "fixed", TOK_STRING_X, offsetof(Every, fixed), sizeof(((Every *)0)->fixed), NULL, 0, NULL },
	{ "none", TOK_STRING_X | TOK_INDIRECT, offsetof(Every, none), 0, NULL, 0, NULL },
	{ "seven", TOK_STRING_X | TOK_INDIRECT, offsetof(Every, seven), 0, NULL, 0, NULL },
	{ "file", TOK_FILENAME_X | TOK_INDIRECT, offsetof(Every, file), 0, NULL, 0, NULL },
	{ "nowrite", TOK_INT_X | TOK_NO_WRITE, offsetof(Every, nowrite), 0, NULL, 0, NULL },
	{ "unowned", TOK_INT_X | TOK_UNOWNED, offsetof(Every, unowned), 0, NULL, 0, NULL },
	{ "cfNone", TOK_CURRENTFILE_X | TOK_INDIRECT, offsetof(Every, cfNone), 0, NULL, 0, NULL },
	{ "cfListed", TOK_CURRENTFILE_X | TOK_INDIRECT, offsetof(Every, cfListed), 0, NULL, 0, NULL },
	{ "cfOther", TOK_CURRENTFILE_X | TOK_INDIRECT, offsetof(Every, cfOther), 0, NULL, 0, NULL },
	{ "quat", TOK_QUATPYR_X | TOK_FIXED_ARRAY, offsetof(Every, quat), 4, NULL, 0, NULL },
	{ "ints", TOK_INT_X | TOK_EARRAY, offsetof(Every, ints), 0, NULL, 0, NULL },
	{ "longs", TOK_INT64_X | TOK_EARRAY, offsetof(Every, longs), 0, NULL, 0, NULL },
	{ "floats", TOK_F32_X | TOK_EARRAY, offsetof(Every, floats), 0, NULL, 0, NULL },
	{ "texts", TOK_STRING_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Every, texts), 0, NULL, 0, NULL },
	{ "embedded", TOK_STRUCT_X, offsetof(Every, embedded), sizeof(EvSub), parse_EvSub, 0, NULL },
	{ "absent", TOK_STRUCT_X | TOK_INDIRECT, offsetof(Every, absent), sizeof(EvSub), parse_EvSub, 0, NULL },
	{ "present", TOK_STRUCT_X | TOK_INDIRECT, offsetof(Every, present), sizeof(EvSub), parse_EvSub, 0, NULL },
	{ "subs", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY | TOK_NO_INDEX, offsetof(Every, subs), sizeof(EvSub), parse_EvSub, 0, NULL },
	{ "shape", TOK_POLYMORPH_X | TOK_INDIRECT, offsetof(Every, shape), 0, polyTable_EvShape, 0, NULL },
	{ "calls", TOK_FUNCTIONCALL_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Every, calls), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

void registerEvery()
{
	// Tests that use these tables call this before their first StructCreate. Several of them do so
	// in one run, so registering the same table again has to stay harmless.
	ParserSetTableInfoEx(parse_EvSub, sizeof(EvSub), "EvSub", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_EvShapeA, sizeof(EvShapeA), "EvShapeA", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_EvShapeB, sizeof(EvShapeB), "EvShapeB", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Every, sizeof(Every), "Every", NULL, __FILE__, 0);
}

// The caller takes ownership; filledEvery passes it on by hanging the result into its struct. A
// NULL text stays NULL in memory but is written like an empty string, 4 zero bytes.
EvSub *newSub(int a, const char *s)
{
	EvSub *sub = (EvSub *)StructCreate(parse_EvSub);
	sub->a = a;
	sub->s = s ? StructAllocString(s) : NULL;
	return sub;
}

// Returns a new struct that the caller releases with StructDestroy, which also covers the strings,
// arrays and sub-structs hung into it. none, cfNone, absent and embedded.s are left as
// StructCreate made them, to cover the unset forms. Every value set here has its counterpart in
// everyRecord, so change both together.
Every *filledEvery()
{
	Every *e = (Every *)StructCreate(parse_Every);
	e->u8 = 0xAB;
	// A negative value shows that the 2-byte field is widened with its sign: FFFFFFFE in the file,
	// not 0000FFFE.
	e->i16 = -2;
	// The bytes of this and the next value all differ, so a swapped byte or word order cannot go
	// unnoticed.
	e->i = 0x01020304;
	e->i64 = 0x1122334455667788ll;
	e->f = 1.5f;
	e->b = 1;
	e->flag = 1;
	// Column 10 is bits. The record holds the 5 given here as a plain 32-bit number.
	TokenStoreSetBit(parse_Every, 10, e, 5);
	e->s = StructAllocString("hello");
	strcpy(e->fixed, "abcdef");
	e->seven = StructAllocString("1234567");
	e->file = StructAllocString("data/x.txt");
	// Non-zero, so that the zeros found after reading back prove that these two columns were left
	// out of the file.
	e->nowrite = 99;
	e->unowned = 98;
	// This path is entry 1 of mainList and is written as a number; cfOther is in no list and is
	// written as text.
	e->cfListed = StructAllocString("defs/b.def");
	e->cfOther = StructAllocString("other/x.def");
	e->quat[0] = 0.5f, e->quat[1] = -0.5f, e->quat[2] = 0.25f, e->quat[3] = 1.0f;
	ea32Push(&e->ints, 7);
	ea32Push(&e->ints, -1);
	int err = 1;
	// Column 23 is longs, an array that is still empty. Setting elements 0 and 1 in this order
	// grows it to two entries; column 24 below is floats.
	TokenStoreSetInt64(parse_Every, 23, e, 0, 1, &err, NULL);
	TokenStoreSetInt64(parse_Every, 23, e, 1, -2, &err, NULL);
	TokenStoreSetF32(parse_Every, 24, e, 0, 0.5f, &err, NULL);
	eaPush(&e->texts, StructAllocString("x"));
	eaPush(&e->texts, StructAllocString("yz"));
	e->embedded.a = 3;
	e->present = newSub(4, "p");
	eaPush(&e->subs, newSub(5, NULL));
	eaPush(&e->subs, newSub(6, "abc"));
	// kind is not set here: the default in the table makes it 1, and the record expects that 1.
	EvShapeB *shape = (EvShapeB *)StructCreate(parse_EvShapeB);
	shape->name = StructAllocString("B");
	e->shape = shape;
	// Stands for f(x): the call f with one child x, which has no children itself.
	StructFunctionCall *call = StructAllocFunctionCall(parse_Every, "f");
	eaPush(&call->children, StructAllocFunctionCall(parse_Every, "x"));
	eaPush(&e->calls, call);
	return e;
}

// The record of filledEvery, column by column.
Bytes everyRecord()
{
	// The body comes to 271 bytes, 275 with its size word. One-byte columns get no padding, so
	// what follows u8 does not start at a multiple of 4; strings are padded by their own length,
	// not by their place in the file.
	Bytes body;
	body.u8(0xAB);                // u8
	body.u32(0xFFFFFFFEu);        // i16, sign-extended to 4 bytes
	body.u32(0x01020304);         // i (its alias is left out)
	body.u64(0x1122334455667788); // i64, low word first
	body.f32(1.5f);               // f
	body.u8(1).u8(1);             // b, flag
	body.u32(5);                  // bits
	body.str("hello");            // s: 8 bytes
	body.str("abcdef");           // fixed: 8 bytes
	body.str("");                 // none: 4 bytes
	body.str("1234567");          // seven: 12 bytes
	body.str("data/x.txt");       // file (nowrite and unowned are left out)
	// A current-file column starts with a word: 0 for no file, 1 when the name follows, and n + 2
	// for entry n of the main list. 0 and 1 being taken, entry 1 is stored as 3.
	body.u32(0);                  // cfNone
	body.u32(1 + 2);              // cfListed: entry 1 of the main list
	body.u32(1).str("other/x.def"); // cfOther: not in the list
	body.f32(0.5f).f32(-0.5f).f32(0.25f).f32(1.0f);
	body.u32(2).u32(7).u32(0xFFFFFFFFu);               // ints: one raw block
	body.u32(2).u64(1).u64((uint64_t)-2);              // longs: one raw block
	body.u32(1).f32(0.5f);                             // floats
	body.u32(2).str("x").str("yz");                    // texts
	// A struct inside a struct is a record with its own size word, here 8: 4 bytes for a and 4 for
	// the empty string. An embedded struct has no word before it, while an indirect one starts
	// with 0 or 1 to say whether it is there.
	body.record(Bytes().u32(3).str(""));               // embedded
	body.u32(0);                                       // absent
	body.u32(1).record(Bytes().u32(4).str("p"));       // present
	body.u32(2).record(Bytes().u32(5).str("")).record(Bytes().u32(6).str("abc")); // subs
	body.u32(1).u32(1).record(Bytes().u32(1).str("B")); // shape: present, type 1
	// Each call is its name, the number of its children and then the children in the same form:
	// one call, "f" with 1 child, "x" with 0.
	body.u32(1).str("f").u32(1).str("x").u32(0);       // calls
	return Bytes().record(body);
}

// The order of the entries matters, since current-file references are stored by position. The
// caller destroys the list.
FileList mainList()
{
	FileList list = NULL;
	FileListAdd(&list, "defs/a.def", 100);
	FileListAdd(&list, "defs/b.def", 200);
	return list;
}

// Writes filledEvery with the list and both dependencies, releases all of them and returns the
// path, so a caller only has the file to look at.
std::string writeEvery(const char *name, int writeFlags, uint32_t headerFlags, const char *layout = NULL)
{
	Every *e = filledEvery();
	FileList list = mainList();
	DependencyList deps = NULL;
	// Added in the opposite order to the one expected in the file, so the exact-bytes test also
	// shows the sorting by type. 0xCAFE is stored as given; it is not worked out from the table.
	DependencyListAdd(&deps, DEPTYPE_VALUE, "HasErrorsDepValue", 1);
	DependencyListAdd(&deps, DEPTYPE_TABLECRC, "Every", 0xCAFE);
	std::string path = tempPath(name);
	EXPECT_EQ(ParserWriteBinaryFile(path.c_str(), layout, parse_Every, e, &list, NULL, &deps, NULL, 0, 0, 0, 0, NULL,
				  writeFlags, headerFlags),
		1);
	FileListDestroy(&list);
	DependencyListDestroy(&deps);
	StructDestroy(parse_Every, e);
	return path;
}

// Returns the result of ParserReadBinaryFile, or -100 if the file could not be opened, so a test
// cannot mistake a failed open for a failed read (0).
int readBin(const std::string &path, ParseTable *pti, void *structptr, FileList *list = NULL,
	DependencyList *deps = NULL)
{
	// The CRC is ignored so that files written without one, or with a different table of the same
	// layout, still get as far as the reader under test.
	SimpleBuf *buf = SerializeReadOpen(path.c_str(), "ParseN", 0, 0, BINARYREADFLAG_IGNORE_CRC, NULL);
	if (!buf)
		return -100;
	// With 1 as the last argument the buffer is not used or closed here afterwards. Callers that
	// pass 0 close it themselves.
	return ParserReadBinaryFile(buf, pti, structptr, list, NULL, deps, NULL, 0, 0, 0, 0, 1);
}

} // namespace

TEST(BinFile, ExactBytesOfATableOfEveryFieldKind)
{
	registerEvery();
	std::string path = writeEvery("every.bin", 0, BINARYHEADERFLAG_NO_DATA_ERRORS);
	Bytes expected;
	// The header is 24 bytes: 8 for the signature, 4 for the CRC, 4 for the header flags and 8 for
	// the padded "ParseN". The first section starts right behind it.
	expected.raw("VeldaneS").u32(ParseTableCRC(parse_Every, NULL, 0)).u32(1).str("ParseN");
	// The section size leaves out the tag and itself: 4 for the count, then 12 for each padded
	// path and 4 for each date, 36 in all.
	expected.str("Files1").u32(4 + 12 + 4 + 12 + 4).u32(2).str("defs/a.def").u32(100).str("defs/b.def").u32(200);
	expected.str("Files1").u32(4).u32(0); // no files with errors
	// 4 for the count, then type, name and value of each entry: 4 + 8 + 4 for "Every" and 4 + 20 +
	// 4 for the 17 letters of the second name, 48 in all.
	expected.str("Depen1").u32(4 + 4 + 8 + 4 + 4 + 20 + 4);
	expected.u32(2).u32(DEPTYPE_TABLECRC).str("Every").u32(0xCAFE); // type order
	// Names are pooled: the string cache's case form is what is stored.
	expected.u32(DEPTYPE_VALUE).str(allocAddString("HasErrorsDepValue")).u32(1);
	expected.raw(everyRecord().s);
	std::string got = hkReadWholeFile(path.c_str());
	EXPECT_EQ(hex(got), hex(expected.s));

	// No CRC with write flag 1; the record is the same.
	std::string noCrc = hkReadWholeFile(writeEvery("nocrc.bin", BINARYWRITEFLAG_NO_CRC, 0).c_str());
	// The substr comparisons below rely on equal lengths, so a mismatch ends the test here.
	ASSERT_EQ(noCrc.size(), got.size());
	// Bytes 8 to 15 are the CRC and the header flags. Both are zero: the write flag leaves the CRC
	// out, and this call passes 0 as header flags.
	EXPECT_EQ(noCrc.substr(8, 8), std::string(8, '\0'));
	EXPECT_EQ(noCrc.substr(16), got.substr(16));

	// Read back: every column but the left-out ones.
	Every *back = (Every *)StructCreate(parse_Every);
	FileList list = NULL;
	DependencyList deps = NULL;
	ASSERT_EQ(readBin(path, parse_Every, back, &list, &deps), 1);
	Every *orig = filledEvery();
	// The file does not hold these two columns, so they must be 0 in the copy that the read struct
	// is compared with.
	orig->nowrite = orig->unowned = 0;
	EXPECT_EQ(StructCompare(parse_Every, orig, back, 0, 0, 0), 0);
	EXPECT_EQ(back->nowrite, 0);
	EXPECT_STREQ(back->cfListed, "defs/b.def");
	EXPECT_STREQ(back->cfOther, "other/x.def");
	EXPECT_EQ(back->cfNone, nullptr);
	ASSERT_EQ(FileListGetCount(&list), 2);
	EXPECT_EQ(list[1]->date, 200);
	ASSERT_EQ(eaSize(&deps), 2);
	// Entry 1, because the table CRC has the lower type number. Compared without case, since the
	// pool may hold the name in another spelling.
	EXPECT_EQ(utils_stricmp(deps[1]->name, "HasErrorsDepValue"), 0);
	FileListDestroy(&list);
	DependencyListDestroy(&deps);
	StructDestroy(parse_Every, orig);
	StructDestroy(parse_Every, back);

	// A struct with no written columns is the record 00 00 00 00.
	static ParseTable parse_Nothing[] = {
		{"Nothing", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(int), 0, NULL, 0, NULL},
		{"n", TOK_INT_X | TOK_NO_WRITE, 0, 0, NULL, 0, NULL},
		{"", 0, 0, 0, NULL, 0, NULL},
	};
	// Not 0, so a value that slipped into the record would be seen.
	int nothing = 5;
	SimpleBuf *buf = SimpleBufOpenWrite("", 0, NULL, 0, 0);
	// ParserWriteBinaryStruct sets the size and does not add to it: starting from -1, adding would
	// give 3 instead of 4.
	int size = -1;
	EXPECT_EQ(ParserWriteBinaryStruct(buf, NULL, NULL, parse_Nothing, &nothing, &size, 0, 0, 0, 0), 1);
	EXPECT_EQ(size, 4);
	int n = 0;
	EXPECT_EQ(std::string((char *)SimpleBufGetData(buf, &n), 4), std::string(4, '\0'));
	SimpleBufClose(buf);
}

TEST(BinFile, RecordAndFileSizesAreChecked)
{
	registerEvery();
	PrintCapture capture;
	std::string good = hkReadWholeFile(writeEvery("sizes.bin", 0, 0).c_str());
	std::string path = tempPath("sizes2.bin");
	// The record is the last part of the file, so its start is found from the end: 24 for the
	// header, 48 and 16 for the two file lists and 60 for the dependencies put it at byte 148.
	size_t record = good.size() - everyRecord().s.size();
	// The first case reads a whole record and then finds data left over. The second keeps all
	// bytes but announces 267 instead of 271: minus 4 for the size word itself, minus 4 more for
	// the error. The third loses the last 6 bytes, the end of the last name and its child count.
	struct Case {
		const char *what;
		std::string bytes;
		const char *message;
	} cases[] = {
		{"trailing bytes", good + std::string(4, '\0'), "ParserReadBinaryFile: unexpected end of file\n"},
		{"record size one word short", good.substr(0, record) + Bytes().u32((uint32_t)everyRecord().s.size() - 8).s +
				good.substr(record + 4),
			"ParserReadBinaryTableEx: datasum length not correct\n"},
		{"cut in the record", good.substr(0, good.size() - 6), "ParserReadBinaryTableEx: datasum length not correct\n"},
	};
	for (const Case &c : cases) {
		writeWholeFile(path, c.bytes);
		Every *back = (Every *)StructCreate(parse_Every);
		// Emptied for each case, otherwise the message of an earlier one could satisfy the search.
		gPrinted.clear();
		EXPECT_EQ(readBin(path, parse_Every, back), 0) << c.what;
		EXPECT_NE(gPrinted.find(c.message), std::string::npos) << c.what << ": " << gPrinted;
		StructDestroy(parse_Every, back);
	}
	// A section whose size does not match its entries fails before the record.
	std::string badSection = good;
	// 24 bytes of header and 8 for the tag put the size word at 32. The old value 36 fits in its
	// low byte, so changing this one byte is enough.
	badSection[32] = 5; // the main list's size: 5 instead of 36
	writeWholeFile(path, badSection);
	Every *back = (Every *)StructCreate(parse_Every);
	EXPECT_EQ(readBin(path, parse_Every, back), 0);
	StructDestroy(parse_Every, back);
}

namespace {

// Both tables below describe this struct with the same columns; only the array limit option
// differs. That is why a file written with one can be read with the other.
struct Big {
	int *ints;
};
// clang-format off
ParseTable parse_BigAllowed[] = {
	{ "BigAllowed", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Big), 0, NULL, 0, NULL },
	{ "ints", TOK_INT_X | TOK_EARRAY, offsetof(Big, ints), 0, NULL, 0, "MAX_ARRAY_SIZE = 3000000" },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_BigPlain[] = {
	{ "BigPlain", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Big), 0, NULL, 0, NULL },
	{ "ints", TOK_INT_X | TOK_EARRAY, offsetof(Big, ints), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

} // namespace

TEST(BinFile, ArrayLimitIsFatalOnWriteAndAFailureOnRead)
{
	ParserSetTableInfoEx(parse_BigAllowed, sizeof(Big), "BigAllowed", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_BigPlain, sizeof(Big), "BigPlain", NULL, __FILE__, 0);
	Big big = {NULL};
	// One more than the limit of 2000000 and below the 3000000 that parse_BigAllowed asks for.
	const int count = 2000001;
	ea32SetSize(&big.ints, count);
	for (int i = 0; i < count; i++)
		big.ints[i] = i * 3;
	std::string allowed = tempPath("big.bin");
	{
		// Each block has its own recorder, so the counts of one write do not mix with those of the
		// next.
		HkAssertRecorder rec;
		EXPECT_EQ(ParserWriteBinaryFile(allowed.c_str(), NULL, parse_BigAllowed, &big, NULL, NULL, NULL, NULL, 0, 0, 0, 0,
					  NULL, BINARYWRITEFLAG_NO_CRC, 0),
			1);
		EXPECT_EQ(rec.count(), 0);
	}
	{
		HkAssertRecorder rec;
		std::string plain = tempPath("bigplain.bin");
		ParserWriteBinaryFile(plain.c_str(), NULL, parse_BigPlain, &big, NULL, NULL, NULL, NULL, 0, 0, 0, 0, NULL,
			BINARYWRITEFLAG_NO_CRC, 0);
		// The recorder notes the fatal assertion and lets the test go on. Column 1 in the message
		// is the row number, with the table-info row as 0.
		ASSERT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 1);
		EXPECT_STREQ(rec.lastKind(HK_RAISED_FATAL_ASSERT).msg,
			"While writing BigPlain column 1, tried to write earray with size 2000001, greater than allowed max of "
			"2000000");
	}
	// The raw block reads back with the option...
	Big back = {NULL};
	EXPECT_EQ(readBin(allowed, parse_BigAllowed, &back), 1);
	ASSERT_EQ(ea32Size(&back.ints), count);
	EXPECT_EQ(memcmp(back.ints, big.ints, (size_t)count * 4), 0);
	ea32Destroy(&back.ints);
	// ...and without it the read fails (no assertion): the loader falls back to text.
	PrintCapture capture;
	HkAssertRecorder rec;
	// The same file as before, now with the table that lacks the option. back is empty again after
	// the destroy above, so it can be reused.
	EXPECT_EQ(readBin(allowed, parse_BigPlain, &back), 0);
	EXPECT_EQ(rec.count(), 0);
	std::string message = "While reading file " + allowed +
		", struct BigPlain column 1, tried to read earray with size 2000001, greater than allowed max of 2000000\n";
	EXPECT_NE(gPrinted.find(message), std::string::npos) << gPrinted;
	// Called after the failed read too, since back may hold an array at that point.
	ea32Destroy(&back.ints);
	ea32Destroy(&big.ints);
}

TEST(BinFile, CurrentFileReferencesIntoTheMainList)
{
	registerEvery();
	int cf = 18; // cfNone; cfListed and cfOther follow
	// Guards the fixed number: a row added above cfNone would otherwise have the test work on the
	// wrong columns.
	ASSERT_STREQ(parse_Every[cf].name, "cfNone");
	Every *e = filledEvery();
	FileList list = mainList();
	SimpleBuf *buf = SimpleBufOpenWrite("", 0, NULL, 0, 0);
	int bytes = 0;
	// ParserWriteBinaryColumn adds to bytes, so after three calls it holds the total: 4 + 4 + 20 =
	// 28.
	for (int c = cf; c < cf + 3; c++)
		EXPECT_EQ(ParserWriteBinaryColumn(buf, NULL, &list, parse_Every, c, e, &bytes, 0, 0), 1);
	Bytes expected;
	expected.u32(0).u32(3).u32(1).str("other/x.def");
	int n = 0;
	EXPECT_EQ(std::string((char *)SimpleBufGetData(buf, &n), (size_t)bytes), expected.s);
	// Without a list every file is written by name.
	SimpleBuf *named = SimpleBufOpenWrite("", 0, NULL, 0, 0);
	int namedBytes = 0;
	// The same column that gave 3 above now gives 1 and the name, as there is no list to point
	// into.
	ParserWriteBinaryColumn(named, NULL, NULL, parse_Every, cf + 1, e, &namedBytes, 0, 0);
	EXPECT_EQ(std::string((char *)SimpleBufGetData(named, &n), (size_t)namedBytes), Bytes().u32(1).str("defs/b.def").s);

	// Reading: an entry the list does not have is a damaged file.
	struct Case {
		// The list has entries 0 and 1, so 2 and 3 are valid and 4 would be entry 2, past the end.
		// The last two cases run out of data: a length of 9 with no text behind it, and 2 bytes
		// where a 4-byte word is due.
		std::string bytes;
		int result;
		const char *value;
	} cases[] = {{Bytes().u32(0).s, 1, NULL}, {Bytes().u32(2).s, 1, "defs/a.def"}, {Bytes().u32(3).s, 1, "defs/b.def"},
		{Bytes().u32(4).s, -1, NULL}, {Bytes().u32(1).str("q/r.txt").s, 1, "q/r.txt"}, {Bytes().u32(1).u16(9).s, -1, NULL},
		{std::string("\1\0", 2), -1, NULL}};
	for (const Case &c : cases) {
		// The buffer takes over this block: nothing here frees it, and SimpleBufClose ends its
		// use. So it has to come from the tracked allocator and cannot be the memory of the
		// std::string.
		char *copy = (char *)memTrackMalloc(c.bytes.size() + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		memcpy(copy, c.bytes.data(), c.bytes.size());
		SimpleBuf *in = SimpleBufCreateFromMemory(copy, (int)c.bytes.size());
		Every *back = (Every *)StructCreate(parse_Every);
		int read = 0;
		// All the cases go through the cfNone column; which of the three columns is used makes no
		// difference to the format.
		EXPECT_EQ(ParserReadBinaryColumn(in, &list, parse_Every, cf, back, &read, 0, 0), c.result) << hex(c.bytes);
		if (c.result == 1) {
			EXPECT_EQ(read, (int)c.bytes.size());
			EXPECT_STREQ(back->cfNone ? back->cfNone : "(null)", c.value ? c.value : "(null)");
		}
		StructDestroy(parse_Every, back);
		SimpleBufClose(in);
	}
	SimpleBufClose(buf);
	SimpleBufClose(named);
	FileListDestroy(&list);
	StructDestroy(parse_Every, e);
}

TEST(BinFile, FileNamesAreWrittenInTheCacheCaseForm)
{
	registerEvery();
	Every *e = filledEvery();
	// The struct owns its string, so the old one is released before the pointer is replaced.
	StructFreeString(e->file);
	e->file = StructAllocString("Data/Some File.TXT");
	char ccase[260];
	strcpy(ccase, e->file);
	StringToCCase(ccase);
	// Without this difference both cases below would expect the same bytes and the switch would
	// not be tested.
	ASSERT_NE(std::string(ccase), e->file) << "a name the case form changes";
	// A global that other tests see as well, so the old value is put back at the end.
	uint8_t was = CCaseStringCache;
	struct {
		uint8_t on;
		std::string written;
	} cases[] = {{0, "Data/Some File.TXT"}, {1, ccase}};
	for (auto &c : cases) {
		CCaseStringCache = c.on;
		SimpleBuf *buf = SimpleBufOpenWrite("", 0, NULL, 0, 0);
		int bytes = 0;
		// Column 15 is file. The conversion is made for the output only: e->file keeps its
		// spelling, and the same struct serves both rounds.
		EXPECT_EQ(ParserWriteBinaryColumn(buf, NULL, NULL, parse_Every, 15, e, &bytes, 0, 0), 1);
		int n = 0;
		const char *data = (const char *)SimpleBufGetData(buf, &n);
		EXPECT_EQ(std::string(data, (size_t)n), Bytes().str(c.written).s) << (int)c.on;
		SimpleBufClose(buf);
	}
	CCaseStringCache = was;
	StructDestroy(parse_Every, e);
}

TEST(BinFile, FileListSectionKeepsTheCaseForm)
{
	FileList list = NULL;
	FileListAdd(&list, "Defs/Upper.def", 7);
	SimpleBuf *buf = SimpleBufOpenWrite("", 0, NULL, 0, 0);
	EXPECT_EQ(FileListWrite(&list, buf, NULL, "main"), 1);
	int n = 0;
	const char *data = (const char *)SimpleBufGetData(buf, &n);
	// The 14 letters and the length word make exactly 16 bytes, so this path gets no padding: 4 +
	// 16 + 4 = 24.
	EXPECT_EQ(std::string(data, (size_t)n),
		Bytes().str("Files1").u32(4 + 16 + 4).u32(1).str("Defs/Upper.def").u32(7).s);
	// Whether this spelling counts as the case form is asked here rather than assumed. With the
	// check on, a path in another form makes the read fail; with it off, the read succeeds either
	// way.
	bool canonical = StringIsCCase("Defs/Upper.def");
	uint8_t was = AssertVerifyCCaseStringCache;
	struct {
		uint8_t check;
		int result;
	} cases[] = {{0, 1}, {1, canonical ? 1 : 0}};
	for (auto &c : cases) {
		AssertVerifyCCaseStringCache = c.check;
		FileList back = NULL;
		// Writing and each read leave the position behind the section, so every round starts again
		// from the front.
		SimpleBufSeek(buf, 0, 0);
		EXPECT_EQ(FileListRead(&back, buf), c.result) << (int)c.check;
		if (c.result) {
			// Compares pointers, not text: equal paths share one string in the pool.
			EXPECT_EQ(FileListGetPath(&back, 0), FileListGetPath(&list, 0)) << "interned";
		}
		FileListDestroy(&back);
	}
	AssertVerifyCCaseStringCache = was;
	// A null list skips the section.
	SimpleBufSeek(buf, 0, 0);
	EXPECT_EQ(FileListRead(NULL, buf), 1);
	// The section is still read past, so whatever follows it in a file would be found in the right
	// place.
	EXPECT_TRUE(SimpleBufAtEnd(buf));
	SimpleBufClose(buf);
	FileListDestroy(&list);
}

TEST(BinFile, DependencyListOrderDuplicatesAndSuperset)
{
	DependencyList list = NULL;
	EXPECT_EQ(DependencyListAdd(&list, DEPTYPE_VALUE, "beta", 1), 1);
	EXPECT_EQ(DependencyListAdd(&list, DEPTYPE_FILEDATE, "a.txt", 2), 1);
	EXPECT_EQ(DependencyListAdd(&list, DEPTYPE_VALUE, "Alpha", 3), 1);
	EXPECT_EQ(DependencyListAdd(&list, DEPTYPE_TABLECRC, "zed", 4), 1);
	// The result 0 means that nothing was added. The entry keeps its first value 3; the 5 is
	// dropped, as the lookup below shows.
	EXPECT_EQ(DependencyListAdd(&list, DEPTYPE_VALUE, "ALPHA", 5), 0) << "the same (type, name) without case";
	std::vector<std::string> order;
	for (DependencyEntry *e : std::vector<DependencyEntry *>(list, list + eaSize(&list)))
		order.push_back(std::to_string(e->type) + ":" + e->name + "=" + std::to_string(e->value));
	// The pool decides which spelling is kept, so the expected names are taken from it too.
	auto pooled = [](const char *name) { return std::string(allocAddString(name)); };
	// Type comes before name: "zed" has type 0 and goes first, "a.txt" has type 3 and goes last.
	// Within type 2 the names are in alphabetical order without regard to case.
	EXPECT_EQ(order, (std::vector<std::string>{"0:" + pooled("zed") + "=4", "2:" + pooled("Alpha") + "=3",
						 "2:" + pooled("beta") + "=1", "3:" + pooled("a.txt") + "=2"}));
	EXPECT_EQ(DependencyListFindEntry(&list, DEPTYPE_VALUE, "alpha")->value, 3u);
	// The type is part of the key: "alpha" is there, but under DEPTYPE_VALUE.
	EXPECT_EQ(DependencyListFindEntry(&list, DEPTYPE_TABLECRC, "alpha"), nullptr);

	DependencyList sub = NULL;
	DependencyListAdd(&sub, DEPTYPE_VALUE, "BETA", 9);
	DependencyListAdd(&sub, DEPTYPE_TABLECRC, "zed", 9);
	EXPECT_TRUE(DependencyListIsSuperSetOfOtherList(&list, &sub)) << "values do not matter";
	EXPECT_TRUE(DependencyListIsSuperSetOfOtherList(&list, NULL));
	// The name "zed" is in the first list, but under another type, so the pair is missing and the
	// superset test fails.
	DependencyListAdd(&sub, DEPTYPE_EXPRFUNCCRC, "zed", 9);
	EXPECT_FALSE(DependencyListIsSuperSetOfOtherList(&list, &sub));

	// Written in order, read back in file order.
	SimpleBuf *buf = SimpleBufOpenWrite("", 0, NULL, 0, 0);
	DependencyListWrite(&list, buf, NULL);
	SimpleBufSeek(buf, 0, 0);
	DependencyList back = NULL;
	EXPECT_EQ(DependencyListRead(&back, buf), 1);
	ASSERT_EQ(eaSize(&back), 4);
	EXPECT_EQ(back[3]->name, allocAddString("a.txt")) << "interned";
	EXPECT_EQ(back[3]->type, (uint32_t)DEPTYPE_FILEDATE);
	SimpleBufClose(buf);
	DependencyListDestroy(&back);
	DependencyListDestroy(&sub);
	DependencyListDestroy(&list);
	// The destroy call also clears the pointer, so the variable can be filled again as a new list.
	EXPECT_EQ(list, nullptr);

	// Values come once from their source, then from the cache.
	ParserSetTableInfoEx(parse_BigPlain, sizeof(Big), "BigPlain", NULL, __FILE__, 0);
	TextParserState state;
	TextParserState_Init(&state);
	ParserAddValueDependency(&state, "nobodySetThis");
	ParserAddTableDependencyByTable(&state, parse_BigPlain);
	ParserAddExprFuncDependency(&state, "NoSuchFunction");
	ASSERT_EQ(eaSize(&state.depList), 3);
	// A value, table or function that nobody registered counts as 0 and is still listed, so a
	// later registration would show up as a difference.
	EXPECT_EQ(DependencyListFindEntry(&state.depList, DEPTYPE_VALUE, "nobodySetThis")->value, 0u);
	EXPECT_EQ(DependencyListFindEntry(&state.depList, DEPTYPE_TABLECRC, "BigPlain")->value,
		ParseTableCRC(parse_BigPlain, NULL, 0));
	EXPECT_EQ(DependencyListFindEntry(&state.depList, DEPTYPE_EXPRFUNCCRC, "NoSuchFunction")->value, 0u);
	EXPECT_EQ(ParserGetDependencyValue(DEPTYPE_TABLECRC, "NoSuchTable"), 0u);
	// Also releases state.depList, which is why no DependencyListDestroy follows for it.
	TextParserState_Destroy(&state);
}

// ---- the up-to-date test ----------------------------------------------------------------

namespace {

struct Doc {
	int n;
};
ParseTable parse_Doc[] = {
	{"Doc", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Doc), 0, NULL, 0, NULL},
	{"n", TOK_INT_X, offsetof(Doc, n), 0, NULL, 0, NULL},
	{"", 0, 0, 0, NULL, 0, NULL},
};

// A data folder of two files and its bin.
struct Persist {
	// bin lies beside the folder, not in it, so a folder scan does not meet it.
	std::string dir, a, b, bin;
	Persist()
	{
		ParserSetTableInfoEx(parse_Doc, sizeof(Doc), "Doc", NULL, __FILE__, 0);
		// The counter gives every object its own folder. Files that an earlier case changed, added
		// or deleted cannot reach the next one.
		dir = tempPath("data" + std::to_string(sCount++));
		CreateDirectoryA(dir.c_str(), NULL);
		a = dir + "/a.doc";
		b = dir + "/b.doc";
		writeWholeFile(a, "n 1\n");
		writeWholeFile(b, "n 2\n");
		// Fixed dates in the past, since the writes just above stamped the files with the current
		// time. A case can then change a date by a known step.
		setFileTime(a, 1600000000);
		setFileTime(b, 1600000100);
		bin = dir + ".bin";
	}
	// Writes the bin from the files as they are now, with deps.
	void write(uint32_t crc, std::vector<DependencyEntry> deps = {}, FileList *list = NULL)
	{
		// Takes the dates from disk, so a change made after write() makes the bin out of date.
		// With list given, that list is stored instead and stays with the caller.
		FileList files = NULL;
		FileListAddDate(&files, a.c_str(), 0);
		FileListAddDate(&files, b.c_str(), 0);
		DependencyList dl = NULL;
		for (DependencyEntry &d : deps)
			DependencyListAdd(&dl, d.type, d.name, d.value);
		Doc doc = {3};
		ParserWriteBinaryFile(bin.c_str(), NULL, parse_Doc, &doc, list ? list : &files, NULL, &dl, NULL, 0, 0, 0, 0,
			NULL, BINARYWRITEFLAG_NO_CRC, 0);
		FileListDestroy(&files);
		DependencyListDestroy(&dl);
		// Patch the CRC in.
		std::string bytes = hkReadWholeFile(bin.c_str());
		// The CRC is the word at offset 8. The write above leaves it 0, so a test can put in a
		// value that fits the table or one that does not.
		memcpy(&bytes[8], &crc, 4);
		writeWholeFile(bin, bytes);
	}
	// The test over the folder (scanned) or over file a alone.
	bool fresh(bool scan, uint32_t flags = 0)
	{
		TextParserState state;
		TextParserState_Init(&state);
		state.flags = flags;
		if (scan) {
			// The state owns dirText, and dirs holds a second pointer to the same text. Nothing
			// here frees it; TextParserState_Destroy does the cleaning up.
			state.dirText = (char *)memTrackMalloc(dir.size() + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
			memcpy(state.dirText, dir.c_str(), dir.size() + 1);
			eaPush(&state.dirs, state.dirText);
		}
		// Either the folder in state.dirs or the one file name tells what to look at. A result
		// other than NULL means that the bin can be used, and it is the opened bin itself.
		SimpleBuf *buf = ParserIsPersistNewer(&state, scan ? NULL : a.c_str(), bin.c_str(), bin.c_str(), parse_Doc,
			NULL, 0);
		bool ok = buf != NULL;
		if (buf) {
			// The 24 bytes are the signature, CRC, flags and "ParseN". A caller can go straight on
			// to the first section.
			EXPECT_EQ(SimpleBufTell(buf), 24) << "behind the header";
			SimpleBufClose(buf);
		}
		TextParserState_Destroy(&state);
		return ok;
	}
	static int sCount;
};
int Persist::sCount;

// Switches the up-to-date checks on for one scope. The initializer of was runs before the
// constructor body, so it still sees the old value, which the destructor restores.
struct Developing {
	int was = gbMakeDataBins;
	Developing() { gbMakeDataBins = 1; }
	~Developing() { gbMakeDataBins = was; }
};

} // namespace

TEST(BinFile, UpToDateDecisions)
{
	Developing dev;
	PrintCapture capture;
	int verboseWas = verbose;
	// The reasons for turning a bin down are compared below, and they have to be printed for that.
	verboseSetLevel(1);
	uint32_t crc0 = ParseTableCRC(parse_Doc, NULL, 0), crc8 = ParseTableCRC(parse_Doc, NULL, 8);
	// Values are kept after their first use, so results from earlier tests must go before this one
	// sets its own.
	ParserClearDependencyCache();
	ParserBinRegisterDepValue("binTestValue", 5);

	struct Case {
		const char *what;
		// A plain function pointer, so the lambdas cannot capture anything. That is why they work
		// out the CRC again instead of using the local variables.
		void (*change)(Persist &p);
		// The two answers differ for the new file only: looking at a single file does not scan the
		// folder, so c.doc goes unseen. A change to b.doc counts in both, because the bin lists it
		// and all listed files are checked.
		bool scanFresh, singleFresh;
		const char *message;
	} cases[] = {
		{"as written", [](Persist &) {}, true, true, ""},
		{"a new file on disk", [](Persist &p) { writeWholeFile(p.dir + "/c.doc", "n 3\n"); }, false, true,
			"c.doc on disk isn't in bin file\n"},
		{"a changed date", [](Persist &p) { setFileTime(p.b, 1600000200); }, false, false,
			"b.doc in bin file has different date than"},
		{"a vanished file", [](Persist &p) { DeleteFileA(p.b.c_str()); }, false, false,
			"b.doc in bin file no longer exists on disk\n"},
		{"a changed dependency", [](Persist &p) { p.write(ParseTableCRC(parse_Doc, NULL, 0), {{DEPTYPE_VALUE, "binTestValue", 4}}); },
			false, false, "(2) in bin (00000004) differs from current value (00000005)"},
		{"a bin with errors", [](Persist &p) { p.write(ParseTableCRC(parse_Doc, NULL, 0), {{DEPTYPE_VALUE, "HasErrorsDepValue", 1}}); },
			false, false, "(2) in bin (00000001) differs from current value (00000000)"},
		{"CRC8 accepted", [](Persist &p) { p.write(ParseTableCRC(parse_Doc, NULL, 8)); }, true, true, ""},
		{"another CRC", [](Persist &p) { p.write(0x12345678); }, false, false, "is incorrect version\n"},
	};
	for (const Case &c : cases) {
		Persist p;
		p.write(crc0);
		c.change(p);
		gPrinted.clear();
		EXPECT_EQ(p.fresh(true), c.scanFresh) << c.what << ": " << gPrinted;
		// Looked at after the folder test and before the single-file test adds its own text. An
		// empty message is found in whatever was printed, so those rows check the result only.
		EXPECT_NE(gPrinted.find(c.message), std::string::npos) << c.what << ": " << gPrinted;
		EXPECT_EQ(p.fresh(false), c.singleFresh) << c.what << " (single file): " << gPrinted;
	}
	(void)crc8;

	// Errors allowed: the bin built with errors is used.
	{
		Persist p;
		p.write(crc0, {{DEPTYPE_VALUE, "HasErrorsDepValue", 1}});
		// The same bin is turned down in the table above, where the stored 1 meets the current
		// value 0.
		EXPECT_TRUE(p.fresh(true, PARSER_ALLOW_BINS_WITH_ERRORS_AND_RELOADING));
		// A global like gbMakeDataBins, set for one call and reset at once so that the next blocks
		// run with the normal rules.
		BinsMustExist = 1;
		EXPECT_TRUE(p.fresh(true));
		BinsMustExist = 0;
	}
	// An entry stored as 0 (the file did not exist) is accepted while the file
	// is still missing.
	{
		Persist p;
		FileList files = NULL;
		FileListAddDate(&files, p.a.c_str(), 0);
		FileListAddDate(&files, p.b.c_str(), 0);
		std::string ghost = p.dir + "/ghost.doc";
		FileListAddDate(&files, ghost.c_str(), 0);
		// The block rests on this: a file that is not on disk goes into the list with date 0.
		EXPECT_EQ(FileListFind(&files, ghost.c_str())->date, 0);
		p.write(crc0, {}, &files);
		EXPECT_TRUE(p.fresh(true)) << gPrinted;
		FileListDestroy(&files);
	}
	// Without trust checks (a production install) the bin is taken as it is.
	{
		Persist p;
		p.write(0x12345678);
		// Switched off only after the write. With this CRC the table above expects a refusal, so
		// accepting the bin shows that the check was skipped.
		gbMakeDataBins = 0;
		EXPECT_TRUE(p.fresh(true));
		gbMakeDataBins = 1;
	}
	verboseSetLevel(verboseWas);
	ParserClearDependencyCache();
}

TEST(BinFile, LayoutFileLines)
{
	registerEvery();
	ParserSetTableInfoEx(parse_Doc, sizeof(Doc), "Doc", NULL, __FILE__, 0);
	std::string layout = tempPath("doc.layout.txt");
	std::string bin = tempPath("doc.bin");
	Doc doc = {3};
	FileList files = NULL;
	FileListAdd(&files, "defs/a.def", 100);
	DependencyList deps = NULL;
	DependencyListAdd(&deps, DEPTYPE_VALUE, "v", 1);
	ASSERT_EQ(ParserWriteBinaryFile(bin.c_str(), layout.c_str(), parse_Doc, &doc, &files, NULL, &deps, NULL, 0, 0, 0, 0,
				  NULL, BINARYWRITEFLAG_NO_CRC, 0),
		1);
	// The numbers are file offsets in hex. The header ends at 0x18 = 24; tag, size and count take
	// 16 bytes to 0x28; the padded path takes 12 to 0x34 and the date 4 to 0x38. The dependency
	// entry is 12 bytes, 0x58 to 0x64, and the record is its size word at 0x64 and n at 0x68.
	std::string expected = std::string("<    18>:End of Header and CRC information\r\n"
						   "<    18>:Start of file list main\r\n"
						   "<    28>:     File list file: defs/a.def\r\n"
						   "<    34>:     File list date: 100\r\n"
						   "<    38>:     Before patch headder\r\n"
						   "<    38>:End of file list\r\n"
						   "<    38>:Start of file list filesWithErrors\r\n"
						   "<    48>:     Before patch headder\r\n"
						   "<    48>:End of file list\r\n"
						   "<    48>:Beginning of Dependency List\r\n") +
		"<    58>:     Dependency file 0(" + allocAddString("v") + ")\r\n"
						   "<    64>:     Before patch header\r\n"
						   "<    64>:End of Dependency List\r\n"
						   "<    64>:Beginning of struct  (file ) of type Doc\r\n"
						   "<    68>:     Field n\r\n"
						   "<    6c>:End of struct  (file ) of type Doc\r\n";
	EXPECT_EQ(hkReadWholeFile(layout.c_str()), expected);
	FileListDestroy(&files);
	DependencyListDestroy(&deps);

	// A column that writes nothing takes its line back.
	SimpleBuf *buf = SimpleBufOpenWrite("", 0, NULL, 0, 0);
	char *text = NULL;
	// Sends the layout lines into a string instead of a file. They end in a bare \n here, whereas
	// the file above has \r\n.
	FileWrapper *fw = fileOpenEString(&text);
	Every *e = filledEvery();
	int size = 0;
	ParserWriteBinaryStruct(buf, fw, NULL, parse_Every, e, &size, 0, 0, 0, 0);
	// Closed before text is read, so that all output has arrived in the string.
	x_fclose(fw);
	std::string lines = text ? text : "";
	EXPECT_EQ(lines.find("Field {"), std::string::npos) << "the start row wrote nothing";
	EXPECT_EQ(lines.find("Field nowrite"), std::string::npos);
	EXPECT_NE(lines.find("     Field u8\n"), std::string::npos) << lines;
	EXPECT_NE(lines.find("     Beginning of struct  (file ) of type EvSub\n"), std::string::npos) << lines;
	estrDestroy(&text);
	SimpleBufClose(buf);
	StructDestroy(parse_Every, e);
}

// ---- random trees -------------------------------------------------------------------------

TEST(BinFile, RandomTreesWrittenAndReadBackEqual)
{
	registerRtTables();
	// A fixed start value, so a failing round number means the same tree in the next run.
	Rng r = {0xB1A5EEDu};
	std::string path = tempPath("tree.bin");
	int listed = 0;
	// The first rounds go through files, the rest through memory records.
	for (int round = 0; round < 1000; round++) {
		RtRoot *root = randomRoot(r);
		FileList files = NULL;
		// Covers both ways to store root->cf: as a number into the list, or by name when the list
		// is empty.
		if (r.chance(50)) {
			FileListAdd(&files, root->cf, 7);
			listed++;
		}
		HkAssertRecorder rec;
		RtRoot *back = (RtRoot *)StructCreate(parse_RtRoot);
		FileList backFiles = NULL;
		// The first 20 rounds cover header and sections as well. The other 980 write the bare
		// record, which needs no disk access.
		if (round < 20) {
			ASSERT_EQ(ParserWriteBinaryFile(path.c_str(), NULL, parse_RtRoot, root, &files, NULL, NULL, NULL, 0, 0, 0,
						  0, NULL, 0, 0),
				1)
				<< "round " << round;
			EXPECT_EQ(ParserOpenReadBinaryFile(NULL, path.c_str(), parse_RtRoot, back, &backFiles, NULL, NULL, NULL, 0,
						  0, 0, 0, 0),
				1)
				<< "round " << round;
		} else {
			SimpleBuf *buf = SimpleBufOpenWrite("", 0, NULL, 0, 0);
			int written = 0, read = 0;
			ASSERT_EQ(ParserWriteBinaryStruct(buf, NULL, &files, parse_RtRoot, root, &written, 0, 0, 0, 0), 1);
			// The count includes the leading size word, so it must equal the whole buffer; the
			// reader has to arrive at the same number.
			EXPECT_EQ(written, SimpleBufGetSize(buf));
			SimpleBufSeek(buf, 0, 0);
			EXPECT_EQ(ParserReadBinaryTableEx(buf, &files, parse_RtRoot, back, &read, 0, 0, 0, 0), 1) << "round " << round;
			EXPECT_EQ(read, written);
			SimpleBufClose(buf);
		}
		EXPECT_EQ(rec.count(), 0) << "round " << round << ": " << (rec.count() ? rec.last().text : "");
		EXPECT_EQ(StructCompare(parse_RtRoot, root, back, 0, 0, 0), 0) << "round " << round;
		EXPECT_EQ(back->unsaved, root->unsaved) << "NO_TEXT_SAVE columns are in the bin";
		EXPECT_STREQ(back->cf, root->cf);
		FileListDestroy(&files);
		FileListDestroy(&backFiles);
		StructDestroy(parse_RtRoot, root);
		StructDestroy(parse_RtRoot, back);
		// Later rounds would mostly repeat the same failure, so the first one ends the loop.
		if (HasFailure())
			break;
	}
	// About 500 of the 1000 rounds are expected to have the path in the list. The bound makes sure
	// that this branch was really covered.
	EXPECT_GT(listed, 300);
}

TEST(BinFile, DamagedBinsFailWithoutCrashing)
{
	registerRtTables();
	registerEvery();
	Rng r = {0xDA3A6Eu};
	std::vector<std::string> bins;
	for (int i = 0; i < 4; i++) {
		RtRoot *root = randomRoot(r);
		std::string p = tempPath("seed" + std::to_string(i) + ".bin");
		ParserWriteBinaryFile(p.c_str(), NULL, parse_RtRoot, root, NULL, NULL, NULL, NULL, 0, 0, 0, 0, NULL, 0, 0);
		bins.push_back(hkReadWholeFile(p.c_str()));
		StructDestroy(parse_RtRoot, root);
	}
	PrintCapture quiet;
	HkAssertRecorder rec; // references to unknown names and the like report and go on
	int failed = 0, rounds = 20000;
	for (int round = 0; round < rounds; round++) {
		// A copy, so the damage of one round does not build up in the next.
		std::string bytes = bins[(size_t)r.below((int)bins.size())];
		switch (r.below(4)) {
		case 0: // flip bytes after the header
			// The xor value is 1 to 255 and not 0, so one flip changes its byte. Bytes before 24
			// are left alone in all four kinds of damage, because the read below starts behind the
			// header.
			for (int k = 1 + r.below(4); k > 0; k--)
				bytes[(size_t)(24 + r.below((int)bytes.size() - 24))] ^= (char)(1 + r.below(255));
			break;
		case 1: // a huge count or size somewhere
			if (bytes.size() > 32) {
				// The offset is rounded down to a multiple of 4, which keeps it at 24 or more, and
				// the 28 leaves room for the 4 bytes before the end.
				uint32_t v = r.chance(50) ? 0xFFFFFFF0u : (uint32_t)r.next();
				memcpy(&bytes[(size_t)(24 + r.below((int)bytes.size() - 28)) & ~(size_t)3], &v, 4);
			}
			break;
		case 2: // cut short
			// The new length is from 24 to one less than the old one, so at least one byte is lost
			// and the header stays whole.
			bytes.resize((size_t)(24 + r.below((int)bytes.size() - 24)));
			break;
		default: // bytes inserted
			// One byte value repeated 1 to 8 times. Everything behind it moves, so the sizes
			// stored before it no longer fit.
			bytes.insert((size_t)(24 + r.below((int)bytes.size() - 24)), std::string((size_t)(1 + r.below(8)), (char)r.next()));
			break;
		}
		// Exactly as large as the data, with no spare bytes behind it that could hide a read past
		// the end.
		char *copy = (char *)memTrackMalloc(bytes.size(), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		memcpy(copy, bytes.data(), bytes.size());
		SimpleBuf *buf = SimpleBufCreateFromMemory(copy, (int)bytes.size());
		SimpleBufSeek(buf, 24, 0); // behind the header
		RtRoot *back = (RtRoot *)StructCreate(parse_RtRoot);
		int result = ParserReadBinaryFile(buf, parse_RtRoot, back, NULL, NULL, NULL, NULL, 0, 0, 0, 0, 1);
		// Both results are accepted: a flipped byte inside a plain number still gives a readable
		// file.
		EXPECT_TRUE(result == 0 || result == 1) << "round " << round;
		failed += result == 0;
		// Also runs after a failed read, so a half-filled struct must be in a state that can be
		// destroyed.
		StructDestroy(parse_RtRoot, back);
	}
	// Guards against a reader that lets damage through: more than half of the rounds have to be
	// noticed.
	EXPECT_GT(failed, rounds / 2);
	EXPECT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 0) << (rec.count() ? rec.last().text : "");
}

// A bin cut at every offset, and one with a random or huge value in each
// count word, fails or loads without the read buffer growing past its data.
TEST(BinFile, TruncatedAndMiscountedBinsStayInsideTheData)
{
	registerRtTables();
	registerEvery();
	Rng r = {0x7C0FFEu};
	RtRoot *root = randomRoot(r);
	std::string p = tempPath("cut.bin");
	ParserWriteBinaryFile(p.c_str(), NULL, parse_RtRoot, root, NULL, NULL, NULL, NULL, 0, 0, 0, 0, NULL, 0, 0);
	StructDestroy(parse_RtRoot, root);
	std::string good = hkReadWholeFile(p.c_str());
	ASSERT_GT(good.size(), 40u);
	PrintCapture quiet;
	HkAssertRecorder rec;
	std::vector<std::string> damaged;
	// Entry i of the vector is the file cut at 24 + i, so the first good.size() - 24 entries are
	// the cuts. The check on the result below relies on this order.
	for (size_t cut = 24; cut < good.size(); cut++)
		damaged.push_back(good.substr(0, cut));
	// The values probe the size arithmetic: 0xFFFFFFF0 is -16 as a signed int, 0x7FFFFFFF is the
	// largest int, and 0x40000000 elements of 4 bytes make 2^32, which is 0 in 32 bits. The fourth
	// value is drawn anew for each offset.
	for (size_t at = 24; at + 4 <= good.size(); at += 4)
		for (uint32_t v : {0xFFFFFFF0u, 0x7FFFFFFFu, 0x40000000u, (uint32_t)r.next()}) {
			std::string bytes = good;
			memcpy(&bytes[at], &v, 4);
			damaged.push_back(bytes);
		}
	for (size_t i = 0; i < damaged.size(); i++) {
		const std::string &bytes = damaged[i];
		char *copy = (char *)memTrackMalloc(bytes.size(), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		memcpy(copy, bytes.data(), bytes.size());
		SimpleBuf *buf = SimpleBufCreateFromMemory(copy, (int)bytes.size());
		SimpleBufSeek(buf, 24, 0);
		RtRoot *back = (RtRoot *)StructCreate(parse_RtRoot);
		// The last argument is 0 here, so the buffer is still open for the checks below and is
		// closed in this loop.
		int result = ParserReadBinaryFile(buf, parse_RtRoot, back, NULL, NULL, NULL, NULL, 0, 0, 0, 0, 0);
		EXPECT_TRUE(result == 0 || result == 1) << "case " << i;
		// A shortened file must fail at every length. A changed word may have hit a plain value,
		// so those entries may also load.
		if (i < good.size() - 24) {
			EXPECT_EQ(result, 0) << "cut at " << 24 + i;
		}
		// Unchanged capacity shows that reading past the end did not enlarge the buffer, and the
		// position check shows that it did not run beyond the data.
		EXPECT_EQ(buf->capacity, (int)bytes.size()) << "case " << i;
		EXPECT_LE(SimpleBufTell(buf), SimpleBufGetSize(buf)) << "case " << i;
		SimpleBufClose(buf);
		StructDestroy(parse_RtRoot, back);
	}
	EXPECT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 0) << (rec.count() ? rec.last().text : "");
}
