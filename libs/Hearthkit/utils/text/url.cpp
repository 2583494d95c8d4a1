// URL escaping, URL argument lists and HTTP request text.
#include <stdarg.h>
#include <string.h>

#include "url.h"
#include "url_h_ast.h"
#include "url_h_enums.h"
#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "memtrack.h"
#include "rand.h"
#include "stringutil.h"
#include "textutil.h"

// Escapes and unescapes URL text, splits it into name/value pairs, keeps such pairs in argument
// lists, and writes lists back out as a query string or a full HTTP/1.1 request. Text is cut at
// its separators first and each piece decoded afterwards, so an escaped '&' or '=' stays inside
// its value. Arguments are created through one helper, which registers the struct tables first,
// and the list then owns them. An argument's method decides where the request builder puts it:
// query, header, body or form part. Line breaks are checked before any request text is written.
AUTO_MEMBUDGET("GameSystems");

void urlRegisterTables(void)
{
	Enum_HttpMethod_AutoGen();
	Struct_UrlArgument_AutoGen();
	Struct_UrlArgumentList_AutoGen();
}

// The tables are also registered on first use, before start-up has run.
static void urlEnsureTables(void)
{
	// The flag records only registrations made here, so urlRegisterTables can run again after an
	// earlier direct call and must bear being repeated.
	static bool s_registered;
	if (!s_registered) {
		urlRegisterTables();
		s_registered = true;
	}
}

// ---- Escaping ---------------------------------------------------------------

// Escape forms by flags (bit 0 space as plus, bit 1 keep slash): for each
// byte its output bytes packed little-endian in the low 24 bits and their
// count in the top 8. Letters, digits and "-._~" stay as they are.
struct UrlEscapeTables {
	uint32_t forms[4][256];
};

// Runs at compile time, so the lookup costs nothing at start-up. Worked entry: '/' is 0x2F, and
// without the keep-slash bit it becomes '%', '2', 'F' with count 3, packed as 0x03463225.
static constexpr UrlEscapeTables urlBuildEscapeTables()
{
	UrlEscapeTables t{};
	const char hex[] = "0123456789ABCDEF";
	for (int flags = 0; flags < 4; flags++) {
		for (int c = 0; c < 256; c++) {
			bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
				c == '.' || c == '_' || c == '~' || (c == '/' && (flags & 2));
			if (plain)
				t.forms[flags][c] = (1u << 24) | (uint32_t)c;
			else if (c == ' ' && (flags & 1))
				t.forms[flags][c] = (1u << 24) | '+';
			else
				t.forms[flags][c] = (3u << 24) | '%' | ((uint32_t)(uint8_t)hex[c >> 4] << 8) |
					((uint32_t)(uint8_t)hex[c & 15] << 16);
		}
	}
	return t;
}

static constexpr UrlEscapeTables kUrlEscape = urlBuildEscapeTables();

// The result buffer for callers that pass no EString; the next such call overwrites it.
static char *s_urlEscapeShared;

