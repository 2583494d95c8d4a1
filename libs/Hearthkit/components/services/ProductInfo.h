// Development support: the product's display names, read from the server's
// data ("server/ProductInfo.txt"), and a struct registered for tests of
// object paths over the struct parser.
#pragma once

#include <stdint.h>

#include "autorun.h"
#include "parsetable.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LoadedProductInfo {
	char productName[32];
	char shortProductName[32];
} LoadedProductInfo;
AUTO_STRUCT;

struct foo;

typedef struct objPathTestStruct1 {
	int x;
	float f;
	char *String;
	struct foo *Foo; AST(LATEBIND(foo)) // bound by name once a "foo" table exists
	uint32_t testBit1 : 1;
	uint32_t testBit2 : 1;
} objPathTestStruct1;
AUTO_STRUCT;

// Reads "server/ProductInfo.txt" into the one static record and returns it
// whether or not the read succeeded (fields the file does not give keep
// their earlier values).
LoadedProductInfo *loadProductInfo(void);

#ifdef __cplusplus
}
#endif
