// JSON reader and writer (see json.h).
#include "json.h"
#include "stringutil.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include <emmintrin.h>

#include "intrinsics.h"
#include "quickprintf.h"

static void *(*s_malloc)(size_t) = NULL;
static void (*s_free)(void *) = NULL;

void jsonInitHooks(const JsonHooks *hooks)
{
	s_malloc = hooks ? hooks->mallocFn : NULL;
	s_free = hooks ? hooks->freeFn : NULL;
}

static void *jsonAlloc(size_t size) { return s_malloc ? s_malloc(size) : NULL; }

void jsonFree(void *ptr)
{
	if (ptr && s_free)
		s_free(ptr);
}

static char *jsonStrdup(const char *text)
{
	size_t n = strlen(text) + 1;
	char *copy = (char *)jsonAlloc(n);
	if (copy)
		memcpy(copy, text, n);
	return copy;
}

static JsonItem *newItem(void)
{
	JsonItem *item = (JsonItem *)jsonAlloc(sizeof(JsonItem));
	if (item)
		memset(item, 0, sizeof(*item));
	return item;
}

const char *jsonTypeName(int type)
{
	static const char *const names[] = {"False", "True", "NULL", "Number", "String", "Array", "Object"};
	return type >= 0 && type <= JSON_OBJECT ? names[type] : "Unknown";
}

static int nameEquals(const char *a, const char *b)
{
	return a && b && !utils_stricmp(a, b);
}

// Conversions that would be undefined outside the target range saturate.
static int64_t saturateToInt64(double d)
{
	if (d != d)
		return 0;
	if (d >= 9223372036854775808.0)
		return INT64_MAX;
	if (d < -9223372036854775808.0)
		return INT64_MIN;
	return (int64_t)d;
}

static int32_t saturateToInt32(double d)
{
	if (d != d)
		return 0;
	if (d >= 2147483648.0)
		return INT32_MAX;
	if (d <= -2147483649.0)
		return INT32_MIN;
	return (int32_t)d;
}

// ---- Deleting --------------------------------------------------------------------

// Without recursion, so any depth is deleted: an item's children are linked
// in before its next sibling and freed in the same walk.
void jsonDelete(JsonItem *item)
{
	while (item) {
		if (!(item->type & JSON_IS_REFERENCE) && item->child) {
			JsonItem *last = item->child;
			while (last->next)
				last = last->next;
			last->next = item->next;
			item->next = item->child;
			item->child = NULL;
		}
		JsonItem *next = item->next;
		if (!(item->type & JSON_IS_REFERENCE))
			jsonFree(item->valueString);
		jsonFree(item->name);
		jsonFree(item);
		item = next;
	}
}

// ---- Reading ---------------------------------------------------------------------

static const char *skipSpace(const char *p)
{
	while (*p && (unsigned char)*p <= 32)
		p++;
	return p;
}

static const char *parseValue(JsonItem *item, const char *p, int depth);

// pow(10, e) for the decimal exponents numbers mostly have, each the value
// pow itself gives (filled by it once).
enum { JSON_POW10_LIMIT = 40 };
struct JsonPow10Table {
	double v[2 * JSON_POW10_LIMIT + 1];
	JsonPow10Table()
	{
		for (int e = -JSON_POW10_LIMIT; e <= JSON_POW10_LIMIT; e++)
			v[e + JSON_POW10_LIMIT] = pow(10.0, (double)e);
	}
};

static inline double decimalScale(int e)
{
	if (e == 0)
		return 1.0;
	if (e >= -JSON_POW10_LIMIT && e <= JSON_POW10_LIMIT) {
		static const JsonPow10Table table;
		return table.v[e + JSON_POW10_LIMIT];
	}
	return pow(10.0, (double)e);
}