// Appends the escaped text to *estr, creating it when null, and returns the EString. With a null
// estr the shared buffer is emptied and used instead, so that result must be copied if it has to
// outlive the next such call. Null or empty text appends nothing.
char *urlEscape(const char *text, char **estr, bool spaceAsPlus, bool keepSlash)
{
	if (!estr) {
		estr = &s_urlEscapeShared;
		estrClear(estr);
	}
	if (!*estr)
		estrCreate(estr);
	if (!text || !*text)
		return *estr;
	// The two options form the table index: plus for space is bit 0 and keeping slashes is bit 1,
	// the same layout the table builder uses.
	const uint32_t *table = kUrlEscape.forms[(spaceAsPlus ? 1 : 0) | (keepSlash ? 2 : 0)];
	// Escaped straight into the EString, a chunk of input at a time: room for
	// three bytes per input byte (and one spare for the 4-byte stores) is
	// made first.
	const uint32_t kChunk = 4096;
	const unsigned char *p = (const unsigned char *)text;
	while (*p) {
		uint32_t have = estrLength(estr);
		// Reserving may move the string, so the write pointer is taken from *estr only after this
		// call. The worst case fits exactly: the last of 4096 bytes is stored at offset 3 * 4095 =
		// 12285 and its four bytes end at 12289, which is 3 * kChunk + 1.
		if (estrReserveCapacity(estr, have + 3 * kChunk + 1) < have + 3 * kChunk + 1)
			return *estr; // no room: reported by the EString layer
		char *start = *estr + have, *dst = start;
		for (uint32_t n = 0; n < kChunk && *p; n++) {
			uint32_t e = table[*p++];
			// Stores all four bytes but advances by the count in the top byte, so the next store
			// or the terminator covers the surplus. This relies on a little-endian machine, where
			// the first output character is the lowest byte.
			memcpy(dst, &e, 4);
			dst += e >> 24;
		}
		// The bytes were written behind the EString's back, so its length has to be set here
		// before the next round reads it.
		estrForceSize(estr, have + (uint32_t)(dst - start));
	}
	return *estr;
}

// The low byte of two characters read as strtol reads them in base 16:
// leading white space, an optional sign, hex digits up to the first other
// character; no digits give 0.
static unsigned char urlHexPair(char a, char b)
{
	// The closing zero stops each loop below, so no length check is needed. Examples: "4g" gives
	// 4, "zz" gives 0 and "-1" gives 255.
	char s[3] = {a, b, 0};
	const char *p = s;
	while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
		p++;
	int negative = 0;
	if (*p == '+' || *p == '-')
		negative = *p++ == '-';
	int value = 0;
	for (;; p++) {
		int d;
		if (*p >= '0' && *p <= '9')
			d = *p - '0';
		else if (*p >= 'a' && *p <= 'f')
			d = *p - 'a' + 10;
		else if (*p >= 'A' && *p <= 'F')
			d = *p - 'A' + 10;
		else
			break;
		value = value * 16 + d;
	}
	return (unsigned char)(negative ? -value : value);
}

// Decodes text into target, where targetSize includes the terminator. Null text, or a result that
// does not fit, leaves target empty and returns NULL, never a cut-off result. An escaped zero byte
// (%00) is stored like any other, so string functions see the result end there.
char *urlUnescape(const char *text, char *target, int targetSize)
{
	if (!target || targetSize <= 0)
		return NULL;
	if (!text) {
		target[0] = 0;
		return NULL;
	}
	int out = 0;
	for (const char *p = text; *p;) {
		char c;
		if (*p == '+') {
			c = ' ';
			p++;
		} else if (*p == '%') {
			// A '%' with fewer than two characters after it ends the decoding; what was decoded so
			// far is returned as a success. The test also keeps the read of p[2] inside the text.
			if (!p[1] || !p[2])
				break;
			c = (char)urlHexPair(p[1], p[2]);
			p += 3;
		} else {
			c = *p++;
		}
		if (out >= targetSize - 1) {
			target[0] = 0;
			return NULL;
		}
		target[out++] = c;
	}
	target[out] = 0;
	return target;
}

// Cuts the request line in place and returns a pointer into request, so the result lives only as
// long as that buffer. "GET /a?b=1 HTTP/1.1" followed by CR LF, with the name "GET", gives
// "/a?b=1". The target is still escaped.
char *urlFromHttpRequest(char *request, const char *methodName)
{
	if (!request || !methodName)
		return NULL;
	size_t len = strlen(methodName);
	if (fast_strnicmp(request, methodName, len) != 0)
		return NULL;
	// The separator after the name; a request that ends at the name has an
	// empty target.
	char *target = request + len;
	if (*target)
		target++;
	char *cr = strchr(target, '\r');
	if (cr)
		*cr = 0;
	// The last space is the one before the protocol version, so spaces inside the target survive.
	char *space = strrchr(target, ' ');
	if (space)
		*space = 0;
	return target;
}

