// qsortG and qsortG_s over the sort steps in qsortG.h; the stock comparisons.
#include "qsortG.h"

#include "stringutil.h"

namespace {

// Adapts a plain comparison pointer to the callable that the sort template expects.
struct CallPlain {
	QSortGCompare f;
	int operator()(const void *a, const void *b) const { return f(a, b); }
};

// The same adapter for comparisons that take a context, which is passed as the first argument.
struct CallContext {
	QSortGCompareS f;
	void *context;
	int operator()(const void *a, const void *b) const { return f(context, a, b); }
};

// The stock comparisons, inlined into the sort when the caller passes them.
template <class T> struct InlineOrder {
	int operator()(const void *a, const void *b) const
	{
		// Copied out with memcpy, so the elements need no particular alignment.
		T x, y;
		memcpy(&x, a, sizeof(T));
		memcpy(&y, b, sizeof(T));
		return x > y ? 1 : x < y ? -1 : 0;
	}
};

} // namespace

void qsortG(void *base, uint32_t count, uint32_t size, QSortGCompare compare)
{
	if (count < 2 || !size)
		return;
	// The size must match as well as the pointer; a stock comparison used with another element
	// size is called through CallPlain.
	if (size == 4 && compare == cmpU32)
		qsortGBy(base, count, size, InlineOrder<uint32_t>());
	else if (size == 4 && compare == cmpS32)
		qsortGBy(base, count, size, InlineOrder<int32_t>());
	else if (size == 4 && compare == cmpF32)
		qsortGBy(base, count, size, InlineOrder<float>());
	else if (size == 8 && compare == cmpU64)
		qsortGBy(base, count, size, InlineOrder<uint64_t>());
	else
		qsortGBy(base, count, size, CallPlain{compare});
}

void qsortG_s(void *base, uint32_t count, uint32_t size, QSortGCompareS compare, void *context)
{
	// run itself returns early for fewer than two elements or a size of 0.
	qsortg_detail::run<false>(base, count, size, CallContext{compare, context});
}

int cmpStringPtrNoCase(const void *a, const void *b)
{
	// The arguments are addresses of array elements, which are themselves string pointers, hence
	// the extra dereference.
	return utils_stricmp(*(const char *const *)a, *(const char *const *)b);
}

int cmpU32(const void *a, const void *b)
{
	return InlineOrder<uint32_t>()(a, b);
}

int cmpS32(const void *a, const void *b)
{
	return InlineOrder<int32_t>()(a, b);
}

int cmpF32(const void *a, const void *b)
{
	return InlineOrder<float>()(a, b);
}

int cmpU64(const void *a, const void *b)
{
	// Word 1 is the high half on a little-endian machine, which makes this order agree with
	// InlineOrder<uint64_t>.
	uint32_t x[2], y[2];
	memcpy(x, a, 8);
	memcpy(y, b, 8);
	if (x[1] != y[1])
		return x[1] > y[1] ? 1 : -1;
	return x[0] > y[0] ? 1 : x[0] < y[0] ? -1 : 0;
}
