// OAuth signing against signatures computed apart (Python's hmac over the
// base string built by the OAuth 1.0 rules) and the published example of
// RFC 5849 for the HMAC-SHA1 step; the header's form and
// order, what stays in the list, fresh timestamps and nonces.
#include "hk_test.h"

#include <string>
#include <vector>

#include "crypt.h"
#include "earray.h"
#include "estring.h"
#include "hk_autoruns.h"
#include "oauth.h"
#include "url.h"

namespace {

uint64_t fixedClock(void) { return 1191242096ULL; }
// The value is above 2147483647, so a nonce printed as a signed number would show up as negative
// in the header.
uint32_t fixedNonce(void) { return 3141592653u; }

// The URL has no query, so the list starts without arguments. The caller releases it with
// urlArgListDestroy.
UrlArgumentList *photos(void)
{
	UrlArgumentList *list = urlArgListFromUrl("http://photos.example.net/photos", false);
	return list;
}

std::vector<std::string> argNames(UrlArgumentList *list)
{
	std::vector<std::string> names;
	for (int i = 0; i < eaSize(&list->UrlArgList); i++)
		names.push_back(list->UrlArgList[i]->arg);
	return names;
}

// Returns a copy, which stays usable after the list is destroyed; a missing header reads as an
// empty string.
std::string header(UrlArgumentList *list)
{
	const char *v = urlFindValue(list, "Authorization");
	return v ? v : "";
}

} // namespace

TEST(OAuth, HmacStepMatchesThePublishedExample)
{
	char out[128];
	// The key is the two secrets joined by '&' and the text is a finished base string, so a
	// failure here lies in the HMAC or Base64 step and not in how oauthSignRequest builds its
	// input.
	ASSERT_TRUE(cryptHMACSHA1Base64("kd94hf93k423kf44&pfkkdhi9sl3r4s00",
		"GET&http%3A%2F%2Fphotos.example.net%2Fphotos&file%3Dvacation.jpg%26oauth_consumer_key%3Ddpf43f3p2l4k3l03"
		"%26oauth_nonce%3Dkllo9940pd9333jh%26oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D1191242096"
		"%26oauth_token%3Dnnch734d00sl2jdk%26oauth_version%3D1.0%26size%3Doriginal",
		out, sizeof(out)));
	EXPECT_STREQ(out, "tR3+Ty81lMeYAr/Fid0kMTYa/WM=");
}

