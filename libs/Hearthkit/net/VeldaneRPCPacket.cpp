// The RPC messages on a link (see VeldaneRPCPacket.h).
#include "VeldaneRPCPacket.h"

#include <string.h>

#include "earray.h"
#include "estring.h"
#include "netlink.h"
#include "packet.h"
#include "parsetableinfo.h"
#include "stringcache.h"
#include "structNetSafe.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"

#include "VeldaneRPC_h_ast.h"

static const char *orEmpty(const char *text) { return text ? text : ""; }

Packet *VeldaneRPC_CreatePacket(NetLink *link, int subCommand)
{
	// The sub-command goes in first, so it precedes whatever body the caller appends. Sending the
	// packet is left to the caller.
	Packet *pak = pktCreate(link, SHAREDCMD_VELDANERPC);
	pktPutBits(pak, 32, (uint32_t)subCommand);
	return pak;
}

void VeldaneRPCRequest_PutInPacket(VeldaneRPCRequest *request, Packet *pak)
{
	// The field order here is the wire format. VeldaneRPCRequest_GetFromPacket reads in the same
	// order, so a change on one side needs the same change on the other.
	ParserSendStructSafe(parse_VeldaneRPCRequest, pak, request);
	pktPutBits(pak, 32, (uint32_t)eaSize(&request->StructArgs));
	for (int i = 0; i < eaSize(&request->StructArgs); i++) {
		VeldaneRPCStructArg *arg = request->StructArgs[i];
		// Runs before the name, the table and the struct pointer are read, since those three
		// decide what goes out for this argument.
		VeldaneRPCStructArg_MakeAgree(arg);
		pktPutString(pak, orEmpty(arg->ParseTableName));
		// A struct without its parse table cannot be written, so it goes out like a null one: the
		// name and a 0 bit.
		if (!arg->pStruct || !arg->pParseTable)
			pktPutBits(pak, 1, 0);
		else {
			pktPutBits(pak, 1, 1);
			ParserSendStructSafe(arg->pParseTable, pak, arg->pStruct);
		}
	}
}

// The text with every character that is not a letter or a digit replaced by '_'.
static void makeSafeName(char **out, const char *name)
{
	// For example "Shard-1 a" becomes "Shard_1_a". Bytes outside ASCII are replaced one by one, so
	// a two-byte UTF-8 letter gives two underscores.
	estrCopy2(out, orEmpty(name));
	for (char *p = *out; p && *p; p++)
		if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9')))
			*p = '_';
}

// Rebuilds the request, then overwrites the sender fields with what this end knows of the link.
// The caller owns the result. Struct arguments of an unknown type leave an error on the request
// and do not stop the read.
VeldaneRPCRequest *VeldaneRPCRequest_GetFromPacket(Packet *pak, NetLink *link)
{
	VeldaneRPCRequest *request = (VeldaneRPCRequest *)StructCreate(parse_VeldaneRPCRequest);
	if (!ParserRecvStructSafe(parse_VeldaneRPCRequest, pak, request)) {
		VeldaneRPCRequest_Destroy(request);
		return NULL;
	}
	uint32_t count = pktGetBits(pak, 32);
	// The count comes from the wire, so the end of the packet also stops the loop: a count of 1000
	// in a packet that holds two arguments ends after two.
	for (uint32_t i = 0; i < count && !pktEnd(pak); i++) {
		VeldaneRPCStructArg *arg = (VeldaneRPCStructArg *)StructCreate(parse_VeldaneRPCStructArg);
		// The packet's string is a temporary one and the name is used after further reads, so it
		// is put in the string cache first.
		arg->ParseTableName = allocAddString(orEmpty(pktGetStringTemp(pak)));
		if (pktGetBits(pak, 1)) {
			char *errors = NULL;
			ParseTable *tpi = ParserFindTableByName(arg->ParseTableName);
			if (tpi) {
				arg->pParseTable = tpi;
				arg->pStruct = StructCreate(tpi);
				ParserReceiveSafe(tpi, pak, arg->pStruct, NULL, &errors);
				if (errors && errors[0])
					VeldaneRPCRequest_AddNonFatalError(request, RPCERROR_RESPONSE_RECVSAFE,
						"While safe-receiving a struct arg of type %s, got errors: %s", arg->ParseTableName, errors);
			} else {
				VeldaneRPCRequest_AddNonFatalError(request, RPCERROR_UNKONWN_STRUCT_ARG,
					"Have a struct arg of type %s, we've never heard of that", arg->ParseTableName);
				// There is no table to fill a struct from, but the data must still be consumed;
				// otherwise the next argument would be read from the middle of this one.
				ParserReceiveSafe(NULL, pak, NULL, arg->ParseTableName, &errors);
				if (errors && errors[0])
					VeldaneRPCRequest_AddNonFatalError(request, RPCERROR_RESPONSE_RECVSAFE,
						"While safe-receiving a struct arg of UNKOWN type %s, got errors: %s", arg->ParseTableName,
						errors);
			}
			estrDestroy(&errors);
		} else
			arg->pParseTable = ParserFindTableByName(arg->ParseTableName);
		// Pushed even when the type is unknown or the struct is null, so the arguments keep their
		// positions.
		eaPush(&request->StructArgs, arg);
	}
	const char *name = linkGetGlobalName(link);
	assertmsg(name && name[0], "Can't get an RPC request from a link unless it has a global name set");
	// Whatever sender name came inside the request is dropped: the name and the access level are
	// taken from the link.
	StructFreeString(request->returnAddress.SenderName);
	request->returnAddress.SenderName = StructAllocString(orEmpty(name));
	makeSafeName(&request->returnAddress.SenderName_Safe, name);
	request->returnAddress.TimeReceived = VeldaneRPC_Now();
	request->LinkAccessLevel = linkGetVeldaneRPCAccessLevel(link);
	return request;
}

