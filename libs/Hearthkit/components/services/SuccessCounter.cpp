/*
 * Counts outcomes twice: in running totals and in a bit ring of the latest attempts. Each recorded
 * attempt updates both, and the percentages come from the kept counts, so the ring is never
 * scanned. With a ring size of 0 or less only the totals are kept.
 */
#include "SuccessCounter.h"

#include "SuccessCounter_h_ast.h"
#include "memtrack.h"
#include "textparser.h"

SuccessCounter *SuccessCounter_Create(int ringSize)
{
	SuccessCounter *c = (SuccessCounter *)StructCreate(parse_SuccessCounter);
	if (c && ringSize > 0) {
		c->RingSize = ringSize;
		// Rounded up to whole bytes, so 10 slots take 2.
		c->ring = (uint8_t *)hkCalloc(((size_t)ringSize + 7) / 8, 1);
	}
	return c;
}

void SuccessCounter_Destroy(SuccessCounter **counter)
{
	if (!counter || !*counter)
		return;
	hkFree((*counter)->ring);
	StructDestroy(parse_SuccessCounter, *counter);
	*counter = NULL;
}

void SuccessCounter_Record(SuccessCounter *c, bool succeeded)
{
	c->Total++;
	if (succeeded)
		c->TotalSuccess++;
	else
		c->TotalFailure++;
	if (c->RingSize <= 0 || !c->ring)
		return;
	const int s = c->IndexOfNextInRing;
	uint8_t *byte = &c->ring[s / 8];
	const uint8_t bit = (uint8_t)(1u << (s % 8));
	if (c->NumInRing == c->RingSize) {
		// In a full ring this slot holds the oldest attempt, so the success count changes only
		// when its bit flips.
		const bool old = (*byte & bit) != 0;
		if (old != succeeded) {
			if (succeeded) {
				*byte |= bit;
				c->NumSucceededInRing++;
			} else {
				*byte &= (uint8_t)~bit;
				c->NumSucceededInRing--;
			}
		}
	} else {
		if (succeeded) {
			*byte |= bit;
			c->NumSucceededInRing++;
		}
		c->NumInRing++;
	}
	c->IndexOfNextInRing = (s + 1) % c->RingSize;
}

int SuccessCounter_GetTotal(const SuccessCounter *c)
{
	return c->Total;
}

int SuccessCounter_GetTotalSuccess(const SuccessCounter *c)
{
	return c->TotalSuccess;
}

int SuccessCounter_GetTotalFailure(const SuccessCounter *c)
{
	return c->TotalFailure;
}

int SuccessCounter_GetRecentPercent(const SuccessCounter *c)
{
	return c->NumInRing ? c->NumSucceededInRing * 100 / c->NumInRing : 0;
}

int SuccessCounter_GetTotalPercent(const SuccessCounter *c)
{
	// Multiplied in 64 bits, since TotalSuccess * 100 leaves the int range above 21,474,836.
	return c->Total ? (int)((int64_t)c->TotalSuccess * 100 / c->Total) : 0;
}