// One step of the walk. *qSeen caches the last '?' search: the '?' it found,
// or the text's end when there was none. Cuts only ever write behind the new
// cursor, so while the cursor has not passed it the cached answer still holds,
// and a walk over many pairs scans the text once.
static bool urlNextArgCached(char **cursor, char **name, char **value, char **qSeen)
{
	if (!cursor || !*cursor)
		return false;
	char *text = *cursor;
	char *q = *qSeen;
	// An earlier hit behind the cursor is stale and the search runs again. A cached position that
	// does not hold '?' is the end-of-text marker and means there is none ahead.
	if (!q || q < text) {
		q = strchr(text, '?');
		*qSeen = q ? q : text + strlen(text);
	} else if (*q != '?')
		q = NULL;
	// Whatever stands before the '?' is the base address and is skipped. Text without one is read
	// as pairs from the cursor on.
	if (q)
		text = q + 1;
	char *eq = strchr(text, '=');
	if (!eq)
		return false;
	*eq = 0;
	char *v = eq + 1;
	// After the last pair the cursor stays put. The walk still ends, because that pair's '=' is
	// now a terminator and the next call finds none. For "u?a=1&b=2" the calls give a/1, then b/2,
	// then false.
	char *amp = strchr(v, '&');
	if (amp) {
		*amp = 0;
		*cursor = amp + 1;
	}
	if (name)
		*name = text;
	if (value)
		*value = v;
	return true;
}

// The single-step form: the text is cut in place, and name and value point into it, still escaped.
// It starts with an empty cache, so each call searches for '?' afresh; a loop over long text is
// cheaper with the cached form.
bool urlNextArg(char **cursor, char **name, char **value)
{
	char *qSeen = NULL;
	return urlNextArgCached(cursor, name, value, &qSeen);
}

// Decodes the EString at *h in place (the result is never longer).
static void urlUnescapeEString(char **h)
{
	if (!*h)
		return;
	// The terminator needs room too: 255 characters still fit the stack buffer, while 256 take a
	// heap block of 257 bytes.
	uint32_t len = estrLength(h);
	char small[256];
	char *buffer = len < sizeof(small) ? small : (char *)hkMalloc(len + 1);
	urlUnescape(*h, buffer, (int)len + 1);
	estrCopy2(h, buffer);
	if (buffer != small)
		hkFree(buffer);
}

// Slot 0 receives the part before the '?', and the pairs follow from slot 1. "p?a=1%262&b" returns
// 3 with the names p, a, b and the values none, "1&2", none. Pairs beyond arraySize are dropped.
// Slots are reused EStrings, so each must hold NULL or a valid EString on entry.
int urlSplitArgs(const char *text, char **names, char **values, int arraySize)
{
	if (!text || !*text || !names || !values || arraySize <= 0)
		return 0;
	const char *q = strchr(text, '?');
	// Without a '?' the text is stored exactly as given, not decoded, and values[0] is not
	// written.
	if (!q) {
		estrCopy2(&names[0], text);
		return 1;
	}
	estrClear(&names[0]);
	estrConcat(&names[0], text, (uint32_t)(q - text));
	estrDestroy(&values[0]);
	int count = 1;
	const char *p = q + 1;
	while (count < arraySize && *p) {
		const char *eq = strchr(p, '=');
		// A last piece without '=' becomes a name with no value, which differs from "b=", whose
		// value is an empty string.
		if (!eq) {
			estrCopy2(&names[count], p);
			estrDestroy(&values[count]);
			count++;
			break;
		}
		const char *amp = strchr(eq + 1, '&');
		const char *end = amp ? amp : eq + 1 + strlen(eq + 1);
		estrClear(&names[count]);
		estrConcat(&names[count], p, (uint32_t)(eq - p));
		estrClear(&values[count]);
		estrConcat(&values[count], eq + 1, (uint32_t)(end - eq - 1));
		count++;
		if (!amp)
			break;
		p = amp + 1;
	}
	// Decoding waits until all cuts are made, so a decoded '&' or '=' cannot be taken for a
	// separator. Slots without a value are skipped by the helper.
	for (int i = 0; i < count; i++) {
		urlUnescapeEString(&names[i]);
		urlUnescapeEString(&values[i]);
	}
	return count;
}

