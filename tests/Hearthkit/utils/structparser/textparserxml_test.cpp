// XML and XML-RPC writer: the exact bytes of a small struct, the
// declaration rule, tag case, CDATA around "]]>", number forms, enum names,
// keyed maps, unwrapped arrays and their refusals, colours and attribute
// forms, sub-structs and arrays in both forms, the fixup answer.
#include "hk_test.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include <string>

#include "autorun.h"
#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "parsetableinfo.h"
#include "structforms_tables.h"
#include "textparser.h"
#include "textparserxml.h"
#include "tokenstore.h"

using namespace structforms;

namespace {


// The table below reaches these fields through offsetof, so their order here does not affect the
// output. Name holds allocated text, which the tests set through setText and never assign
// directly.
struct Rpc {
	int Count;
	char *Name;
};
// One field for each value form the writer has to tell apart. ValueForms addresses them by row
// number in parse_Shapes, not by field name.
struct Shapes {
	int MaxCount;
	float F;
	int64_t Big;
	int Colour;
	// Red, green and blue in that order. The length must stay equal to the 3 in the Tint row.
	uint8_t Tint[3];
	// Backs the On column, which the cases switch through the lowest bit: 1 reads as on, 0 as off.
	uint32_t bits;
	uint8_t Ok;
	int Stamp;
	char *Blob;
	Pos *At;
	// An array of plain ints, so it grows through ea32Push; the pointer arrays in this test use
	// eaPush.
	int *Values;
};
// Other is here to show that it disappears: with XML_DECODE_KEY = 1 the pairs take over the whole
// struct element.
struct Map {
	Pair **Pairs;
	int Other;
};
struct Unwrapped {
	int *Values;
	int Other;
};
// The counterpart of Map, using XML_DECODE_KEY = 2. The pairs stay under their own member name,
// and Other is still written beside them.
struct Holder {
	int Other;
	Pair **Pairs;
};
// Has a value column but no key column. NoParam is the reverse, so each refusal has exactly one
// cause.
struct NoKey {
	char *Name;
	int Value;
};
struct NoKeyMap {
	NoKey **Items;
};
struct NoParam {
	char *Name;
	int Value;
};
struct NoParamMap {
	NoParam **Items;
};

// clang-format off
ParseTable parse_Rpc[] = {
	{ "Rpc", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Rpc), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Count", TOK_INT_X, offsetof(Rpc, Count), 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT, offsetof(Rpc, Name), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Row order matters twice: it is the order of output, and its index is the column number passed to
// field(). The header and brace rows count too, so MaxCount is 2, F is 3 and Values is 12. A row
// inserted in the middle shifts every case after it.
ParseTable parse_Shapes[] = {
	{ "Shapes", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Shapes), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "MaxCount", TOK_INT_X, offsetof(Shapes, MaxCount), 0, NULL, 0, NULL },
	{ "F", TOK_F32_X, offsetof(Shapes, F), 0, NULL, 0, NULL },
	{ "Big", TOK_INT64_X, offsetof(Shapes, Big), 0, NULL, 0, NULL },
	{ "Colour", TOK_INT_X, offsetof(Shapes, Colour), 0, kColours, 0, NULL },
	{ "Tint", TOK_U8_X | TOK_FIXED_ARRAY, offsetof(Shapes, Tint), 3, NULL, TOK_FORMAT_COLOR, NULL },
	{ "On", TOK_BIT, offsetof(Shapes, bits), 0x10000, NULL, 0, NULL },
	{ "Ok", TOK_BOOLFLAG_X, offsetof(Shapes, Ok), 0, NULL, 0, NULL },
	{ "Stamp", TOK_INT_X, offsetof(Shapes, Stamp), 0, NULL, 0, "HTML_SECS = 1" },
	{ "Blob", TOK_STRING_X | TOK_INDIRECT, offsetof(Shapes, Blob), 0, NULL, 0, NULL },
	{ "At", TOK_STRUCT_X | TOK_INDIRECT, offsetof(Shapes, At), sizeof(Pos), parse_Pos, 0, NULL },
	{ "Values", TOK_INT_X | TOK_EARRAY, offsetof(Shapes, Values), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_Map[] = {
	{ "Map", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Map), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Pairs", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Map, Pairs), sizeof(Pair), parse_Pair, 0, "XML_DECODE_KEY = 1" },
	{ "Other", TOK_INT_X, offsetof(Map, Other), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// XML_UNWRAP_ARRAY makes the array stand for the whole struct, so the expected bytes have no
// struct element and no trace of Other.
ParseTable parse_Unwrapped[] = {
	{ "Unwrapped", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Unwrapped), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Values", TOK_INT_X | TOK_EARRAY, offsetof(Unwrapped, Values), 0, NULL, 0, "XML_UNWRAP_ARRAY = 1" },
	{ "Other", TOK_INT_X, offsetof(Unwrapped, Other), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_Holder[] = {
	{ "Holder", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Holder), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Other", TOK_INT_X, offsetof(Holder, Other), 0, NULL, 0, NULL },
	{ "Pairs", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Holder, Pairs), sizeof(Pair), parse_Pair, 0, "XML_DECODE_KEY = 2" },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_NoKey[] = {
	{ "NoKey", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(NoKey), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT, offsetof(NoKey, Name), 0, NULL, 0, NULL },
	{ "Value", TOK_INT_X | TOK_STRUCTPARAM, offsetof(NoKey, Value), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// There are no brace rows here, which puts Items at index 1. The refusal loop reads the item table
// from that index, and parse_NoParamMap has to keep the same shape.
ParseTable parse_NoKeyMap[] = {
	{ "NoKeyMap", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(NoKeyMap), 0, NULL, 0, NULL },
	{ "Items", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(NoKeyMap, Items), sizeof(NoKey), parse_NoKey, 0, "XML_DECODE_KEY = 1" },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_NoParam[] = {
	{ "NoParam", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(NoParam), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(NoParam, Name), 0, NULL, 0, NULL },
	{ "Value", TOK_INT_X, offsetof(NoParam, Value), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_NoParamMap[] = {
	{ "NoParamMap", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(NoParamMap), 0, NULL, 0, NULL },
	{ "Items", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(NoParamMap, Items), sizeof(NoParam), parse_NoParam, 0, "XML_DECODE_KEY = 1" },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

const uint32_t kRpc = XMLFLAG_XMLRPC | XMLFLAG_NO_INDENT;

// Writes a whole struct and returns the text as a std::string. The writer's own return value goes
// to result when the caller asks for it.
std::string writeXml(ParseTable *tpi, void *s, uint32_t flags, int *result = nullptr)
{
	char *out = nullptr;
	int r = ParserWriteXMLEx(&out, tpi, s, flags);
	if (result)
		*result = r;
	// A std::string must not be built from a null pointer, so output that was never allocated
	// becomes empty text. Callers therefore cannot tell the two apart.
	std::string text = out ? out : "";
	estrDestroy(&out);
	return text;
}

// Writes a single column without the struct around it or the XML declaration. With index -1 an
// array column comes out whole: the Values cases get both 4 and 5.
std::string field(ParseTable *tpi, int column, void *s, uint32_t flags)
{
	char *out = nullptr;
	ParserWriteXMLField(&out, tpi, column, s, -1, flags);
	std::string text = out ? out : "";
	estrDestroy(&out);
	return text;
}

// The answer rpcFixup gives for event 3. Other events always get 1, so setting this to 0 turns
// down the write without disturbing the creation or destruction of structs.
int gFixupAnswer = 1;
int rpcFixup(void *, int eventType, void *) { return eventType == 3 ? gFixupAnswer : 1; }

// Runs once before the first test. Each table is registered with the size and name that its own
// header row also states, so the two must change together.
struct Startup : testing::Environment {
	void SetUp() override
	{
		hearthkitDoAutoRuns();
		registerStructFormTables();
		registerTable(parse_Rpc, sizeof(Rpc), "Rpc");
		registerTable(parse_Shapes, sizeof(Shapes), "Shapes");
		registerTable(parse_Map, sizeof(Map), "Map");
		registerTable(parse_Unwrapped, sizeof(Unwrapped), "Unwrapped");
		registerTable(parse_Holder, sizeof(Holder), "Holder");
		registerTable(parse_NoKey, sizeof(NoKey), "NoKey");
		registerTable(parse_NoKeyMap, sizeof(NoKeyMap), "NoKeyMap");
		registerTable(parse_NoParam, sizeof(NoParam), "NoParam");
		registerTable(parse_NoParamMap, sizeof(NoParamMap), "NoParamMap");
	}
};
// The initialiser runs before main, early enough for the test runner to see the environment.
// GoogleTest takes ownership of the object, so nothing here deletes it.
testing::Environment *const kStartup = testing::AddGlobalTestEnvironment(new Startup);

} // namespace

TEST(XmlRpc, ExampleBytes)
{
	Rpc *r = (Rpc *)StructCreate(parse_Rpc);
	r->Count = 5;
	setText(&r->Name, "x");
	// Starts at the opposite of the expected value, so the check below proves that the writer's
	// answer arrived.
	int result = 0;
	EXPECT_EQ(writeXml(parse_Rpc, r, kRpc, &result),
		"\r\n<struct>\r\n<member>\r\n<name>Count</name>\r\n<value><i4>5</i4></value>\r\n</member>\r\n"
		"<member>\r\n<name>Name</name>\r\n<value><string><![CDATA[x]]></string></value>\r\n</member>\r\n"
		"</struct>\r\n");
	EXPECT_EQ(result, 1);
	// With indentation: members one tab in, their parts two.
	EXPECT_EQ(writeXml(parse_Rpc, r, XMLFLAG_XMLRPC),
		"\r\n<struct>\r\n\t<member>\r\n\t\t<name>Count</name>\r\n\t\t<value><i4>5</i4></value>\r\n\t</member>\r\n"
		"\t<member>\r\n\t\t<name>Name</name>\r\n\t\t<value><string><![CDATA[x]]></string></value>\r\n\t</member>\r\n"
		"</struct>\r\n");
	// Without type elements the values stand bare, without member wrappers.
	EXPECT_EQ(writeXml(parse_Rpc, r, kRpc | XMLFLAG_NO_TYPE_TAG), "\r\n<struct>\r\n5<![CDATA[x]]></struct>\r\n");
	// A null text is left out.
	setText(&r->Name, nullptr);
	// Searching for the bare word shows that the whole member is gone, not just its value.
	EXPECT_EQ(writeXml(parse_Rpc, r, kRpc).find("Name"), std::string::npos);
	StructDestroy(parse_Rpc, r);
	// A null output writes nothing.
	EXPECT_EQ(ParserWriteXMLEx(nullptr, parse_Rpc, r, kRpc), 0);
}

TEST(Xml, DeclarationCaseAndFixup)
{
	// Only MaxCount is set. The zeros expected for f and big rely on StructCreate clearing the
	// other fields.
	Shapes *s = (Shapes *)StructCreate(parse_Shapes);
	s->MaxCount = 3;
	const char *decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
	// The declaration appears with no flags and with flags that only change case or indentation.
	// XMLFLAG_XMLRPC, 0x80 and 0x1 each suppress it.
	const struct {
		uint32_t flags;
		bool declared;
	} cases[] = {{0, true}, {XMLFLAG_KEEP_CASE | XMLFLAG_NO_INDENT, true}, {XMLFLAG_XMLRPC, false}, {0x80, false}, {0x1, false}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.flags);
		// rfind with position 0 can match only at the very start, so this tests for a prefix
		// without scanning the rest of the text.
		EXPECT_EQ(writeXml(parse_Shapes, s, c.flags).rfind(decl, 0) == 0, c.declared);
	}
	// Plain form: no line breaks after simple fields; lowered tag names
	// unless the case is kept; the XML-RPC name keeps its case.
	std::string plain = writeXml(parse_Shapes, s, 0);
	EXPECT_NE(plain.find("<shapes>\r\n\t<maxcount>3</maxcount>\t<f>0</f>\t<big>0</big>"), std::string::npos) << plain;
	// The closing tag is 9 characters long. Comparing the tail exactly also shows that no line
	// break follows it.
	EXPECT_EQ(plain.substr(plain.size() - 9), "</shapes>") << plain;
	EXPECT_NE(writeXml(parse_Shapes, s, XMLFLAG_KEEP_CASE).find("<MaxCount>3</MaxCount>"), std::string::npos);
	EXPECT_NE(writeXml(parse_Shapes, s, kRpc).find("<name>MaxCount</name>"), std::string::npos);

	ParserSetTableFixupFunc(parse_Rpc, rpcFixup);
	Rpc *r = (Rpc *)StructCreate(parse_Rpc);
	gFixupAnswer = 0;
	int result = 1;
	// The fixup is asked after the declaration has been written, so a refusal still leaves those
	// bytes behind. The XML-RPC form has no declaration, so the same refusal there gives empty
	// text.
	EXPECT_EQ(writeXml(parse_Rpc, r, 0, &result), decl); // the declaration comes first
	EXPECT_EQ(result, 0);
	EXPECT_EQ(writeXml(parse_Rpc, r, kRpc, &result), "");
	gFixupAnswer = 1;
	EXPECT_NE(writeXml(parse_Rpc, r, kRpc, &result), "");
	EXPECT_EQ(result, 1);
	// The table is shared by the tests in this program, so the hook is removed before the next one
	// uses it.
	ParserSetTableFixupFunc(parse_Rpc, NULL);
	StructDestroy(parse_Rpc, r);
	StructDestroy(parse_Shapes, s);
}

TEST(Xml, CDataSplitsAtEveryEnd)
{
	// A CDATA section cannot contain its own end mark, so the text is cut between "]]" and ">".
	// For "a]]>b" the first section holds "a]]" and the second ">b"; two end marks give three
	// sections. Bytes 7 and 3 are dropped while the tab survives. The "cut" literal is in two
	// pieces because the hex escape would otherwise swallow the "af" of "after".
	const struct {
		const char *text;
		const char *rpc;   // inside <string>
		const char *plain; // inside the column's tag
	} cases[] = {
		{"a]]>b", "<![CDATA[a]]]]><![CDATA[>b]]>", "<![CDATA[a]]]]><![CDATA[>b]]>"},
		{"]]>", "<![CDATA[]]]]><![CDATA[>]]>", "<![CDATA[]]]]><![CDATA[>]]>"},
		{"x]]>]]>y", "<![CDATA[x]]]]><![CDATA[>]]]]><![CDATA[>y]]>", "<![CDATA[x]]]]><![CDATA[>]]]]><![CDATA[>y]]>"},
		{"<&>", "<![CDATA[<&>]]>", "<![CDATA[<&>]]>"},
		{"bell\x07tab\t", "<![CDATA[belltab\t]]>", "<![CDATA[belltab\t]]>"},
		{"cut\x03" "after", "<![CDATA[cutafter]]>", "<![CDATA[cutafter]]>"}, // control bytes go before the cut
		{"", "", ""},
	};
	Rpc *r = (Rpc *)StructCreate(parse_Rpc);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		setText(&r->Name, c.text);
		// Empty text still gets its element, but with no CDATA section inside. That differs from
		// null text, which drops the member.
		EXPECT_EQ(field(parse_Rpc, 3, r, kRpc), std::string("<string>") + c.rpc + "</string>");
		EXPECT_EQ(field(parse_Rpc, 3, r, 0), std::string("<name>") + c.plain + "</name>");
	}
	StructDestroy(parse_Rpc, r);
}

TEST(XmlRpc, ValueForms)
{
	// All cases share this one struct and run in order. Those with an empty fill reuse what an
	// earlier case stored: the later Tint cases need 255, 128, 0, and the plain Values case needs
	// the 4 and 5 already pushed.
	Shapes *shapes = (Shapes *)StructCreate(parse_Shapes);
	struct Case {
		int column;
		// A plain function pointer, so the lambdas cannot capture anything and work only on the
		// struct they are given.
		void (*fill)(Shapes *);
		uint32_t flags;
		const char *expected;
	};
	// The floats are all exact in binary, so rounding cannot blur the expected digits. 1ll << 40
	// needs more than 32 bits yet is still tagged i4. Colour 2 is written by name as a string,
	// while 3 falls back to its number. Tint bytes 255, 128, 0 become FF, 80, 00. The two bytes of
	// "hi" fill three base64 digits and one pad sign.
	const Case cases[] = {
		{3, [](Shapes *s) { s->F = 0.5f; }, kRpc, "<double>0.5</double>"},
		{3, [](Shapes *s) { s->F = 12.25f; }, kRpc, "<double>12.250000</double>"},
		{3, [](Shapes *s) { s->F = 123456.0f; }, kRpc, "<double>123456</double>"},
		{3, [](Shapes *s) { s->F = -1.0f; }, kRpc, "<double>-1.000000</double>"},
		{4, [](Shapes *s) { s->Big = 1ll << 40; }, kRpc, "<i4>1099511627776</i4>"},
		{5, [](Shapes *s) { s->Colour = 2; }, kRpc, "<string>Green</string>"},
		{5, [](Shapes *s) { s->Colour = 3; }, kRpc, "<i4>3</i4>"},
		{5, [](Shapes *s) { s->Colour = 2; }, 0, "<colour>Green</colour>"},
		{6, [](Shapes *s) { s->Tint[0] = 255, s->Tint[1] = 128, s->Tint[2] = 0; }, kRpc, "<string>#FF8000\r\n</string>"},
		{6, [](Shapes *) {}, XMLFLAG_ATTRIBUTES, "<Tint color=\"#FF8000\" />\r\n"},
		{6, [](Shapes *) {}, 0, "<tint>\r\n\t#FF8000\r\n</tint>"},
		{7, [](Shapes *s) { s->bits = 1; }, XMLFLAG_ATTRIBUTES, "<On value=\"on\" />\r\n"},
		{7, [](Shapes *s) { s->bits = 0; }, XMLFLAG_ATTRIBUTES, "<On value=\"off\" />\r\n"},
		{7, [](Shapes *s) { s->bits = 1; }, kRpc | XMLFLAG_NO_TYPE_TAG, "<int>1</int>"},
		{8, [](Shapes *s) { s->Ok = 1; }, kRpc, "<boolean>1</boolean>"},
		{8, [](Shapes *s) { s->Ok = 0; }, 0, "<ok><false/></ok>"},
		{9, [](Shapes *s) { s->Stamp = 0; }, kRpc, "<dateTime.iso8601>00000000T00:00:00</dateTime.iso8601>"},
		{10, [](Shapes *s) { setText(&s->Blob, "hi"); }, kRpc | XMLFLAG_BASE64, "<base64>aGk=</base64>"},
		{12, [](Shapes *s) { ea32Push(&s->Values, 4), ea32Push(&s->Values, 5); }, kRpc,
			"\r\n<array>\r\n<data>\r\n<value><i4>4</i4></value>\r\n<value><i4>5</i4></value>\r\n</data>\r\n</array>\r\n"},
		{12, [](Shapes *) {}, 0, "<values>\r\n\t<values>4</values>\t<values>5</values></values>"},
		{11, [](Shapes *s) { s->At = (Pos *)StructCreate(parse_Pos), s->At->X = 2; }, 0,
			"<at>\r\n\t<x>2</x>\t<y>0</y></at>"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.expected);
		c.fill(shapes);
		EXPECT_EQ(field(parse_Shapes, c.column, shapes, c.flags), c.expected);
	}
	StructDestroy(parse_Shapes, shapes);
}

TEST(XmlRpc, KeyedMapsAndUnwrappedArrays)
{
	Map *m = (Map *)StructCreate(parse_Map);
	eaPush(&m->Pairs, newPair("a", 1));
	eaPush(&m->Pairs, newPair("B", 2));
	m->Other = 9;
	// The full comparison shows that Other, set to 9, is not written. Each key becomes a member
	// name in its own case, and each member starts with an extra line break.
	EXPECT_EQ(writeXml(parse_Map, m, kRpc),
		"\r\n<struct>\r\n"
		"\r\n<member>\r\n<name><![CDATA[a]]></name>\r\n<value><i4>1</i4></value>\r\n</member>\r\n"
		"\r\n<member>\r\n<name><![CDATA[B]]></name>\r\n<value><i4>2</i4></value>\r\n</member>\r\n"
		"</struct>\r\n");
	StructDestroy(parse_Map, m);

	Holder *h = (Holder *)StructCreate(parse_Holder);
	h->Other = 3;
	eaPush(&h->Pairs, newPair("k", 7));
	std::string text = writeXml(parse_Holder, h, kRpc);
	EXPECT_NE(text.find("<name>Other</name>\r\n<value><i4>3</i4></value>"), std::string::npos) << text;
	// Here the pairs form a struct nested in the value of the Pairs member, opening directly after
	// the value tag.
	EXPECT_NE(text.find("<name>Pairs</name>\r\n<value><struct>\r\n<member>\r\n<name><![CDATA[k]]></name>\r\n<value><i4>7</i4>"
						"</value>\r\n</member>\r\n</struct>\r\n</value>"),
		std::string::npos)
		<< text;
	StructDestroy(parse_Holder, h);

	Unwrapped *u = (Unwrapped *)StructCreate(parse_Unwrapped);
	ea32Push(&u->Values, 1);
	u->Other = 4;
	// Other was set to 4 so that its absence from these bytes means something.
	EXPECT_EQ(writeXml(parse_Unwrapped, u, kRpc), "\r\n<array>\r\n<data>\r\n<value><i4>1</i4></value>\r\n</data>\r\n</array>\r\n");
	StructDestroy(parse_Unwrapped, u);

	const struct {
		ParseTable *table;
		const char *message;
	} refusals[] = {
		{parse_NoKeyMap, "Cannot decode struct lacking an AST(KEY) column."},
		{parse_NoParamMap, "Cannot decode a struct lacking an AST(STRUCTPARAM) value column."},
	};
	for (const auto &c : refusals) {
		SCOPED_TRACE(c.message);
		// NoKeyMap and NoParamMap have the same layout, one array pointer, and so do their items,
		// a text and an int. That is why one pair of types can serve both tables; a field added to
		// one side would break the casts.
		NoKeyMap *n = (NoKeyMap *)StructCreate(c.table);
		// Created from the subtable the map itself names, so the item matches the table that will
		// later write and destroy it.
		NoKey *item = (NoKey *)StructCreate((ParseTable *)c.table[1].subtable);
		eaPush(&n->Items, item);
		// Must exist before the write so that the assertion is recorded. It is made anew on each
		// pass, which keeps one refusal's message out of the next check.
		HkAssertRecorder rec;
		std::string out = writeXml(c.table, n, kRpc);
		EXPECT_EQ(rec.contains(c.message), 1);
		// A refusal has to do more than report: no member may reach the output, not even a partial
		// one.
		EXPECT_EQ(out.find("<member>"), std::string::npos) << out;
		StructDestroy(c.table, n);
	}
}