static const char *parseNumber(JsonItem *item, const char *p)
{
	double mantissa = 0, sign = 1;
	uint64_t integer = 0;
	int scale = 0, exponent = 0, expSign = 1;
	if (*p == '-') {
		sign = -1;
		p++;
	}
	if (*p == '0')
		p++;
	while (*p >= '0' && *p <= '9') {
		mantissa = mantissa * 10.0 + (*p - '0');
		integer = integer * 10u + (uint64_t)(*p - '0'); // wraps modulo 2^64
		p++;
	}
	if (*p == '.' && p[1] >= '0' && p[1] <= '9') {
		p++;
		while (*p >= '0' && *p <= '9') {
			mantissa = mantissa * 10.0 + (*p - '0');
			if (scale > -100000000)
				scale--;
			p++;
		}
	}
	if (*p == 'e' || *p == 'E') {
		p++;
		if (*p == '+')
			p++;
		else if (*p == '-') {
			expSign = -1;
			p++;
		}
		// Held below any exponent a double can use, instead of overflowing.
		while (*p >= '0' && *p <= '9') {
			if (exponent < 100000000)
				exponent = exponent * 10 + (*p - '0');
			p++;
		}
	}
	// scale stays above -1e8 and the exponent below 1e9: the sum fits an int.
	double value = sign * mantissa * decimalScale(scale + exponent * expSign);
	item->valueDouble = value;
	if (exponent)
		item->valueInt = saturateToInt64(value);
	else
		item->valueInt = sign < 0 ? (int64_t)(0u - integer) : (int64_t)integer;
	item->type = JSON_NUMBER;
	return p;
}

// Reads the four positions after "\u" at p. Returns 1 with the code point,
// 0 when they are not four hex digits (-1 in *stop when one of them ends the
// string: a quote or a byte below 32, whose offset goes to *stop).
static int readHex4(const char *p, unsigned *code, int *stop)
{
	unsigned v = 0;
	int bad = 0;
	*stop = -1;
	for (int i = 0; i < 4; i++) {
		unsigned char c = (unsigned char)p[i];
		if (c == '"' || c < 32) {
			*stop = i;
			return 0;
		}
		int h = strHexDigitValue(c);
		if (h < 0)
			bad = 1;
		v = v << 4 | (unsigned)(h & 15);
	}
	*code = v;
	return !bad;
}

static char *putUtf8(char *out, unsigned cp)
{
	if (cp > 0x10FFFF)
		cp = 0xFFFD;
	if (cp < 0x80)
		*out++ = (char)cp;
	else if (cp < 0x800) {
		*out++ = (char)(0xC0 | cp >> 6);
		*out++ = (char)(0x80 | (cp & 0x3F));
	} else if (cp < 0x10000) {
		*out++ = (char)(0xE0 | cp >> 12);
		*out++ = (char)(0x80 | (cp >> 6 & 0x3F));
		*out++ = (char)(0x80 | (cp & 0x3F));
	} else {
		*out++ = (char)(0xF0 | cp >> 18);
		*out++ = (char)(0x80 | (cp >> 12 & 0x3F));
		*out++ = (char)(0x80 | (cp >> 6 & 0x3F));
		*out++ = (char)(0x80 | (cp & 0x3F));
	}
	return out;
}

// p at the opening quote. Gives the byte after the string (the closing
// quote consumed; a byte below 32 that ends it is not), or null when the
// buffer cannot be allocated.
static const char *parseString(const char *p, char **out)
{
	const char *start = p + 1;
	const char *e = start;
	while (*e != '"' && (unsigned char)*e >= 32) {
		if (*e == '\\') {
			if (!e[1]) {
				e++;
				break;
			}
			e++;
		}
		e++;
	}
	// decoding never writes more bytes than it reads
	char *buf = (char *)jsonAlloc((size_t)(e - start) + 1);
	if (!buf)
		return NULL;
	char *w = buf;
	const char *s = start;
	while (s < e) {
		if (*s != '\\') {
			*w++ = *s++;
			continue;
		}
		s++;
		if (s >= e)
			break;
		char c = *s++;
		switch (c) {
		case 'b': *w++ = '\b'; break;
		case 'f': *w++ = '\f'; break;
		case 'n': *w++ = '\n'; break;
		case 'r': *w++ = '\r'; break;
		case 't': *w++ = '\t'; break;
		case 'u': {
			unsigned cp;
			int stop;
			if (!readHex4(s, &cp, &stop)) {
				s += stop >= 0 ? stop : 4; // an end inside the escape: go on from that byte
				break;
			}
			s += 4;
			if (cp >= 0xDC00 && cp <= 0xDFFF)
				break; // lone low surrogate
			if (cp >= 0xD800 && cp <= 0xDBFF) {
				if (s + 1 >= e || s[0] != '\\' || s[1] != 'u')
					break; // high surrogate without a second escape
				unsigned low;
				int ok = readHex4(s + 2, &low, &stop);
				if (!ok && stop >= 0) {
					s += 2 + stop;
					break;
				}
				s += 6;
				if (!ok || low < 0xDC00 || low > 0xDFFF)
					break; // dropped with the escape after it
				cp = 0x10000 + ((cp - 0xD800) << 10 | (low - 0xDC00));
			}
			w = putUtf8(w, cp);
			break;
		}
		default: *w++ = c; break;
		}
	}
	*w = 0;
	*out = buf;
	return *e == '"' ? e + 1 : e;
}

