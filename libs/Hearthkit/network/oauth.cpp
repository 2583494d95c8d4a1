// OAuth 1.0 HMAC-SHA1 request signing.
#include <windows.h>

#include "oauth.h"

#include <string.h>

#include <algorithm>

#include "crypt.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"

static uint64_t calendarSeconds(void)
{
	FILETIME ft;
	GetSystemTimeAsFileTime(&ft);
	uint64_t t = ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
	return (t - 116444736000000000ULL) / 10000000ULL;
}

static uint32_t secureNonce(void)
{
	uint32_t n = 0;
	cryptSecureRandomBytes(&n, (int)sizeof(n));
	return n;
}

static uint64_t (*sClock)(void) = calendarSeconds;
static uint32_t (*sNonce)(void) = secureNonce;

void oauthSetSources(uint64_t (*clock)(void), uint32_t (*nonce)(void))
{
	sClock = clock ? clock : calendarSeconds;
	sNonce = nonce ? nonce : secureNonce;
}

static bool isOAuthName(const char *name) { return name && !fast_strnicmp(name, "oauth", 5); }

void oauthSignRequest(UrlArgumentList *list, HttpMethod method, const char *consumerKey, const char *consumerSecret,
	const char *token, const char *tokenSecret)
{
	if (!list)
		return;
	urlArgListAdd(list, "oauth_consumer_key", consumerKey ? consumerKey : "", method);
	urlArgListAdd(list, "oauth_signature_method", "HMAC-SHA1", method);
	urlArgListAddf(list, "oauth_timestamp", method, "%I64u", sClock());
	urlArgListAddf(list, "oauth_nonce", method, "%u", sNonce());
	urlArgListAdd(list, "oauth_version", "1.0", method);
	if (token)
		urlArgListAdd(list, "oauth_token", token, method);

	char *base = NULL;
	estrCreate(&base);
	if (method == HTTPMETHOD_GET)
		estrConcatStatic(&base, "GET&");
	else if (method == HTTPMETHOD_POST)
		estrConcatStatic(&base, "POST&");
	urlEscape(list->BaseURL ? list->BaseURL : "", &base, false, false);
	estrConcatStatic(&base, "&");

	UrlArgument **args = list->UrlArgList;
	std::stable_sort(args, args + eaSize(&list->UrlArgList),
		[](const UrlArgument *a, const UrlArgument *b) { return urlArgCompare(&a, &b) < 0; });

	bool jsonBody = list->MimeType && !fast_stricmp(list->MimeType, "application/json");
	char *params = NULL;
	estrCreate(&params);
	bool first = true;
	for (int i = 0; i < eaSize(&list->UrlArgList); i++) {
		UrlArgument *arg = list->UrlArgList[i];
		if (jsonBody && !isOAuthName(arg->arg))
			continue;
		if (!first)
			estrConcatStatic(&params, "&");
		first = false;
		urlEscape(arg->arg ? arg->arg : "", &params, false, false);
		estrConcatStatic(&params, "=");
		urlEscape(arg->value ? arg->value : "", &params, false, false);
	}
	urlEscape(params, &base, false, false);
	estrDestroy(&params);

	char *key = NULL;
	estrPrintf(&key, "%s&%s", consumerSecret ? consumerSecret : "",
		token && *token && tokenSecret ? tokenSecret : "");
	char digest[128] = "";
	cryptHMACSHA1Base64(key, base, digest, sizeof(digest));
	estrDestroy(&key);
	estrDestroy(&base);
	char *signature = NULL;
	urlEscape(digest, &signature, false, false);
	urlArgListAdd(list, "oauth_signature", signature, method);
	estrDestroy(&signature);

	char *header = NULL;
	estrPrintf(&header, "OAuth realm=\"%s\",\r\n", list->BaseURL ? list->BaseURL : "");
	bool any = false;
	for (int i = eaSize(&list->UrlArgList) - 1; i >= 0; i--) {
		UrlArgument *arg = list->UrlArgList[i];
		if (!isOAuthName(arg->arg))
			continue;
		estrConcatf(&header, "%s %s=\"%s\"", any ? ",\r\n" : "", arg->arg, arg->value ? arg->value : "");
		any = true;
		eaRemoveFast(&list->UrlArgList, i);
		urlArgDestroy(&arg);
	}
	urlArgListAdd(list, "Authorization", header, HTTPMETHOD_HEADER);
	estrDestroy(&header);
}