TEST(OAuth, SignaturesAndHeader)
{
	// The timestamp and the nonce are part of the signed text, so the expected signatures hold
	// only with both sources fixed.
	oauthSetSources(fixedClock, fixedNonce);
	struct Case {
		const char *name;
		HttpMethod method;
		std::vector<std::pair<const char *, const char *>> args;
		const char *mime;
		const char *token;
		const char *signature; // percent-encoded, as the header carries it
		// Names expected in the list after signing. Signing sorts the arguments by name, so
		// "size", "file" becomes "file", "size", then appends the header; the oauth_ parameters
		// don't stay.
		std::vector<std::string> left;
	} cases[] = {
		{"GET with a token", HTTPMETHOD_GET, {{"size", "original"}, {"file", "vacation.jpg"}}, NULL,
			"nnch734d00sl2jdk", "k3gaWWQhe1xkvq0uS%2BH2xLx7HOM%3D", {"file", "size", "Authorization"}},
		// Without a token the key ends with the '&'.
		{"GET without a token", HTTPMETHOD_GET, {{"file", "vacation.jpg"}, {"size", "original"}}, NULL, NULL,
			"%2BYNEfkGqpPR36U2fB7J3CFGOwto%3D", {"file", "size", "Authorization"}},
		{"POST with form arguments", HTTPMETHOD_POST,
			{{"status", "Hello Ladies + Gentlemen, a signed OAuth request!"}, {"include_entities", "true"}}, NULL,
			"nnch734d00sl2jdk", "2ly0k3JeE9H1kV8ARyTC1ri5hOg%3D", {"include_entities", "status", "Authorization"}},
		// A JSON body signs only the OAuth parameters.
		{"POST of JSON", HTTPMETHOD_POST, {{"status", "Hello Ladies + Gentlemen, a signed OAuth request!"}},
			"Application/JSON", "nnch734d00sl2jdk", "OF%2BgrT4PygcZx2cHDnt7s6k9NzQ%3D",
			{"status", "Authorization"}},
		// Names are percent-encoded in the base string too.
		{"a name to encode", HTTPMETHOD_GET, {{"a b", "c&d"}}, NULL, NULL, "sioFaFB3HgXeVl5ds11pyesQ808%3D",
			{"a b", "Authorization"}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		UrlArgumentList *list = photos();
		for (auto &a : c.args)
			urlArgListAdd(list, a.first, a.second, c.method);
		// The JSON case spells its type with capitals and must still be recognised as JSON.
		if (c.mime)
			estrCopy2(&list->MimeType, c.mime);
		// The token secret is passed even when the token is NULL; the expected signatures then
		// require it to be left out of the key.
		oauthSignRequest(list, c.method, "dpf43f3p2l4k3l03", "kd94hf93k423kf44", c.token, "pfkkdhi9sl3r4s00");
		EXPECT_EQ(argNames(list), c.left);
		// The signature follows the realm, and the other parameters come in descending order of
		// name, from oauth_version down to oauth_consumer_key. The token line drops out when there
		// is no token.
		std::string want = "OAuth realm=\"http://photos.example.net/photos\",\r\n oauth_signature=\"" +
			std::string(c.signature) + "\",\r\n oauth_version=\"1.0\"";
		if (c.token)
			want += ",\r\n oauth_token=\"" + std::string(c.token) + "\"";
		want += ",\r\n oauth_timestamp=\"1191242096\",\r\n oauth_signature_method=\"HMAC-SHA1\",\r\n"
				" oauth_nonce=\"3141592653\",\r\n oauth_consumer_key=\"dpf43f3p2l4k3l03\"";
		EXPECT_EQ(header(list), want);
		UrlArgument *auth = list->UrlArgList[eaSize(&list->UrlArgList) - 1];
		EXPECT_EQ(auth->method, HTTPMETHOD_HEADER);
		urlArgListDestroy(&list);
	}
	// NULL brings back the built-in clock and nonce source, so later tests don't sign with the
	// fixed values.
	oauthSetSources(NULL, NULL);
}

TEST(OAuth, FreshTimestampAndNonce)
{
	// Being static, the variable can be used by a lambda without a capture, and only such a lambda
	// converts to the plain function pointer wanted here.
	static uint64_t now = 1700000000ULL;
	oauthSetSources([]() { return now; }, NULL);
	std::string seen[2];
	for (int i = 0; i < 2; i++) {
		UrlArgumentList *list = photos();
		oauthSignRequest(list, HTTPMETHOD_GET, "k", "s", NULL, NULL);
		seen[i] = header(list);
		urlArgListDestroy(&list);
		now++;
	}
	// The leading space and the trailing =" keep a name from matching inside a longer one. The 3
	// skips the space, the '=' and the opening quote.
	auto field = [](const std::string &h, const char *name) {
		size_t at = h.find(std::string(" ") + name + "=\"");
		if (at == std::string::npos)
			return std::string();
		at += strlen(name) + 3;
		return h.substr(at, h.find('"', at) - at);
	};
	EXPECT_EQ(field(seen[0], "oauth_timestamp"), "1700000000");
	EXPECT_EQ(field(seen[1], "oauth_timestamp"), "1700000001");
	EXPECT_NE(field(seen[0], "oauth_nonce"), field(seen[1], "oauth_nonce"));
	// Without this check a nonce missing from the first header alone would still count as
	// different from the second.
	EXPECT_NE(field(seen[0], "oauth_nonce"), "");
	oauthSetSources(NULL, NULL);
}