static const char *parseArray(JsonItem *item, const char *p, int depth)
{
	item->type = JSON_ARRAY;
	p = skipSpace(p + 1);
	if (*p == ']')
		return p + 1;
	JsonItem *last = NULL;
	for (;;) {
		JsonItem *child = newItem();
		if (!child)
			return NULL;
		if (last) {
			last->next = child;
			child->prev = last;
		} else
			item->child = child;
		last = child;
		p = parseValue(child, skipSpace(p), depth + 1);
		if (!p)
			return NULL;
		p = skipSpace(p);
		if (*p == ']')
			return p + 1;
		if (*p != ',')
			return NULL;
		p++;
	}
}

static const char *parseObject(JsonItem *item, const char *p, int depth)
{
	item->type = JSON_OBJECT;
	p = skipSpace(p + 1);
	if (*p == '}')
		return p + 1;
	JsonItem *last = NULL;
	for (;;) {
		p = skipSpace(p);
		if (*p != '"')
			return NULL;
		JsonItem *child = newItem();
		if (!child)
			return NULL;
		if (last) {
			last->next = child;
			child->prev = last;
		} else
			item->child = child;
		last = child;
		p = parseString(p, &child->name);
		if (!p)
			return NULL;
		p = skipSpace(p);
		if (*p != ':')
			return NULL;
		p = parseValue(child, skipSpace(p + 1), depth + 1);
		if (!p)
			return NULL;
		p = skipSpace(p);
		if (*p == '}')
			return p + 1;
		if (*p != ',')
			return NULL;
		p++;
	}
}

static const char *parseValue(JsonItem *item, const char *p, int depth)
{
	if (!strncmp(p, "null", 4)) {
		item->type = JSON_NULL;
		return p + 4;
	}
	if (!strncmp(p, "false", 5)) {
		item->type = JSON_FALSE;
		return p + 5;
	}
	if (!strncmp(p, "true", 4)) {
		item->type = JSON_TRUE;
		item->valueInt = 1;
		return p + 4;
	}
	if (*p == '"') {
		item->type = JSON_STRING;
		return parseString(p, &item->valueString);
	}
	if (*p == '-' || (*p >= '0' && *p <= '9'))
		return parseNumber(item, p);
	if (*p == '[' || *p == '{') {
		if (depth >= JSON_MAX_DEPTH)
			return NULL;
		return *p == '[' ? parseArray(item, p, depth) : parseObject(item, p, depth);
	}
	return NULL;
}

JsonItem *jsonParse(const char *text)
{
	if (!text)
		return NULL;
	JsonItem *root = newItem();
	if (!root)
		return NULL;
	if (!parseValue(root, skipSpace(text), 0)) {
		jsonDelete(root);
		return NULL;
	}
	return root;
}

// ---- Writing ---------------------------------------------------------------------

// The text grows in one buffer from the allocation hook (doubling, the old
// buffer freed after the copy); any failed allocation frees it and the
// print gives null.
typedef struct PrintBuf {
	char *buf;
	size_t len, cap;
	int failed;
} PrintBuf;

// The growing half of reserve: a failed print has cap 0, so every reserve
// comes here and gives 0.
static __attribute__((noinline)) int reserveGrow(PrintBuf *pb, size_t extra)
{
	if (pb->failed)
		return 0;
	size_t cap = pb->cap ? pb->cap : 256;
	while (cap <= pb->len + extra)
		cap *= 2;
	char *grown = (char *)jsonAlloc(cap);
	if (!grown) {
		pb->failed = 1;
		pb->cap = 0;
		return 0;
	}
	if (pb->len)
		memcpy(grown, pb->buf, pb->len);
	jsonFree(pb->buf);
	pb->buf = grown;
	pb->cap = cap;
	return 1;
}

// Room for extra bytes and the closing NUL.
static inline int reserve(PrintBuf *pb, size_t extra)
{
	if (HK_LIKELY(pb->len + extra < pb->cap))
		return 1;
	return reserveGrow(pb, extra);
}