// ---- Argument lists -----------------------------------------------------------

static UrlArgument *urlArgCreate(const char *name, const char *value, HttpMethod method)
{
	urlEnsureTables();
	UrlArgument *arg = (UrlArgument *)StructCreate(parse_UrlArgument);
	arg->arg = name ? strdup(name) : NULL;
	arg->value = value ? strdup(value) : NULL;
	arg->method = method;
	return arg;
}

// Always returns a list, empty for a null url. BaseURL is stored still escaped and stays unset
// when noBase is true; the arguments are parsed either way.
UrlArgumentList *urlArgListFromUrl(const char *url, bool noBase)
{
	urlEnsureTables();
	UrlArgumentList *list = (UrlArgumentList *)StructCreate(parse_UrlArgumentList);
	if (!url)
		return list;
	if (!noBase) {
		const char *q = strchr(url, '?');
		estrCreate(&list->BaseURL);
		estrConcat(&list->BaseURL, url, (uint32_t)(q ? (size_t)(q - url) : strlen(url)));
	}
	urlArgListParse(list, url, HTTPMETHOD_GET);
	return list;
}

// Appends the decoded pairs of text to the list, each marked with method, and keeps what is
// already there. The walk cuts its input, so it runs on a scratch copy and the caller's text stays
// intact.
void urlArgListParse(UrlArgumentList *list, const char *text, HttpMethod method)
{
	if (!list || !text)
		return;
	char *scratch = estrCreateFromStr(text);
	char *cursor = scratch;
	char *name, *value;
	char *buffer = NULL;
	char *qSeen = NULL;
	uint32_t capacity = 0;
	while (urlNextArgCached(&cursor, &name, &value, &qSeen)) {
		// One buffer serves both halves, sized for the longer one plus its terminator. Decoding
		// never lengthens text, so urlUnescape cannot run out of room and return NULL here.
		size_t need = strlen(name);
		size_t valueLen = strlen(value);
		if (valueLen > need)
			need = valueLen;
		if (need + 1 > capacity) {
			capacity = (uint32_t)need + 1;
			buffer = (char *)hkRealloc(buffer, capacity);
		}
		// The name must be copied into the argument before the value is decoded, since both use
		// the same buffer. That is why the value is filled in by a second statement.
		UrlArgument *arg = urlArgCreate(urlUnescape(name, buffer, (int)capacity), NULL, method);
		arg->value = strdup(urlUnescape(value, buffer, (int)capacity));
		eaPush(&list->UrlArgList, arg);
	}
	hkFree(buffer);
	estrDestroy(&scratch);
}

UrlArgument *urlArgListAdd(UrlArgumentList *list, const char *name, const char *value, HttpMethod method)
{
	if (!list)
		return NULL;
	UrlArgument *arg = urlArgCreate(name, value, method);
	eaPush(&list->UrlArgList, arg);
	return arg;
}

UrlArgument *urlArgListAddf(UrlArgumentList *list, const char *name, HttpMethod method, const char *format, ...)
{
	if (!list)
		return NULL;
	char *text = NULL;
	estrCreate(&text);
	va_list args;
	va_start(args, format);
	estrConcatfv(&text, format, args);
	va_end(args);
	UrlArgument *arg = urlArgListAdd(list, name, text, method);
	estrDestroy(&text);
	return arg;
}