void VeldaneRPCResponse_PutInPacket(VeldaneRPCResponse *response, Packet *pak)
{
	ParserSendStructSafe(parse_VeldaneRPCResponse, pak, response);
	// The bit tells the reader whether struct data follows. The struct's type travels in the
	// response itself, as TPIName.
	pktPutBits(pak, 1, response->pStruct ? 1 : 0);
	if (response->pStruct) {
		assertmsg(response->pTPI, "pResponse->pTPI");
		if (response->pTPI)
			ParserSendStructSafe(response->pTPI, pak, response->pStruct);
	}
}

VeldaneRPCResponse *VeldaneRPCResponse_GetFromPacket(Packet *pak)
{
	VeldaneRPCResponse *response = (VeldaneRPCResponse *)StructCreate(parse_VeldaneRPCResponse);
	char *errors = NULL;
	ParserReceiveSafe(parse_VeldaneRPCResponse, pak, response, NULL, &errors);
	if (errors && errors[0])
		VeldaneRPCResponse_AddNonFatalError(response, RPCERROR_RESPONSE_RECVSAFE, "%s", errors);
	// The string is used again for the struct value. Without the clear, errors already reported
	// for the response would show up a second time as struct errors.
	estrClear(&errors);
	if (pktGetBits(pak, 1)) {
		// Without a type name there is neither a table to read the struct with nor a name to skip
		// it by, so the rest of the packet is left unread.
		if (!response->TPIName || !response->TPIName[0])
			VeldaneRPCResponse_AddFatalError(response, RPCERROR_RESPONSE_UNEXPECTED_STRUCT,
				"Got an unexpected struct bit, could lead to packet corruption");
		else {
			response->pTPI = ParserFindTableByName(response->TPIName);
			if (!response->pTPI) {
				VeldaneRPCResponse_AddNonFatalError(response, RPCERROR_RESPONSE_UNKOWN_STRUCT,
					"Got response in form of struct %s, which we don't know about", response->TPIName);
				ParserReceiveSafe(NULL, pak, NULL, response->TPIName, &errors);
			} else {
				response->pStruct = StructCreate(response->pTPI);
				ParserReceiveSafe(response->pTPI, pak, response->pStruct, NULL, &errors);
				if (errors && errors[0])
					VeldaneRPCResponse_AddNonFatalError(response, RPCERROR_RPCRESPONSE_RECVSAFE_STRUCT, "%s", errors);
			}
		}
	} else if (response->TPIName && response->TPIName[0])
		response->pTPI = ParserFindTableByName(response->TPIName);
	estrDestroy(&errors);
	return response;
}
