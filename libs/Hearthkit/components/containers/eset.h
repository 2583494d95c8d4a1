// ESet: a set of pointers in one block (12-byte header + power-of-two slot
// table, quadratic probing, MurmurHash2 of the pointer). The owner keeps a
// plain ESet variable (null = empty) and passes its address.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef struct ESetImp {
	uint32_t uiSize;        // slots holding a value or a removed marker
	uint32_t uiMaxSize;     // power of two, at least 8
	uint32_t uiValidValues; // values in the set
	void *pSlots[];         // uiMaxSize slots: 0 empty, 0xFFFFFFFE removed
} ESetImp;
typedef ESetImp *ESet;
typedef ESet *ESetHandle;

void eSetCreate_dbg(ESetHandle handle, uint32_t uiInitialSize, const char *pcFile, int iLine);
#define eSetCreate(handle, uiInitialSize) eSetCreate_dbg(handle, uiInitialSize, __FILE__, __LINE__)
void eSetDestroy(ESetHandle handle);
void eSetClear(ESetHandle handle);
// Creates the set when null; false when the value is already present.
bool eSetAdd_dbg(ESetHandle handle, const void *pValue, const char *pcFile, int iLine);
#define eSetAdd(handle, pValue) eSetAdd_dbg(handle, pValue, __FILE__, __LINE__)
bool eSetRemove(ESetHandle handle, const void *pValue);
bool eSetFind(ESetHandle handle, const void *pValue);
uint32_t eSetGetCount(ESetHandle handle);
uint32_t eSetGetMaxSize(ESetHandle handle);
// The value in a slot; null for empty/removed slots and indices past the end.
void *eSetGetValueAtIndex(ESetHandle handle, uint32_t uiIndex);
