// Chat links: the clickable pieces of a chat message (an item, an item or
// power definition, a player) and the message's extra data listing them with
// their place in the text, an emote and the look of the chat bubble. Both
// travel as struct text.
#pragma once

#include <stdint.h>

#include "autorun.h"
#include "parsetable.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ChatLinkType {
	kChatLinkType_Unknown = 0 AEN_NAME(Unknown),
	kChatLinkType_Item = 1 AEN_NAME(Item),
	kChatLinkType_ItemDef = 2 AEN_NAME(ItemDef),
	kChatLinkType_PowerDef = 3 AEN_NAME(PowerDef),
	kChatLinkType_PlayerHandle = 4 AEN_NAME(PlayerHandle),
} ChatLinkType;
AUTO_ENUM;

typedef enum ChatLinkAttribute {
	kChatLinkAttribute_Game = 0 AEN_NAME(Game),
	kChatLinkAttribute_Type = 1 AEN_NAME(Type),
	kChatLinkAttribute_Key = 2 AEN_NAME(Key),
	kChatLinkAttribute_Text = 3 AEN_NAME(Text),
} ChatLinkAttribute;
AUTO_ENUM;

typedef struct ChatLink {
	const char *Game; AST(POOL_STRING) // short product name of the program that made it
	int Type; AST(STATICDEFINELIST(ChatLinkTypeEnum)) // ChatLinkType
	char *Key; AST(ESTRING)   // the linked thing (a player: the handle)
	char *Text; AST(ESTRING)  // shown in the message
	char *Text2; AST(ESTRING) // second text of a player link
	int EntContainerID;
	uint32_t IsGM : 1;
	uint32_t IsDev : 1;
} ChatLink;
AUTO_STRUCT;

typedef struct ChatLinkInfo {
	ChatLink *Link;
	int Start;  // byte offset of the link text in the message
	int Length; // its length in bytes
} ChatLinkInfo;
AUTO_STRUCT;

typedef struct ChatBubbleData {
	float Duration;
	char *BubbleStyle;
} ChatBubbleData;
AUTO_STRUCT;

typedef struct ChatData {
	uint8_t Emote;
	ChatLinkInfo **LinkInfos;
	ChatBubbleData *BubbleData;
} ChatData;
AUTO_STRUCT;

// A link whose text is the given text without surrounding blanks, in "[...]".
ChatLink *chatLinkCreate(ChatLinkType type, const char *key, const char *text);
// A player link: the text is the name (the handle without one), trimmed,
// without brackets.
ChatLink *chatLinkCreatePlayer(const char *handle, const char *name, int isGM, int isDev, const char *text2,
	int entContainerID);
// The link of the first occurrence of the handle (which must hold an '@') in
// the message; null when there is none.
ChatLinkInfo *chatLinkInfoCreatePlayer(const char *message, const char *handle, int isGM, int isDev);
ChatData *chatDataCreateForPlayerLink(const char *message, const char *handle, int isGM, int isDev);

// The struct text form into the EString *text (emptied first); the writer's
// result, 0 for a null text or data.
int ChatData_Encode(char **text, ChatData *data);
// Reads the text into *out; 0 for a null or empty text or a null output, or
// when the reader reports an error.
int ChatData_Decode(const char *text, ChatData *out);
int ChatLink_Encode(char **text, ChatLink *link);
int ChatData_DecodeLink(const char *text, ChatLink *out);

#ifdef __cplusplus
}
#endif