// Keeps the caller's pointer in value_ext without copying it, so buffer must stay valid as long as
// the argument uses it. Length is not set here: the request builder reads value_ext only for a
// form part whose Length is above zero, so the caller sets it on the returned argument. Lookups by
// name see no value.
UrlArgument *urlArgListAddBuffer(UrlArgumentList *list, const char *name, char *buffer, HttpMethod method)
{
	if (!list)
		return NULL;
	UrlArgument *arg = urlArgCreate(name, NULL, method);
	arg->value_ext = buffer;
	eaPush(&list->UrlArgList, arg);
	return arg;
}

static UrlArgument *urlFindArg(UrlArgumentList *list, const char *name)
{
	if (!list)
		return NULL;
	for (int i = 0; i < eaSize(&list->UrlArgList); i++)
		if (utils_stricmp(list->UrlArgList[i]->arg, name) == 0)
			return list->UrlArgList[i];
	return NULL;
}

// NULL means either no such argument or one without a value. The pointer belongs to the list and
// ends with the argument.
const char *urlFindValue(UrlArgumentList *list, const char *name)
{
	UrlArgument *arg = urlFindArg(list, name);
	return arg ? arg->value : NULL;
}

const char *urlFindSafeValue(UrlArgumentList *list, const char *name)
{
	const char *value = urlFindValue(list, name);
	return value ? value : "";
}

// Returns 1 when found and valid, 0 when absent, and -1 when the value is missing, not a whole
// number or out of range. Both limits are inclusive: with 1 and 10, "10" gives 1 while "11" and
// "5x" give -1. *out is written only on 1, so a default placed there beforehand survives.
int urlFindIntValue(UrlArgumentList *list, const char *name, int *out, int minimum, int maximum)
{
	UrlArgument *arg = urlFindArg(list, name);
	if (!arg)
		return 0;
	int value;
	if (!arg->value || !StringToIntStrict(arg->value, &value) || value < minimum || value > maximum)
		return -1;
	if (out)
		*out = value;
	return 1;
}

int urlFindUintValue(UrlArgumentList *list, const char *name, unsigned int *out, unsigned int minimum,
	unsigned int maximum)
{
	UrlArgument *arg = urlFindArg(list, name);
	if (!arg)
		return 0;
	unsigned int value;
	if (!arg->value || !StringToUintStrict(arg->value, &value) || value < minimum || value > maximum)
		return -1;
	if (out)
		*out = value;
	return 1;
}

// Reads "x,y,z" with the same 1, 0, -1 results as the integer lookups.
int urlFindVec3Value(UrlArgumentList *list, const char *name, Vec3 out)
{
	UrlArgument *arg = urlFindArg(list, name);
	if (!arg)
		return 0;
	const char *v = arg->value;
	const char *c1 = v ? strchr(v, ',') : NULL;
	const char *c2 = c1 ? strchr(c1 + 1, ',') : NULL;
	// The first two numbers must fit the 64-byte buffers with their terminators. A missing value
	// or comma leaves c2 null, and the test stops before it uses c1.
	if (!c2 || c1 - v > 63 || c2 - c1 - 1 > 62)
		return -1;
	char a[64], b[64];
	memcpy(a, v, (size_t)(c1 - v));
	a[c1 - v] = 0;
	memcpy(b, c1 + 1, (size_t)(c2 - c1 - 1));
	b[c2 - c1 - 1] = 0;
	float x, y, z;
	// The third number runs to the end of the text, so "1,2,3,4" fails on "3,4". All three are
	// parsed before out is touched, so a failure leaves it unchanged.
	if (!StringToFloatStrict(a, &x) || !StringToFloatStrict(b, &y) || !StringToFloatStrict(c2 + 1, &z))
		return -1;
	out[0] = x;
	out[1] = y;
	out[2] = z;
	return 1;
}

