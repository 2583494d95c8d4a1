// The records of file-access events (AccessLib.h fills them). Every text and
// sub-struct row has a second name with a "p" prefix, the 32-bit numbers one
// with a "u" or "i" prefix. The field tables parse_AccessEvent and the rest
// are in AccessEventPub_h_ast.h.
#pragma once

#include <stdint.h>

#include "autorun.h"

// One line of a formatted event message, taken apart.
typedef struct WindowsLogString {
	char *AccountName; AST(NAME(AccountName, pAccountName))
	char *AccountDomain; AST(NAME(AccountDomain, pAccountDomain))
	uint32_t LoginId; AST(NAME(LoginId, iLoginId))
	char *ObjectServer; AST(NAME(ObjectServer, pObjectServer))
	char *ObjectType; AST(NAME(ObjectType, pObjectType))
	char *ObjectName; AST(NAME(ObjectName, pObjectName))
	uint32_t Pid; AST(NAME(Pid, iPid))
	char *ProcessName; AST(NAME(ProcessName, pProcessName))
	char *Raw; AST(NAME(Raw, pRaw)) // the whole formatted message
} WindowsLogString;
AUTO_STRUCT;

// One record of the Windows event log; times in seconds since 2000.
typedef struct WindowsAccessEvent {
	uint32_t uRecordNumber;
	uint32_t uTimeGenerated;
	uint32_t uTimeWritten;
	uint32_t uEventID;
	uint16_t uEventType;
	uint16_t uEventCategory;
	char *SourceName; AST(NAME(SourceName, pSourceName))
	char *ComputerName; AST(NAME(ComputerName, pComputerName))
	char *UserAccount; AST(NAME(UserAccount, pUserAccount))
	WindowsLogString *String; AST(NAME(String, pString)) // when the message could be formatted
} WindowsAccessEvent;
AUTO_STRUCT;

// Events of other sources; their readers are not part of this library, so
// the records carry nothing yet.
typedef struct PatchServerAccessEvent {
	uint32_t uReserved; AST(NO_AST)
} PatchServerAccessEvent;
AUTO_STRUCT;

typedef struct SubversionServerAccessEvent {
	uint32_t uReserved; AST(NO_AST)
} SubversionServerAccessEvent;
AUTO_STRUCT;

typedef struct BrennockEvent {
	uint32_t uReserved; AST(NO_AST)
} BrennockEvent;
AUTO_STRUCT;

// One access to a watched file.
typedef struct AccessEvent {
	uint32_t Time; AST(NAME(Time, uTime)) // seconds since 2000-01-01
	char *AccountName; AST(NAME(AccountName, pAccountName)) // "name\domain"
	uint32_t IP; AST(NAME(IP, uIp)) // this machine's first local address
	char *Subject; AST(NAME(Subject, pSubject)) // the process name
	char *Object; AST(NAME(Object, pObject)) // the file name
	WindowsAccessEvent *WindowsEvent; AST(NAME(WindowsEvent, pWindowsEvent))
	PatchServerAccessEvent *PatchServerEvent; AST(NAME(PatchServerEvent, pPatchServerEvent))
	SubversionServerAccessEvent *pSubversionServerAccessEvent; AST(NAME(SubversionServerAccessEvent, pSubversionServerAccessEvent))
	BrennockEvent *pBrennockEvent; AST(NAME(BrennockEvent, pBrennockEvent))
} AccessEvent;
AUTO_STRUCT;

typedef struct AccessEventList {
	AccessEvent **Events; AST(NAME(Events, pEvents))
} AccessEventList;
AUTO_STRUCT;
