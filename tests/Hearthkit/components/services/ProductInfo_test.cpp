// Product names from "server/ProductInfo.txt" (kept when the file is
// missing or gives only one name) and the object-path test struct's table.
#include <windows.h>

#include "hk_test.h"

#include <string.h>

#include <string>

#include "ProductInfo.h"
#include "ProductInfo_h_ast.h"
#include "hk_autoruns.h"
#include "hk_datadirs.h"
#include "objectpath.h"
#include "textparser.h"

TEST(ProductInfo, NamesFromTheServerFileAndKeptWithoutIt)
{
	// The record is shared and never freed by these tests. A pointer kept from one call shows the
	// values of later loads.
	LoadedProductInfo *info = loadProductInfo();
	ASSERT_NE(info, nullptr);
	EXPECT_STREQ(info->productName, "") << "no file: empty names";
	EXPECT_STREQ(info->shortProductName, "");
	EXPECT_EQ(loadProductInfo(), info) << "one static record";
}

TEST(ProductInfo, ALaterFileKeepsWhatItDoesNotGive)
{
	// Points the file search at a fresh folder, so the test controls whether
	// server/ProductInfo.txt exists.
	HkTempDataDir dirs = hkStartWithTempDataDir("hkprod_", "later");
	CreateDirectoryA((dirs.data + "/server").c_str(), NULL);
	// CREATE_ALWAYS replaces the earlier text completely. The handle must be closed before the
	// next load, because a share mode of 0 keeps others from opening the file.
	auto write = [&](const char *text) {
		HANDLE h = CreateFileA((dirs.data + "/server/ProductInfo.txt").c_str(), GENERIC_WRITE, 0, nullptr,
			CREATE_ALWAYS, 0, nullptr);
		DWORD n = 0;
		WriteFile(h, text, (DWORD)strlen(text), &n, nullptr);
		CloseHandle(h);
	};
	write("productName \"Veldane Online\"\r\nshortProductName VO\r\n");
	LoadedProductInfo *info = loadProductInfo();
	EXPECT_STREQ(info->productName, "Veldane Online");
	EXPECT_STREQ(info->shortProductName, "VO");
	write("productName Other\r\n");
	info = loadProductInfo();
	EXPECT_STREQ(info->productName, "Other");
	EXPECT_STREQ(info->shortProductName, "VO") << "not in the file: kept";
	DeleteFileA((dirs.data + "/server/ProductInfo.txt").c_str());
	info = loadProductInfo();
	EXPECT_STREQ(info->productName, "Other") << "no file: the earlier values";
}

TEST(ProductInfo, TheObjectPathTestStructResolvesItsFields)
{
	objPathTestStruct1 *s = (objPathTestStruct1 *)StructCreate(parse_objPathTestStruct1);
	ASSERT_NE(s, nullptr);
	s->x = 4;
	s->testBit2 = 1;
	ParseTable *table = NULL;
	int column = -1;
	void *sp = NULL;
	// A result of 1 means the path was resolved. For a top-level field the struct pointer that
	// comes back is the struct passed in, and column is the row in its table.
	EXPECT_EQ(ParserResolvePath(".x", parse_objPathTestStruct1, s, &table, &column, &sp, NULL, NULL, NULL, NULL, NULL,
				  0),
		1);
	EXPECT_EQ(sp, (void *)s);
	EXPECT_STREQ(parse_objPathTestStruct1[column].name, "x");
	// The same call works with NULL for the outputs, which makes it a plain check that the field
	// exists.
	for (const char *field : {".f", ".String", ".testBit1", ".testBit2"})
		EXPECT_EQ(ParserResolvePath(field, parse_objPathTestStruct1, s, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
					  0),
			1)
			<< field;
	StructDestroy(parse_objPathTestStruct1, s);
}