void urlRemoveArg(UrlArgumentList *list, const char *name)
{
	if (!list)
		return;
	// Removes every match, not just the first. Going backwards keeps the indexes still to be
	// visited valid while later entries move down.
	for (int i = eaSize(&list->UrlArgList) - 1; i >= 0; i--) {
		if (utils_stricmp(list->UrlArgList[i]->arg, name) == 0) {
			UrlArgument *arg = (UrlArgument *)eaRemove(&list->UrlArgList, i);
			urlArgDestroy(&arg);
		}
	}
}

// Writes "name=value&" with the name as given and the value escaped: q with "a b/c" becomes
// "q=a+b%2Fc&". The trailing '&' lets calls follow one another. A null value writes nothing at
// all, while an empty one writes "q=&".
void urlAppendArg(char **estr, const char *name, const char *value)
{
	if (!estr || !value)
		return;
	estrAppend2(estr, name ? name : "");
	estrConcatStatic(estr, "=");
	urlEscape(value, estr, true, false);
	estrConcatStatic(estr, "&");
}

// Takes pairCount name and value strings after the count, all const char pointers. A pair replaces
// the value of list arguments with its name, in their place, and unmatched pairs go at the end.
// The list a=1, b=2 with the pairs b, 9 and c, 3 gives "a=1&b=9&c=3&". A pair with a null value
// leaves that argument out.
void urlArgListToQuery(UrlArgumentList *list, char **estr, int pairCount, ...)
{
	if (!estr)
		return;
	if (pairCount < 0)
		pairCount = 0;
	// The extra element keeps both requests above zero bytes when there are no pairs.
	const char **pairs = (const char **)hkCalloc((size_t)pairCount * 2 + 1, sizeof(const char *));
	bool *used = (bool *)hkCalloc((size_t)pairCount + 1, sizeof(bool));
	va_list args;
	va_start(args, pairCount);
	for (int i = 0; i < pairCount * 2; i++)
		pairs[i] = va_arg(args, const char *);
	va_end(args);
	if (!*estr)
		estrCreate(estr);
	for (int i = 0; list && i < eaSize(&list->UrlArgList); i++) {
		UrlArgument *arg = list->UrlArgList[i];
		int j = 0;
		while (j < pairCount && utils_stricmp(pairs[2 * j], arg->arg) != 0)
			j++;
		if (j < pairCount) {
			urlAppendArg(estr, pairs[2 * j], pairs[2 * j + 1]);
			// Set even if the null value wrote nothing, so the loop at the end does not handle the
			// pair again.
			used[j] = true;
		} else {
			urlAppendArg(estr, arg->arg, arg->value);
		}
	}
	for (int j = 0; j < pairCount; j++)
		if (!used[j])
			urlAppendArg(estr, pairs[2 * j], pairs[2 * j + 1]);
	hkFree(pairs);
	hkFree(used);
}

// Orders by name, then by value. It takes pointers to the array's elements, as a sort over an
// argument array passes them.
int urlArgCompare(const UrlArgument **a, const UrlArgument **b)
{
	int c = utils_stricmp((*a)->arg, (*b)->arg);
	return c ? c : utils_stricmp((*a)->value, (*b)->value);
}

void urlArgListDestroy(UrlArgumentList **handle)
{
	if (!handle || !*handle)
		return;
	StructDestroy(parse_UrlArgumentList, *handle);
	*handle = NULL;
}

void urlArgDestroy(UrlArgument **handle)
{
	if (!handle || !*handle)
		return;
	StructDestroy(parse_UrlArgument, *handle);
	*handle = NULL;
}

// ---- Request text -----------------------------------------------------------

uint32_t urlRandomU32(void)
{
	return randomU32Seeded(NULL, RandType_LCG);
}

static bool urlHasLineBreak(const char *text)
{
	return text && strpbrk(text, "\r\n");
}

