// Location prefixes and static-check types (see expressionlocation.h).
#include "expressionlocation.h"

#include <stdlib.h>
#include <string.h>

#include "MultiVal.h"
#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "faststring.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "stringcache.h"
#include "superassert.h"

// Keeps two tables: one maps a location prefix to the handler that turns the text after the colon
// into a matrix, the other maps a type name to a category and, for custom types, a check function.
// Resolving a location and checking a literal both split the text at its colon, find the prefix
// without regard to case and then decide whether the handler runs. A prefix lookup first makes
// sure that the built-in coord handler is present. Type records are found by exact name, created
// on first mention and changed in place by later registrations.
typedef struct ExprLocationPrefix {
	char prefix[EXPR_LOCATION_MAX_PREFIX_SIZE];
	ExprLocationHandler handler;
	int staticCheck;
} ExprLocationPrefix;

static ExprLocationPrefix **sPrefixes;
static bool sCoordRegistered;

// "%f,%f,%f" into the translation row.
static int coordHandler(ExprContext *context, const char *rest, float *matrix, const char *blameFile)
{
	(void)context;
	const char *p = rest;
	float xyz[3];
	int read = 0;
	for (; read < 3; read++) {
		char *end = NULL;
		double v = strtod(p, &end);
		if (end == p)
			break;
		xyz[read] = (float)v;
		p = end;
		if (read < 2) {
			// A missing comma leaves read below 3, which is how the code after the loop sees the
			// failure: "1,2" stops in the second pass with read at 1. strtod skips spaces before a
			// number, but a space before a comma fails.
			if (*p != ',')
				break;
			p++;
		}
	}
	if (read == 3) {
		// Only the translation row is written; the rotation rows are left as the caller set them.
		matrix[9] = xyz[0];
		matrix[10] = xyz[1];
		matrix[11] = xyz[2];
		return 1;
	}
	ErrorFilenamef(__FILE__, __LINE__, blameFile, "GetPointFromLocation given invalid format for coord: \"%s\"", rest);
	return 0;
}

// Start-up step 5 (and the first use of the registry before it).
static void exprRegisterCoordPrefix(void)
{
	// Both the start-up call and each prefix lookup come through here; the flag lets only the
	// first one store the handler.
	if (!sCoordRegistered) {
		sCoordRegistered = true;
		exprRegisterLocationPrefix("coord", coordHandler, 1);
	}
}
AUTO_RUN(exprRegisterCoordPrefix, 400);

static ExprLocationPrefix *findPrefix(const char *prefix, size_t length)
{
	exprRegisterCoordPrefix();
	// The prefix is not terminated at length, so the stored length is compared as well; otherwise
	// "co" would match coord on its first two characters.
	for (int i = 0; i < eaSize(&sPrefixes); i++)
		if (strlen(sPrefixes[i]->prefix) == length && !fast_strnicmp(sPrefixes[i]->prefix, prefix, length))
			return sPrefixes[i];
	return NULL;
}

