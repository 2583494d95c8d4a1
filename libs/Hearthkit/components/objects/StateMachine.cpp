// Data-defined state machines (minimal: see StateMachine.h).
#include "StateMachine.h"

#include "GlobalTypes.h"
#include "ReferenceSystem.h"
#include "ResourceInfo.h"
#include "ResourceManager.h"
#include "ResourceSystemIO.h"
#include "ResourceValidation.h"
#include "StateMachine_h_ast.h"
#include "file.h"
#include "stringcache.h"
#include "textparserstate.h"

AUTO_MEMBUDGET("GameSystems");

// Generation and file-name fixing come with loading; every other type is
// not this callback's.
static int fsmValidateCB(int eType, const char *dictName, const char *resourceName, void *pObject, int clientId)
{
	(void)eType, (void)dictName, (void)resourceName, (void)pObject, (void)clientId;
	return -2;
}

void fsmStartupRegister(void)
{
	RefSystem_RegisterDictionary("FSM", 0, parse_FSM, 1, 1, "FSM:", __FILE__, __LINE__);
	RefSystem_RegisterDictionary("FSMStateDict", 0, parse_FSMState, 0, 0, nullptr, __FILE__, __LINE__);
	resDictManageValidation("FSM", fsmValidateCB);
	if (!IsServer()) {
		resDictRequestMissingData("FSM", 0, 0, resClientRequestCB);
	} else {
		resDictProvideMissingData("FSM");
		if (isDevelopmentMode())
			resDictMaintainInfoIndex("FSM", ".Name", ".Scope", ".tags", nullptr, nullptr);
		ParserBinRegisterDepValue("FSMLoadVersion", 6);
	}
	resDictRequireEditingModeToProvideMissing("FSM");
}
AUTO_RUN(fsmStartupRegister, 280);

static const char *sCurStateTracker;

void fsmStartupCacheNames(void)
{
	sCurStateTracker = allocAddCaseSensitiveString("CurStateTracker");
}
AUTO_RUN(fsmStartupCacheNames, 440);

const char *fsmCurStateTrackerName(void)
{
	return sCurStateTracker;
}
