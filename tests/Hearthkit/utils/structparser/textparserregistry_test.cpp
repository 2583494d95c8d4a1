// Structs kept whole in the registry: the text under the value name and its
// byte count under "<name>_Length".
#include "hk_test.h"

#include <windows.h>

#include <string.h>

#include <string>

#include "RegistryReader.h"
#include "SimpleWindowManager.h"
#include "SimpleWindowManager_h_ast.h"
#include "autorun.h"
#include "earray.h"
#include "estring.h"
#include "structcompare.h"
#include "textparser.h"
#include "textparserregistry.h"
#include "textparserwrite.h"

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

} // namespace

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
