// Instanced state machines (minimal: see InstancedStateMachine.h).
#include "InstancedStateMachine.h"

#include "InstancedStateMachine_h_ast.h"
#include "ResourceInfo.h"

AUTO_MEMBUDGET("EngineMisc");

StateMachineType **gInstancedStateMachineTypes;

void ismStartupRegister(void)
{
	resRegisterDictionaryForEArray("InstancedStateMachines", "System", 0, (void ***)&gInstancedStateMachineTypes,
		parse_StateMachineType, __FILE__, __LINE__);
}
AUTO_RUN(ismStartupRegister, 100);