// n bytes from src to dst, short runs without a call; no byte outside
// either range is read or written.
static inline void copyBytes(char *dst, const char *src, size_t n)
{
	if (n >= 8) {
		if (n > 16) {
			memcpy(dst, src, n);
			return;
		}
		uint64_t head, tail;
		memcpy(&head, src, 8);
		memcpy(&tail, src + n - 8, 8);
		memcpy(dst, &head, 8);
		memcpy(dst + n - 8, &tail, 8);
	} else if (n >= 4) {
		uint32_t head, tail;
		memcpy(&head, src, 4);
		memcpy(&tail, src + n - 4, 4);
		memcpy(dst, &head, 4);
		memcpy(dst + n - 4, &tail, 4);
	} else {
		for (size_t i = 0; i < n; i++)
			dst[i] = src[i];
	}
}

static void put(PrintBuf *pb, const char *text, size_t n)
{
	if (reserve(pb, n)) {
		copyBytes(pb->buf + pb->len, text, n);
		pb->len += n;
	}
}

static void putChar(PrintBuf *pb, char c)
{
	if (reserve(pb, 1))
		pb->buf[pb->len++] = c;
}

static void putTabs(PrintBuf *pb, int count)
{
	if (count > 0 && reserve(pb, (size_t)count)) {
		memset(pb->buf + pb->len, '\t', (size_t)count);
		pb->len += (size_t)count;
	}
}

static void printNumber(PrintBuf *pb, const JsonItem *item)
{
	char buf[400];
	double d = item->valueDouble;
	int64_t vi = item->valueInt;
	int n;
	if (!isfinite(d)) { // JSON has no infinity or NaN
		put(pb, "null", 4);
		return;
	}
	if ((fabs((double)(uint64_t)vi - d) <= DBL_EPSILON && d >= -2147483648.0 && d <= 2147483647.0) || (double)vi == d) {
		// "%I64d": the digits written backwards from the end of buf.
		// A magnitude past 32 bits goes nine digits at a time, each group
		// in 32-bit arithmetic (one 64-bit division a group).
		uint64_t mag = vi < 0 ? 0 - (uint64_t)vi : (uint64_t)vi;
		char *end = buf + sizeof(buf), *p = end;
		uint32_t low32;
		while (mag > 0xFFFFFFFFu) {
			uint64_t high = mag / 1000000000u;
			low32 = (uint32_t)(mag - high * 1000000000u);
			for (int i = 0; i < 9; i++, low32 /= 10)
				*--p = (char)('0' + low32 % 10);
			mag = high;
		}
		for (low32 = (uint32_t)mag; low32 >= 10; low32 /= 10)
			*--p = (char)('0' + low32 % 10);
		*--p = (char)('0' + low32);
		if (vi < 0)
			*--p = '-';
		put(pb, p, (size_t)(end - p));
		return;
	} else if (fabs(floor(d) - d) <= DBL_EPSILON)
		n = quick_sprintf(buf, sizeof(buf), "%.0f", d);
	else if (fabs(d) < 1.0e-6 || fabs(d) > 1.0e9)
		n = quick_sprintf(buf, sizeof(buf), "%e", d);
	else
		n = quick_sprintf(buf, sizeof(buf), "%f", d);
	put(pb, buf, n > 0 ? (size_t)n : strlen(buf));
}

// Quote and backslash escaped, 8, 9, 10, 12, 13 as \b \t \n \f \r, other
// bytes below 32 left out, the rest as they are; no text prints as "".
// The first byte from s on that ends a plain run (below 32, the quote or
// the backslash), sixteen bytes at a time. Loads are aligned, so none
// reaches a page the text does not touch.
static const unsigned char *plainRunEnd(const unsigned char *s)
{
	const __m128i low = _mm_set1_epi8(31), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
	uintptr_t misalign = (uintptr_t)s & 15;
	const unsigned char *block = s - misalign;
	uint32_t keep = 0xFFFFu << misalign;
	for (;;) {
		__m128i v = _mm_load_si128((const __m128i *)block);
		__m128i stop = _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, low), low),
			_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
		uint32_t mask = (uint32_t)_mm_movemask_epi8(stop) & keep;
		if (mask)
			return block + hkCtzNonZero32(mask);
		block += 16;
		keep = 0xFFFFu;
	}
}

