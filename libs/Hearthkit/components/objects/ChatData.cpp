// Chat links (see ChatData.h).
#include "ChatData.h"

#include <string.h>

#include "ChatData_h_ast.h"
#include "GlobalTypes.h"
#include "earray.h"
#include "estring.h"
#include "stringcache.h"
#include "textparser.h"
#include "textparserread.h"
#include "textparserwrite.h"

// The text without leading and trailing blanks into the EString *out,
// optionally in square brackets.
static void trimmedInto(char **out, const char *text, bool brackets)
{
	// Null counts as empty text. With brackets, "  Sword " becomes "[Sword]" and a text of blanks
	// alone becomes "[]". The text must not point into *out, which is emptied before the copy is
	// made.
	const char *b = text ? text : "";
	while (*b == ' ' || *b == '\t')
		b++;
	const char *e = b + strlen(b);
	while (e > b && (e[-1] == ' ' || e[-1] == '\t'))
		e--;
	estrClear(out);
	if (brackets)
		estrConcatChar(out, '[', 1);
	estrConcat(out, b, (int)(e - b));
	if (brackets)
		estrConcatChar(out, ']', 1);
}

static ChatLink *newLink(ChatLinkType type, const char *key)
{
	ChatLink *link = (ChatLink *)StructCreate(parse_ChatLink);
	const char *game = GetShortProductName();
	// A pooled string, so the link does not own it. It stays null when no product name is set.
	link->Game = game ? allocAddCaseSensitiveString(game) : NULL;
	link->Type = type;
	if (key)
		estrCopy2(&link->Key, key);
	return link;
}

ChatLink *chatLinkCreate(ChatLinkType type, const char *key, const char *text)
{
	ChatLink *link = newLink(type, key);
	trimmedInto(&link->Text, text, true);
	return link;
}

ChatLink *chatLinkCreatePlayer(const char *handle, const char *name, int isGM, int isDev, const char *text2,
	int entContainerID)
{
	ChatLink *link = newLink(kChatLinkType_PlayerHandle, handle);
	// Only a null name falls back to the handle; an empty one gives an empty text.
	trimmedInto(&link->Text, name ? name : handle, false);
	if (text2)
		estrCopy2(&link->Text2, text2);
	link->EntContainerID = entContainerID;
	link->IsGM = isGM ? 1 : 0;
	link->IsDev = isDev ? 1 : 0;
	return link;
}

ChatLinkInfo *chatLinkInfoCreatePlayer(const char *message, const char *handle, int isGM, int isDev)
{
	if (!message || !message[0] || !handle || !handle[0] || !strchr(handle, '@'))
		return NULL;
	// The search is case-sensitive and takes the first match. In "ask Hero@star now" the handle
	// "Hero@star" gives Start 4 and Length 9.
	const char *at = strstr(message, handle);
	if (!at)
		return NULL;
	ChatLinkInfo *info = (ChatLinkInfo *)StructCreate(parse_ChatLinkInfo);
	info->Link = chatLinkCreatePlayer(handle, NULL, isGM, isDev, NULL, 0);
	info->Start = (int)(at - message);
	info->Length = (int)strlen(handle);
	return info;
}

ChatData *chatDataCreateForPlayerLink(const char *message, const char *handle, int isGM, int isDev)
{
	// Built first, so that when the handle is not found there is no half-made ChatData to free.
	ChatLinkInfo *info = chatLinkInfoCreatePlayer(message, handle, isGM, isDev);
	if (!info)
		return NULL;
	ChatData *data = (ChatData *)StructCreate(parse_ChatData);
	// From here on the data owns the info and the link inside it.
	eaPush(&data->LinkInfos, info);
	return data;
}

// The arguments are checked before the string is emptied, so a null struct leaves the old text in
// place.
static int encode(char **text, ParseTable *table, void *structptr)
{
	if (!text || !structptr)
		return 0;
	estrClear(text);
	return ParserWriteText(text, table, structptr, 0, 0, 0, 0, 0, NULL);
}

// Null or empty text is refused before *out is touched, so the caller's struct keeps its contents.
static int decode(const char *text, ParseTable *table, void *out, const char *name)
{
	if (!text || !text[0] || !out)
		return 0;
	return ParserReadText(text, table, out, 0, name, __FUNCTION__, __LINE__);
}

int ChatData_Encode(char **text, ChatData *data) { return encode(text, parse_ChatData, data); }
int ChatData_Decode(const char *text, ChatData *out) { return decode(text, parse_ChatData, out, "ChatData_Decode"); }
int ChatLink_Encode(char **text, ChatLink *link) { return encode(text, parse_ChatLink, link); }
int ChatData_DecodeLink(const char *text, ChatLink *out)
{
	return decode(text, parse_ChatLink, out, "ChatData_DecodeLink");
}
