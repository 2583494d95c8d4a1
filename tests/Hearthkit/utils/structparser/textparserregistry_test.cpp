// Structs kept in the registry: field by field (one string value per
// column) and whole (the text under the value name and its byte count under
// "<name>_Length"), the key path rule, missing values, and stored values of
// the wrong type or length refused.
#include "hk_test.h"

#include <windows.h>

#include <stddef.h>
#include <string.h>

#include <string>

#include "RegistryReader.h"
#include "SimpleWindowManager.h"
#include "SimpleWindowManager_h_ast.h"
#include "autorun.h"
#include "earray.h"
#include "estring.h"
#include "structcompare.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserregistry.h"
#include "textparserwrite.h"
#include "tokenstore.h"

namespace {

struct Startup : testing::Environment {
	void SetUp() override { hearthkitDoAutoRuns(); }
};
testing::Environment *const kStartup = testing::AddGlobalTestEnvironment(new Startup);

SWMSavedWindowPosList *sampleList()
{
	SWMSavedWindowPosList *list = (SWMSavedWindowPosList *)StructCreate(parse_SWMSavedWindowPosList);
	for (int i = 0; i < 3; i++) {
		SWMSavedWindowPos *p = (SWMSavedWindowPos *)StructCreate(parse_SWMSavedWindowPos);
		p->WindowType = i;
		p->UserIndex = 10 + i;
		p->DlgResourceID = 101;
		p->x = -5 * i;
		p->y = 40;
		p->width = 300;
		p->height = 200 + i;
		eaPush(&list->List, p);
	}
	return list;
}

struct Setting {
	int Count;
	float Scale;
	char *Title;
	int Hidden;
	int Alias;
};
// clang-format off
ParseTable parse_Setting[] = {
	{ "Setting", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Setting), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Count", TOK_INT_X, offsetof(Setting, Count), 0, NULL, 0, NULL },
	{ "Scale", TOK_F32_X | TOK_USEROPTIONBIT_1, offsetof(Setting, Scale), 0, NULL, 0, NULL },
	{ "Title", TOK_STRING_X | TOK_INDIRECT, offsetof(Setting, Title), 0, NULL, 0, NULL },
	{ "Hidden", TOK_INT_X | TOK_USEROPTIONBIT_2, offsetof(Setting, Hidden), 0, NULL, 0, NULL },
	{ "Other", TOK_INT_X | TOK_REDUNDANTNAME, offsetof(Setting, Count), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

std::string readValue(const char *path, const char *name)
{
	RegReader *reader = rrCreate();
	char buf[1024] = "";
	bool found = rrInitForKey(reader, path) && rrReadString(reader, name, buf, sizeof(buf));
	rrDestroy(reader);
	return found ? buf : "<missing>";
}

} // namespace

TEST(RegistryFields, EachColumnUnderItsNameAndBack)
{
	const char *path = "HKEY_CURRENT_USER\\SOFTWARE\\Veldane\\RegFieldsTest";
	Setting *s = (Setting *)StructCreate(parse_Setting);
	s->Count = 12;
	s->Scale = 2.5f;
	s->Title = StructAllocString("two words");
	s->Hidden = 4;
	// Masks: the excluded column stays out, a further name is never written.
	ASSERT_EQ(ParserWriteRegistry("RegFieldsTest", parse_Setting, s, 0, 0, 0, (uint32_t)(TOK_USEROPTIONBIT_2 >> 32)), 1);
	EXPECT_EQ(readValue(path, "Count"), "12");
	EXPECT_EQ(readValue(path, "Scale"), "2.5");
	EXPECT_EQ(readValue(path, "Title"), "two words");
	EXPECT_EQ(readValue(path, "Hidden"), "<missing>");
	EXPECT_EQ(readValue(path, "Other"), "<missing>");

	// Hidden has no value: 0, yet every present column is set.
	Setting *back = (Setting *)StructCreate(parse_Setting);
	back->Hidden = 77;
	EXPECT_EQ(ParserReadRegistry("RegFieldsTest", parse_Setting, back), 0);
	EXPECT_EQ(back->Count, 12);
	EXPECT_EQ(back->Scale, 2.5f);
	EXPECT_STREQ(back->Title, "two words");
	EXPECT_EQ(back->Hidden, 77);

	// An include mask takes only the columns that carry it; then all present.
	ASSERT_EQ(ParserWriteRegistry("RegFieldsTest", parse_Setting, s, 0, (uint32_t)(TOK_USEROPTIONBIT_2 >> 32), 0, 0), 1);
	EXPECT_EQ(readValue(path, "Hidden"), "4");
	EXPECT_EQ(ParserReadRegistry("RegFieldsTest", parse_Setting, back), 1);
	EXPECT_EQ(back->Hidden, 4);
	StructDestroy(parse_Setting, back);
	StructDestroy(parse_Setting, s);
	RegDeleteKeyA(HKEY_CURRENT_USER, "SOFTWARE\\Veldane\\RegFieldsTest");

	// A key that cannot be opened: writing fails, reading finds nothing.
	Setting *none = (Setting *)StructCreate(parse_Setting);
	EXPECT_EQ(ParserWriteRegistry("HKEY_NOWHERE\\x", parse_Setting, none, 0, 0, 0, 0), 0);
	EXPECT_EQ(ParserReadRegistry("HKEY_NOWHERE\\x", parse_Setting, none), 0);
	StructDestroy(parse_Setting, none);
}

TEST(RegistryStringified, StoredValuesOfWrongTypeOrLengthAreRefused)
{
	const char *path = "HKEY_CURRENT_USER\\SOFTWARE\\Veldane\\RegBadTest";
	SWMSavedWindowPosList *list = sampleList();
	ASSERT_EQ(ParserWriteRegistryStringified("RegBadTest", parse_SWMSavedWindowPosList, list, 0, 0, 0, 0, "W"), 1);
	RegReader *reader = rrCreate();
	ASSERT_TRUE(rrInitForKey(reader, path));
	uint32_t length = 0;
	ASSERT_TRUE(rrReadInt(reader, "W_Length", &length));
	const struct {
		const char *what;
		void (*spoil)(RegReader *, uint32_t length);
	} cases[] = {
		{"length too large", [](RegReader *r, uint32_t) { rrWriteInt(r, "W_Length", 0xFFFFFFFFu); }},
		{"length above 16 MiB", [](RegReader *r, uint32_t) { rrWriteInt(r, "W_Length", 16u * 1024 * 1024 + 1); }},
		{"length short of the text", [](RegReader *r, uint32_t n) { rrWriteInt(r, "W_Length", n - 1); }},
		{"length past the text", [](RegReader *r, uint32_t n) { rrWriteInt(r, "W_Length", n + 5); }},
		{"length of another type", [](RegReader *r, uint32_t) { rrDeleteValue(r, "W_Length"), rrWriteString(r, "W_Length", "10"); }},
		{"text of another type", [](RegReader *r, uint32_t) { rrDeleteValue(r, "W"), rrWriteInt(r, "W", 5); }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		ASSERT_EQ(ParserWriteRegistryStringified("RegBadTest", parse_SWMSavedWindowPosList, list, 0, 0, 0, 0, "W"), 1);
		c.spoil(reader, length);
		SWMSavedWindowPosList *back = (SWMSavedWindowPosList *)StructCreate(parse_SWMSavedWindowPosList);
		EXPECT_EQ(ParserReadRegistryStringified("RegBadTest", parse_SWMSavedWindowPosList, back, "W"), 0);
		EXPECT_EQ(eaSize(&back->List), 0);
		StructDestroy(parse_SWMSavedWindowPosList, back);
		rrDeleteValue(reader, "W");
		rrDeleteValue(reader, "W_Length");
	}
	rrDestroy(reader);
	StructDestroy(parse_SWMSavedWindowPosList, list);
	RegDeleteKeyA(HKEY_CURRENT_USER, "SOFTWARE\\Veldane\\RegBadTest");
}

TEST(RegistryStringified, TheTextAndItsLengthUnderEitherKeyForm)
{
	const struct {
		const char *keyName;
		const char *fullPath;
	} cases[] = {
		{"RegFormTest", "HKEY_CURRENT_USER\\SOFTWARE\\Veldane\\RegFormTest"},
		{"hkey_current_user\\Software\\RegFormFull", "HKEY_CURRENT_USER\\Software\\RegFormFull"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.keyName);
		SWMSavedWindowPosList *list = sampleList();
		ASSERT_EQ(ParserWriteRegistryStringified(c.keyName, parse_SWMSavedWindowPosList, list, 0, 0, 0, 0, "WindowPos"),
			1);
		char *text = nullptr;
		estrCopy2(&text, "");
		ParserWriteText(&text, parse_SWMSavedWindowPosList, list, 0, 0, 0, 0, 0, NULL);

		RegReader *reader = rrCreate();
		ASSERT_TRUE(rrInitForKey(reader, c.fullPath));
		uint32_t length = 0;
		EXPECT_TRUE(rrReadInt(reader, "WindowPos_Length", &length));
		EXPECT_EQ(length, (uint32_t)strlen(text));
		std::string stored(length + 1, '\0');
		EXPECT_TRUE(rrReadString(reader, "WindowPos", &stored[0], (int)length + 1));
		EXPECT_STREQ(stored.c_str(), text);
		rrDestroy(reader);

		SWMSavedWindowPosList *back = (SWMSavedWindowPosList *)StructCreate(parse_SWMSavedWindowPosList);
		EXPECT_EQ(ParserReadRegistryStringified(c.keyName, parse_SWMSavedWindowPosList, back, "WindowPos"), 1);
		EXPECT_EQ(StructCompare(parse_SWMSavedWindowPosList, list, back, 0, 0, 0), 0);

		// A value that is not there leaves the struct as it was.
		EXPECT_EQ(ParserReadRegistryStringified(c.keyName, parse_SWMSavedWindowPosList, back, "NoSuchValue"), 0);
		EXPECT_EQ(eaSize(&back->List), 3);

		StructDestroy(parse_SWMSavedWindowPosList, back);
		StructDestroy(parse_SWMSavedWindowPosList, list);
		estrDestroy(&text);
		const char *sub = strchr(c.fullPath, '\\') + 1;
		RegDeleteKeyA(HKEY_CURRENT_USER, sub);
	}
}

TEST(RegistryStringified, AnUnknownRootOpensNothing)
{
	SWMSavedWindowPosList *list = sampleList();
	EXPECT_EQ(ParserWriteRegistryStringified("HKEY_NOWHERE\\x", parse_SWMSavedWindowPosList, list, 0, 0, 0, 0, "W"), 0);
	EXPECT_EQ(ParserReadRegistryStringified("HKEY_NOWHERE\\x", parse_SWMSavedWindowPosList, list, "W"), 0);
	EXPECT_EQ(eaSize(&list->List), 3);
	StructDestroy(parse_SWMSavedWindowPosList, list);
}