static void printString(PrintBuf *pb, const char *text)
{
	const unsigned char *s = (const unsigned char *)(text ? text : "");
	const unsigned char *e = plainRunEnd(s);
	size_t n = (size_t)(e - s);
	if (!*e) {
		// Plain through to the end (most texts): both quotes and the run in
		// one reserve.
		if (reserve(pb, n + 2)) {
			char *out = pb->buf + pb->len;
			out[0] = '"';
			copyBytes(out + 1, (const char *)s, n);
			out[n + 1] = '"';
			pb->len += n + 2;
		}
		return;
	}
	putChar(pb, '"');
	for (;;) {
		if (n)
			put(pb, (const char *)s, n);
		if (!*e)
			break;
		char esc = 0;
		switch (*e) {
		case '"': esc = '"'; break;
		case '\\': esc = '\\'; break;
		case 8: esc = 'b'; break;
		case 9: esc = 't'; break;
		case 10: esc = 'n'; break;
		case 12: esc = 'f'; break;
		case 13: esc = 'r'; break;
		}
		if (esc) {
			char pair[2] = {'\\', esc};
			put(pb, pair, 2);
		}
		s = e + 1;
		if (!*s)
			break;
		e = plainRunEnd(s);
		n = (size_t)(e - s);
	}
	putChar(pb, '"');
}

// A scalar; false for a kind that is not one.
static int printScalar(PrintBuf *pb, const JsonItem *item)
{
	switch (JSON_KIND(item)) {
	case JSON_FALSE: put(pb, "false", 5); return 1;
	case JSON_TRUE: put(pb, "true", 4); return 1;
	case JSON_NULL: put(pb, "null", 4); return 1;
	case JSON_NUMBER: printNumber(pb, item); return 1;
	case JSON_STRING: printString(pb, item->valueString); return 1;
	default: return 0;
	}
}

// The open containers of a print, innermost last (a container at index i
// has depth i).
typedef struct PrintStack {
	const JsonItem **open;
	size_t count, cap;
} PrintStack;

static int pushOpen(PrintStack *st, const JsonItem *item)
{
	if (st->count == st->cap) {
		size_t cap = st->cap ? st->cap * 2 : 32;
		const JsonItem **grown = (const JsonItem **)jsonAlloc(cap * sizeof(*grown));
		if (!grown)
			return 0;
		if (st->count)
			memcpy(grown, st->open, st->count * sizeof(*grown));
		jsonFree((void *)st->open);
		st->open = grown;
		st->cap = cap;
	}
	st->open[st->count++] = item;
	return 1;
}

// Arrays on one line ("," or ", "); objects compact, or one member a line
// indented by depth + 1 tabs as name, ":", tab, value, the closing brace
// indented by depth. The tree is walked with a stack of its own, so any
// depth prints.
static void printTree(PrintBuf *pb, const JsonItem *root, int formatted)
{
	PrintStack st = {NULL, 0, 0};
	const JsonItem *item = root;
	while (!pb->failed) {
		// item is the next value; after it, the next child of the innermost
		// open container, closing every container that has none left.
		const JsonItem *done = item;
		int kind = JSON_KIND(item);
		if (kind == JSON_ARRAY || kind == JSON_OBJECT) {
			putChar(pb, kind == JSON_OBJECT ? '{' : '[');
			if (kind == JSON_OBJECT && formatted)
				putChar(pb, '\n');
			if (!pushOpen(&st, item)) {
				pb->failed = 1;
				break;
			}
			done = NULL;
		} else if (!printScalar(pb, item)) {
			pb->failed = 1;
			break;
		}
		item = NULL;
		while (!item && st.count && !pb->failed) {
			const JsonItem *container = st.open[st.count - 1];
			int isObject = JSON_KIND(container) == JSON_OBJECT;
			const JsonItem *c = container->child;
			if (done) {
				if (done->next) {
					putChar(pb, ',');
					if (formatted && !isObject)
						putChar(pb, ' ');
				}
				if (isObject && formatted)
					putChar(pb, '\n');
				c = done->next;
			}
			if (c) {
				if (isObject) {
					if (formatted)
						putTabs(pb, (int)st.count);
					printString(pb, c->name);
					putChar(pb, ':');
					if (formatted)
						putChar(pb, '\t');
				}
				item = c;
				break;
			}
			st.count--;
			if (isObject && formatted)
				putTabs(pb, (int)st.count);
			putChar(pb, isObject ? '}' : ']');
			done = container;
		}
		if (!item)
			break;
	}
	jsonFree((void *)st.open);
}