// A header value may be folded: CR LF followed by a blank or a tab
// continues the same header line (the OAuth Authorization header is written
// so). Any other CR or LF would start a new header line.
static bool urlHeaderValueBreaks(const char *text)
{
	// The tests go left to right and stop at the first mismatch, so p[2] is read only after CR LF
	// was seen and never past the terminator. The step of 3 skips the whole fold.
	for (const char *p = text ? strpbrk(text, "\r\n") : NULL; p; p = strpbrk(p, "\r\n")) {
		if (p[0] != '\r' || p[1] != '\n' || (p[2] != ' ' && p[2] != '\t'))
			return true;
		p += 3;
	}
	return false;
}

// The first text of the request that would break its line structure, named
// for the error, or null.
static const char *httpFindLineBreak(const char *userAgent, const char *host, const char *path,
	UrlArgumentList *list)
{
	if (urlHasLineBreak(userAgent))
		return "the user agent";
	if (urlHasLineBreak(host))
		return "the host";
	if (urlHasLineBreak(path))
		return "the path";
	if (!list)
		return NULL;
	if (urlHasLineBreak(list->MimeType))
		return "the MIME type";
	// With any multipart argument present, all arguments are written as form parts, so their names
	// matter whatever their method. That is known only after the whole list was read, hence the
	// second loop. Part contents are not checked, since they are body data and may hold line
	// breaks.
	bool multipart = false;
	for (int i = 0; i < eaSize(&list->UrlArgList); i++) {
		UrlArgument *arg = list->UrlArgList[i];
		if (arg->method == HTTPMETHOD_MULTIPART)
			multipart = true;
		if (arg->method == HTTPMETHOD_HEADER && (urlHasLineBreak(arg->arg) || urlHeaderValueBreaks(arg->value)))
			return "a header";
	}
	for (int i = 0; multipart && i < eaSize(&list->UrlArgList); i++) {
		UrlArgument *arg = list->UrlArgList[i];
		if (urlHasLineBreak(arg->arg) || urlHasLineBreak(arg->filename) || urlHasLineBreak(arg->content_type))
			return "a form part";
	}
	return NULL;
}

// Appends text with every '"' written %22 (a quoted form name).
static void httpAppendQuoted(char **estr, const char *text)
{
	estrConcatStatic(estr, "\"");
	for (const char *p = text; *p;) {
		const char *quote = strchr(p, '"');
		if (!quote) {
			estrAppend2(estr, p);
			break;
		}
		estrConcat(estr, p, (uint32_t)(quote - p));
		estrConcatStatic(estr, "%22");
		p = quote + 1;
	}
	estrConcatStatic(estr, "\"");
}

