/*
 * Parses the product names into one shared static record, again on every call.
 */
#include "ProductInfo.h"

#include "ProductInfo_h_ast.h"
#include "textparserload.h"

static LoadedProductInfo sProductInfo;

LoadedProductInfo *loadProductInfo(void)
{
	ParserReadTextFile("server/ProductInfo.txt", parse_LoadedProductInfo, &sProductInfo, 0);
	return &sProductInfo;
}