static char *printRoot(const JsonItem *item, int formatted)
{
	if (!item)
		return NULL;
	PrintBuf pb = {NULL, 0, 0, 0};
	printTree(&pb, item, formatted);
	if (!pb.failed)
		reserve(&pb, 0);
	if (pb.failed) {
		jsonFree(pb.buf);
		return NULL;
	}
	pb.buf[pb.len] = 0;
	return pb.buf;
}

char *jsonPrint(const JsonItem *item) { return printRoot(item, 1); }

char *jsonPrintUnformatted(const JsonItem *item) { return printRoot(item, 0); }

// ---- Access ----------------------------------------------------------------------

int jsonGetArraySize(const JsonItem *array)
{
	int n = 0;
	for (const JsonItem *c = array ? array->child : NULL; c; c = c->next)
		n++;
	return n;
}

JsonItem *jsonGetArrayItem(const JsonItem *array, int index)
{
	JsonItem *c = array ? array->child : NULL;
	while (c && index > 0) {
		c = c->next;
		index--;
	}
	return c;
}

JsonItem *jsonGetObjectItem(const JsonItem *object, const char *name)
{
	JsonItem *c = object ? object->child : NULL;
	while (c && !nameEquals(c->name, name))
		c = c->next;
	return c;
}

// ---- Adding, removing, replacing --------------------------------------------------

void jsonAddItemToArray(JsonItem *array, JsonItem *item)
{
	if (!array || !item)
		return;
	JsonItem *c = array->child;
	if (!c) {
		array->child = item;
		return;
	}
	while (c->next)
		c = c->next;
	c->next = item;
	item->prev = c;
}

void jsonAddItemToObject(JsonItem *object, const char *name, JsonItem *item)
{
	if (!item)
		return;
	jsonFree(item->name);
	item->name = name ? jsonStrdup(name) : NULL;
	jsonAddItemToArray(object, item);
}

static JsonItem *createReference(const JsonItem *item)
{
	JsonItem *ref = newItem();
	if (!ref)
		return NULL;
	*ref = *item;
	ref->name = NULL;
	ref->type |= JSON_IS_REFERENCE;
	ref->next = ref->prev = NULL;
	return ref;
}

void jsonAddItemReferenceToArray(JsonItem *array, JsonItem *item)
{
	if (item)
		jsonAddItemToArray(array, createReference(item));
}

void jsonAddItemReferenceToObject(JsonItem *object, const char *name, JsonItem *item)
{
	if (item)
		jsonAddItemToObject(object, name, createReference(item));
}

static void unlink(JsonItem *parent, JsonItem *c)
{
	if (c->prev)
		c->prev->next = c->next;
	if (c->next)
		c->next->prev = c->prev;
	if (parent->child == c)
		parent->child = c->next;
	c->prev = c->next = NULL;
}

JsonItem *jsonDetachItemFromArray(JsonItem *array, int index)
{
	JsonItem *c = jsonGetArrayItem(array, index);
	if (c)
		unlink(array, c);
	return c;
}

JsonItem *jsonDetachItemFromObject(JsonItem *object, const char *name)
{
	JsonItem *c = jsonGetObjectItem(object, name);
	if (c)
		unlink(object, c);
	return c;
}

void jsonDeleteItemFromArray(JsonItem *array, int index) { jsonDelete(jsonDetachItemFromArray(array, index)); }

void jsonDeleteItemFromObject(JsonItem *object, const char *name)
{
	jsonDelete(jsonDetachItemFromObject(object, name));
}

static void replaceItem(JsonItem *parent, JsonItem *old, JsonItem *item)
{
	item->next = old->next;
	item->prev = old->prev;
	if (item->next)
		item->next->prev = item;
	if (item->prev)
		item->prev->next = item;
	if (parent->child == old)
		parent->child = item;
	old->next = old->prev = NULL;
	jsonDelete(old);
}

void jsonReplaceItemInArray(JsonItem *array, int index, JsonItem *item)
{
	JsonItem *old = item ? jsonGetArrayItem(array, index) : NULL;
	if (old)
		replaceItem(array, old, item);
}

