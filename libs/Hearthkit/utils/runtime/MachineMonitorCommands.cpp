// The machine monitor's commands (see MachineMonitorCommands.h).
#include "MachineMonitorCommands.h"

#include <stdlib.h>
#include <string.h>

#include <windows.h>

#include "ConsoleDebug.h"
#include "cmdparse.h"
#include "cmdread.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "logging.h"
#include "memtrack.h"
#include "superassert.h"
#include "winutil.h"


int gMachineMonitorMaxCommandLevel = ACCESS_CRASH; // the level the console runs at
AUTO_CMD_INT(gMachineMonitorMaxCommandLevel, MachineMonitorMaxCommandLevel) ACMD_ACCESSLEVEL(11) ACMD_COMMANDLINE
	ACMD_COMMENT("Highest access level a machine monitor's command runs at");


static void defaultExit(int code)
{
	ExitProcess((UINT)code);
}
static void (*s_exit)(int code) = defaultExit;

void MachineMonitor_SetExitForTest(void (*exitFn)(int code))
{
	s_exit = exitFn ? exitFn : defaultExit;
}

int MachineMonitor_CommandLevel(void)
{
	int level = ACCESS_CRASH; // the command system's default
	return level < gMachineMonitorMaxCommandLevel ? level : gMachineMonitorMaxCommandLevel;
}

void MachineMonitor_FreeIncoming(MachineMonitor_MonitorToServer_CommandStruct *command)
{
	while (command) {
		MachineMonitor_MonitorToServer_CommandStruct *next = command->next;
		MachineMonitor_FreeIncomingRecord(command);
		command = next;
	}
}

void MachineMonitor_ReceiveCommand(MachineMonitor_MonitorToServer_CommandStruct *command)
{
	if (!command)
		return;
	command->next = NULL;
	switch (command->Command) {
	case MACHINEMONITOR_KEYSTROKES:
		for (int i = 0; i < ea32Size(&command->Keystrokes); i++)
			conioPushKey(command->Keystrokes[i]);
		MachineMonitor_FreeIncoming(command);
		return;
	case MACHINEMONITOR_SHUTDOWN_IMMEDIATE:
		printfColor(12, "MachineMonitor told us to shut down immediately. Doing so from BG thread\n");
		MachineMonitor_FreeIncoming(command);
		setShuttingDown(1, __FILE__, __LINE__);
		s_exit(-1);
		return;
	default: break;
	}
	MachineMonitor_PushIncoming(command);
}

char *MachineMonitor_DebugMenuText(void)
{
	char *text = NULL;
	estrCopy2(&text, "");
	ConsoleDebugMenuEntry **menus = consoleDebugMenuGetList();
	for (int m = eaSize(&menus) - 1; m >= 0; m--)
		for (ConsoleDebugMenuEntry *e = menus[m]; e && (e->key || e->description); e++)
			if (e->key && e->description && e->hotkey)
				estrConcatf(&text, "%c %s\n", e->key, e->description);
	return text;
}

void MachineMonitor_HandleCommand(const MachineMonitor_MonitorToServer_CommandStruct *command)
{
	switch (command->Command) {
	case MACHINEMONITOR_COMMAND: {
		const char *text = command->CommandString ? command->CommandString : "";
		int level = MachineMonitor_CommandLevel();
		printfColor(10, "Machinemonitor told us to execute command: %s\n", text);
		log_printf(LOG_REMOTECOMMANDS, "Machine monitor at %s runs at level %d: %s",
			command->PeerAddress[0] ? command->PeerAddress : "(unknown)", level, text);
		char *output = NULL;
		CmdParseFunc(text, &output, 0, level, CMD_CONTEXT_HOWCALLED_MACHINEMONITOR, NULL);
		if (output && output[0])
			printfColor(10, "Return value: %s\n", output);
		estrDestroy(&output);
		break;
	}
	case MACHINEMONITOR_SHUTDOWN_GRACEFUL:
		printfColor(14, "MachineMonitor told us to shut down gracefully... now doing so in the main thread\n");
		consoleInvokeCloseCallback();
		break;
	case MACHINEMONITOR_EXECUTE_DEBUG_MENU_COMMAND:
		if (command->CommandString && command->CommandString[0])
			consoleDebugMenuRunHotkey(consoleDebugMenuGetList(), command->CommandString[0]);
		break;
	default: break;
	}
}

void MachineMonitor_MainThreadTick(void)
{
	static int sentMenu;
	if (!sentMenu) {
		sentMenu = 1;
		char *menu = MachineMonitor_DebugMenuText();
		MachineMonitor_ServerToMonitor_CommandStruct *r = MachineMonitor_NewRecord(MACHINEMONITOR_HERE_IS_DEBUG_MENU);
		r->AllocatedString = strdup(menu ? menu : "");
		r->Size = (int)strlen(r->AllocatedString);
		estrDestroy(&menu);
		MachineMonitor_QueueRecord(r);
	}
	MachineMonitor_MonitorToServer_CommandStruct *all = MachineMonitor_TakeIncoming();
	for (MachineMonitor_MonitorToServer_CommandStruct *c = all; c; c = c->next)
		MachineMonitor_HandleCommand(c);
	MachineMonitor_FreeIncoming(all);
}