// Builds the whole request in *estr, replacing what it held. On a refusal it returns false and
// leaves *estr empty. Headers, query and body are gathered separately, because the request line
// and Content-Length depend on the complete list.
bool httpBuildRequest(char **estr, const char *userAgent, const char *host, const char *path, UrlArgumentList *list)
{
	if (!estr)
		return false;
	if (*estr)
		estrClear(estr);
	else
		estrCreate(estr);
	const char *broken = httpFindLineBreak(userAgent, host, path, list);
	if (broken) {
		Errorf(1, __FILE__, __LINE__, "httpBuildRequest: %s holds a line break; request refused", broken);
		return false;
	}
	char *headers = NULL, *query = NULL, *body = NULL, *boundary = NULL;
	estrCreate(&headers);
	estrCreate(&query);
	estrCreate(&body);
	bool post = false;
	int count = list ? eaSize(&list->UrlArgList) : 0;
	for (int i = 0; i < count; i++) {
		UrlArgument *arg = list->UrlArgList[i];
		const char *name = arg->arg ? arg->arg : "";
		const char *value = arg->value ? arg->value : "";
		if (arg->method == HTTPMETHOD_HEADER)
			estrConcatf(&headers, "%s: %s\r\n", name, value);
		// A boundary marks the request as multipart. From then on only headers are still gathered
		// here, because the body is rebuilt from the whole list below.
		if (!boundary) {
			switch (arg->method) {
			case HTTPMETHOD_MULTIPART:
			{
				uint32_t r1 = urlRandomU32();
				uint32_t r2 = urlRandomU32();
				uint32_t r3 = urlRandomU32();
				estrPrintf(&boundary, "--------------------------------%u%u%u", r1, r2, r3);
				break;
			}
			case HTTPMETHOD_GET:
			case HTTPMETHOD_POST: {
				char **target = arg->method == HTTPMETHOD_GET ? &query : &body;
				if (estrLength(target))
					estrConcatStatic(target, "&");
				urlEscape(name, target, true, false);
				estrConcatStatic(target, "=");
				urlEscape(value, target, true, false);
				break;
			}
			// The argument's name is itself the body text, written without escaping; its value is
			// not used.
			case HTTPMETHOD_JSON:
				if (estrLength(&body))
					estrConcatStatic(&body, "&");
				estrAppend2(&body, name);
				break;
			default:
				break;
			}
		}
		if (arg->method == HTTPMETHOD_MULTIPART || arg->method == HTTPMETHOD_POST || arg->method == HTTPMETHOD_JSON)
			post = true;
	}
	if (boundary) {
		// Drops any form body gathered before the multipart argument was met. Each part below ends
		// by writing the delimiter that opens the next, so the first one is written here and the
		// last needs only "--" to become the closing one.
		estrCopy2(&body, "--");
		estrAppend(&body, &boundary);
		for (int i = 0; i < count; i++) {
			UrlArgument *arg = list->UrlArgList[i];
			estrConcatStatic(&body, "\r\nContent-Disposition: form-data");
			if (arg->arg) {
				estrConcatStatic(&body, "; name=");
				httpAppendQuoted(&body, arg->arg);
			}
			if (arg->filename) {
				estrConcatStatic(&body, "; filename=");
				httpAppendQuoted(&body, arg->filename);
			}
			estrConcatStatic(&body, "\r\n");
			if (arg->content_type)
				estrConcatf(&body, "Content-Type: %s\r\n", arg->content_type);
			estrConcatStatic(&body, "\r\n");
			// A positive Length gives the exact byte count, so content may hold zero bytes, and
			// the caller's buffer goes before the copied value. Without it the value is written up
			// to its terminator.
			if (arg->Length > 0) {
				const char *content = arg->value_ext ? arg->value_ext : arg->value;
				if (content)
					estrConcat(&body, content, (uint32_t)arg->Length);
			} else if (arg->value) {
				estrAppend2(&body, arg->value);
			}
			estrConcatStatic(&body, "\r\n--");
			estrAppend(&body, &boundary);
		}
		estrConcatStatic(&body, "--");
	}
	estrConcatf(estr, "%s %s", post ? "POST" : "GET", path ? path : "");
	if (estrLength(&query))
		estrConcatf(estr, "?%s", query);
	estrConcatf(estr, " HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\n", host ? host : "", userAgent ? userAgent : "");
	// post is set only by an argument of the list, so list is not null in this block.
	if (post) {
		if (boundary)
			estrConcatf(estr, "Content-Type: multipart/form-data; boundary=%s\r\n", boundary);
		else
			estrConcatf(estr, "Content-Type: %s\r\n",
				list->MimeType ? list->MimeType : "application/x-www-form-urlencoded");
		// Taken once the body is complete; a later change to it would make the announced length
		// wrong.
		estrConcatf(estr, "Content-Length: %u\r\n", estrLength(&body));
	}
	// Each gathered header already ends its own line, so the single line break after them forms
	// the blank line that closes the header section.
	estrAppend(estr, &headers);
	estrConcatStatic(estr, "\r\n");
	// Copied by length, not as formatted text, so zero bytes inside a form part do not cut the
	// body short.
	estrConcat(estr, body, estrLength(&body));
	estrDestroy(&headers);
	estrDestroy(&query);
	estrDestroy(&body);
	estrDestroy(&boundary);
	return true;
}