void jsonReplaceItemInObject(JsonItem *object, const char *name, JsonItem *item)
{
	JsonItem *old = item ? jsonGetObjectItem(object, name) : NULL;
	if (!old)
		return;
	jsonFree(item->name);
	item->name = jsonStrdup(name);
	replaceItem(object, old, item);
}

// ---- Creating ---------------------------------------------------------------------

static JsonItem *createKind(int type)
{
	JsonItem *item = newItem();
	if (item)
		item->type = type;
	return item;
}

JsonItem *jsonCreateNull(void) { return createKind(JSON_NULL); }

JsonItem *jsonCreateTrue(void)
{
	JsonItem *item = createKind(JSON_TRUE);
	if (item)
		item->valueInt = 1;
	return item;
}

JsonItem *jsonCreateFalse(void) { return createKind(JSON_FALSE); }

JsonItem *jsonCreateNumber(double value)
{
	JsonItem *item = createKind(JSON_NUMBER);
	if (item) {
		item->valueDouble = value;
		item->valueInt = saturateToInt32(value);
	}
	return item;
}

JsonItem *jsonCreateString(const char *text)
{
	JsonItem *item = createKind(JSON_STRING);
	if (item && text) {
		item->valueString = jsonStrdup(text);
		if (!item->valueString) {
			jsonDelete(item);
			return NULL;
		}
	}
	return item;
}

JsonItem *jsonCreateArray(void) { return createKind(JSON_ARRAY); }

JsonItem *jsonCreateObject(void) { return createKind(JSON_OBJECT); }

// An array of count items made by make(i); null when any fails.
template <typename F> static JsonItem *createArrayOf(int count, F make)
{
	JsonItem *array = jsonCreateArray();
	JsonItem *last = NULL;
	for (int i = 0; array && i < count; i++) {
		JsonItem *n = make(i);
		if (!n) {
			jsonDelete(array);
			return NULL;
		}
		if (last) {
			last->next = n;
			n->prev = last;
		} else
			array->child = n;
		last = n;
	}
	return array;
}

JsonItem *jsonCreateIntArray(const int *numbers, int count)
{
	return createArrayOf(count, [&](int i) { return jsonCreateNumber(numbers[i]); });
}

JsonItem *jsonCreateFloatArray(const float *numbers, int count)
{
	return createArrayOf(count, [&](int i) { return jsonCreateNumber(numbers[i]); });
}

JsonItem *jsonCreateDoubleArray(const double *numbers, int count)
{
	return createArrayOf(count, [&](int i) { return jsonCreateNumber(numbers[i]); });
}

JsonItem *jsonCreateStringArray(const char *const *texts, int count)
{
	return createArrayOf(count, [&](int i) { return jsonCreateString(texts[i]); });
}

// ---- Changing in place ------------------------------------------------------------

static void emptyItem(JsonItem *item)
{
	if (!(item->type & JSON_IS_REFERENCE)) {
		jsonDelete(item->child);
		jsonFree(item->valueString);
	}
	item->child = NULL;
	item->valueString = NULL;
	item->type = JSON_FALSE;
}

void jsonSetInt64(JsonItem *item, int64_t value)
{
	if (!item)
		return;
	emptyItem(item);
	item->type = JSON_NUMBER;
	item->valueInt = value;
	item->valueDouble = (double)value;
}

void jsonSetFloat(JsonItem *item, float value)
{
	if (!item)
		return;
	emptyItem(item);
	item->type = JSON_NUMBER;
	item->valueInt = saturateToInt64(value);
	item->valueDouble = value;
}

void jsonSetString(JsonItem *item, const char *text)
{
	if (!item)
		return;
	char *copy = text ? jsonStrdup(text) : NULL;
	emptyItem(item);
	item->type = JSON_STRING;
	item->valueString = copy;
}

// The parse wraps the integer of a long digit run and saturates that of a
// huge exponent form; its double only rounds (digit by digit, so 2^63 - 1 may
// come out a few units in the last place above 2^63). So: the double within
// the range give or take that rounding, and the integer of the double's sign
// (a run just past either end wraps to the other sign).
int jsonNumberAsInt64(const JsonItem *item, int64_t *out)
{
	const double limit = 9223372036854775808.0 * (1 + 1e-14);
	double d = item->valueDouble;
	int64_t v = item->valueInt;
	if (!(d >= -limit && d <= limit))
		return 0;
	if ((d > 0 && v < 0) || (d < 0 && v > 0))
		return 0;
	*out = v;
	return 1;
}