void exprRegisterLocationPrefix(const char *prefix, ExprLocationHandler handler, int staticCheck)
{
	if (!prefix)
		return;
	size_t length = strlen(prefix);
	// The limit includes the terminator, so the longest prefix that fits has 15 characters.
	if (length >= EXPR_LOCATION_MAX_PREFIX_SIZE) {
		devassertmsg(0, "strlen(prefix) < EXPR_LOCATION_MAX_PREFIX_SIZE");
		return;
	}
	// A coord handler registered by a caller sets the flag too, so the built-in one does not
	// replace it later.
	sCoordRegistered = sCoordRegistered || !strcmp(prefix, "coord");
	ExprLocationPrefix *record = NULL;
	for (int i = 0; i < eaSize(&sPrefixes) && !record; i++)
		if (!fast_stricmp(sPrefixes[i]->prefix, prefix))
			record = sPrefixes[i];
	if (!record) {
		record = (ExprLocationPrefix *)memTrackCalloc(1, sizeof(*record), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		memcpy(record->prefix, prefix, length + 1);
		eaPush(&sPrefixes, record);
	}
	// A known prefix keeps its record and its first spelling; only the handler and the flag are
	// replaced.
	record->handler = handler;
	record->staticCheck = staticCheck;
}

// The record of "prefix:rest", with the rest; null when the form or the
// prefix does not fit.
static ExprLocationPrefix *splitLocation(const char *text, const char **rest)
{
	const char *colon = text ? strchr(text, ':') : NULL;
	// The first colon splits, so the rest may hold more of them. "coord:1,2,3" gives length 5 and
	// rest "1,2,3".
	if (!colon || colon - text >= EXPR_LOCATION_MAX_PREFIX_SIZE || !colon[1])
		return NULL;
	*rest = colon + 1;
	return findPrefix(text, (size_t)(colon - text));
}

int exprResolveLocation(ExprContext *context, const char *text, float *matrix, int staticCheckOnly, const char *blameFile)
{
	const char *rest = NULL;
	ExprLocationPrefix *record = splitLocation(text, &rest);
	if (!record)
		return 0;
	// This returns before the matrix is written, so a result of 1 from a static check does not
	// mean that the matrix was filled.
	if (staticCheckOnly && !record->staticCheck)
		return 1;
	static const float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
	memcpy(matrix, kIdentity, sizeof(kIdentity));
	return record->handler ? record->handler(context, rest, matrix, blameFile) : 0;
}

bool exprCheckStringLiteralPrefix(ExprContext *context, const char *text, MultiVal *value, int checkOnly)
{
	(void)value;
	const char *rest = NULL;
	ExprLocationPrefix *record = splitLocation(text, &rest);
	if (!record)
		return false;
	// Past this point the record has both a handler and the static-check flag, so the call below
	// runs the handler although it passes 1 for staticCheckOnly.
	if (checkOnly || !record->staticCheck || !record->handler)
		return true;
	float matrix[12];
	return exprResolveLocation(context, text, matrix, 1, NULL) != 0;
}

// ---- Static-check types -------------------------------------------------------------------

static ExprStaticCheckType **sTypes; // EArray

static char *copyText(const char *text)
{
	if (!text)
		return NULL;
	size_t n = strlen(text) + 1;
	char *copy = (char *)memTrackMalloc(n, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	memcpy(copy, text, n);
	return copy;
}

ExprStaticCheckType *exprFindStaticCheckType(const char *name)
{
	// Unlike prefixes, type names are compared with case. A null name ends the loop before its
	// first pass.
	for (int i = 0; name && i < eaSize(&sTypes); i++)
		if (!strcmp(sTypes[i]->name, name))
			return sTypes[i];
	return NULL;
}

int exprStaticCheckTypeCount(void) { return eaSize(&sTypes); }

ExprStaticCheckType *exprStaticCheckTypeAt(int index)
{
	return index >= 0 && index < eaSize(&sTypes) ? sTypes[index] : NULL;
}

static ExprStaticCheckType *newType(const char *name, ExprStaticCheckCategory category)
{
	ExprStaticCheckType *type =
		(ExprStaticCheckType *)memTrackCalloc(1, sizeof(*type), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	type->name = copyText(name);
	type->category = category;
	eaPush(&sTypes, type);
	return type;
}

void exprRegisterStaticCheckType(const char *name, ExprStaticCheckCategory category)
{
	if (!name || !name[0])
		return;
	ExprStaticCheckType *type = exprFindStaticCheckType(name);
	if (!type) {
		newType(name, category);
		return;
	}
	// Clearing the check and the flag turns the record into a plain one of the new category, and
	// the comparison below then passes. The reverse, a Resource asked for as Custom, keeps its
	// category and reaches the assertion.
	if (type->category == ExprStaticCheckCat_Custom && category != ExprStaticCheckCat_Custom) {
		type->category = category;
		type->check = NULL;
		type->flags &= ~EXPR_SCTYPE_CUSTOM_REGISTERED;
	}
	if (type->category != category)
		devassertmsgf(0, "Found conflicting category defintions for registrations for %s", name);
}

void exprRegisterCustomStaticCheck(const char *name, const char *description, ExprStaticCheckFunc check)
{
	if (!name || !name[0])
		return;
	ExprStaticCheckType *type = exprFindStaticCheckType(name);
	if (!type) {
		type = newType(name, ExprStaticCheckCat_Custom);
		type->description = copyText(description);
	}
	// Records of other categories keep a null check.
	if (type->category == ExprStaticCheckCat_Custom)
		type->check = check;
	type->flags |= EXPR_SCTYPE_CUSTOM_REGISTERED;
}

ExprStaticCheckFunc exprGetCustomStaticCheckFunc(const char *name)
{
	ExprStaticCheckType *type = exprFindStaticCheckType(name);
	if (!type) {
		Errorf(0, __FILE__, __LINE__, "Couldn't find static checking function for specified argument type %s",
			name ? name : "");
		return NULL;
	}
	if (type->category != ExprStaticCheckCat_Custom)
		devassertmsg(0, "Calling this function doesn't make sense for non-custom static checks");
	// Null, with no error reported, for a Custom type that was named but has not been given a
	// check.
	return type->check;
}

const char *exprStaticCheckTypeDisplayName(uint32_t valueKind, const char *typeName, const char *text)
{
	char buffer[1024];
	ExprStaticCheckType *type = exprFindStaticCheckType(typeName);
	const char *t = text ? text : "";
	// A registered type decides the form alone; the value kind counts only for an unknown name.
	if (type) {
		switch (type->category) {
		case ExprStaticCheckCat_Resource: quick_snprintf(buffer, sizeof(buffer), (unsigned)-1, "Res.%s.%s", type->name, t); break;
		case ExprStaticCheckCat_Reference: quick_snprintf(buffer, sizeof(buffer), (unsigned)-1, "Ref.%s.%s", type->name, t); break;
		case ExprStaticCheckCat_Enum: quick_snprintf(buffer, sizeof(buffer), (unsigned)-1, "Enum.%s.%s", type->name, t); break;
		case ExprStaticCheckCat_Custom:
			quick_snprintf(buffer, sizeof(buffer), (unsigned)-1, "%s.%s", type->description ? type->description : "", t);
			break;
		default:
			// A None record has a description if it was registered as Custom with one and changed
			// to None afterwards.
			if (!type->description)
				return NULL;
			quick_snprintf(buffer, sizeof(buffer), (unsigned)-1, "%s", type->description);
			break;
		}
	} else {
		switch (valueKind & 0xFFu) {
		case MULTI_INT: quick_snprintf(buffer, sizeof(buffer), (unsigned)-1, "Int.%s", t); break;
		case MULTI_FLOAT: quick_snprintf(buffer, sizeof(buffer), (unsigned)-1, "Float.%s", t); break;
		case MULTI_STRING: quick_snprintf(buffer, sizeof(buffer), (unsigned)-1, "String.%s", t); break;
		default: return NULL;
		}
	}
	// The buffer ends with this call, so the caller gets the pooled string.
	return allocAddString_dbg(buffer, 0, 0, 0, __FILE__, __LINE__);
}
