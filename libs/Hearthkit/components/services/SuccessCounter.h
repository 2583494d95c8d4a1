// Outcomes of a repeated operation: totals since creation and, with a ring,
// the outcomes of the last N attempts, for the long-run and the recent
// success rate.
#pragma once

#include <stdint.h>

#include "autorun.h"
#include "parsetable.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SuccessCounter {
	int RingSize;           // attempts remembered; 0: no ring
	int NumInRing;          // 0 to RingSize
	int NumSucceededInRing;
	int IndexOfNextInRing;  // the slot the next attempt goes to
	uint8_t *ring; AST(NO_AST) // one bit a slot (1: success); slot i is bit i % 8 of byte i / 8
	int Total;
	int TotalSuccess;
	int TotalFailure;
} SuccessCounter;
AUTO_STRUCT;

SuccessCounter *SuccessCounter_Create(int ringSize);
// Frees the counter and clears the pointer; null is ignored.
void SuccessCounter_Destroy(SuccessCounter **counter);
void SuccessCounter_Record(SuccessCounter *counter, bool succeeded);
int SuccessCounter_GetTotal(const SuccessCounter *counter);
int SuccessCounter_GetTotalSuccess(const SuccessCounter *counter);
int SuccessCounter_GetTotalFailure(const SuccessCounter *counter);
// Percent of the ring's attempts that succeeded (0 with none).
int SuccessCounter_GetRecentPercent(const SuccessCounter *counter);
// Percent of all attempts that succeeded (0 with none).
int SuccessCounter_GetTotalPercent(const SuccessCounter *counter);

#ifdef __cplusplus
}
#endif
