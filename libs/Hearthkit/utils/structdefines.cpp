// Enum tables. Minimal: walks of int lists and their tail lists.
#include "structdefines.h"

// Calls fn(key, value, user) for every integer entry; stops when it returns
// non-zero and gives that answer.
typedef int (*DefineVisit)(const char *key, int value, void *user);

static int walkInts(const StaticDefine *list, DefineVisit fn, void *user)
{
	int isInt = 0;
	for (int depth = 0; list && depth < 64; depth++) {
		const StaticDefine *e = list;
		list = nullptr;
		for (; e->key != DEFINE_END; e++) {
			uintptr_t k = (uintptr_t)e->key;
			if (k == 1 || k == 2) {
				isInt = k == 1;
			} else if (k == 5) {
				list = (const StaticDefine *)e->value;
				break;
			} else if (k == 3) {
				continue; // dynamic entries: not in this form yet
			} else if (isInt) {
				int r = fn(e->key, (int)e->value, user);
				if (r)
					return r;
			}
		}
	}
	return 0;
}

struct MinMax {
	int any, lo, hi;
};

static int visitMinMax(const char *key, int value, void *user)
{
	(void)key;
	MinMax *m = (MinMax *)user;
	if (!m->any || value < m->lo)
		m->lo = value;
	if (!m->any || value > m->hi)
		m->hi = value;
	m->any = 1;
	return 0;
}

void StaticDefineGetMinMax(const StaticDefine *list, int *minOut, int *maxOut)
{
	MinMax m = {0, 0, 0};
	walkInts(list, visitMinMax, &m);
	if (minOut)
		*minOut = m.lo;
	if (maxOut)
		*maxOut = m.hi;
}

struct RevLookup {
	int value;
	const char *key;
};

static int visitRev(const char *key, int value, void *user)
{
	RevLookup *r = (RevLookup *)user;
	if (value != r->value)
		return 0;
	r->key = key;
	return 1;
}

const char *StaticDefineIntRevLookup(const StaticDefine *list, int value)
{
	RevLookup r = {value, nullptr};
	walkInts(list, visitRev, &r);
	return r.key;
}
