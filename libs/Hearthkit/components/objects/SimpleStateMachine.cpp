// Simple state machines (minimal: see SimpleStateMachine.h).
#include "SimpleStateMachine.h"

#include "ResourceInfo.h"
#include "SimpleStateMachine_h_ast.h"
#include "memorypool.h"

AUTO_MEMBUDGET("EngineMisc");

SSMType **gSimpleStateMachineTypes;

// The instance records' sizes until the instances come.
typedef struct SSMInstanceSlot {
	void *type, *owner, *data, *pendingData;
	int currState, nextState, pendingState, flags;
} SSMInstanceSlot;
typedef struct SSMInstanceHandleSlot {
	void *instance, *next;
} SSMInstanceHandleSlot;

static MemoryPool *sInstancePool, *sHandlePool;

static MemoryPool *zeroedPool(const char *name, uint32_t size)
{
	MemoryPool *pool = createMemoryPoolNamed(name);
	initMemoryPool(pool, size, 1024);
	mpSetMode(pool, 1); // zero-filled allocations
	return pool;
}

void ssmStartupRegister(void)
{
	resRegisterDictionaryForEArray("SimpleStateMachines", "System", 0, (void ***)&gSimpleStateMachineTypes, parse_SSMType,
		__FILE__, __LINE__);
	if (!sInstancePool)
		sInstancePool = zeroedPool("SSMInstance", sizeof(SSMInstanceSlot));
	if (!sHandlePool)
		sHandlePool = zeroedPool("SSMInstanceHandle", sizeof(SSMInstanceHandleSlot));
}
AUTO_RUN(ssmStartupRegister, 320);

MemoryPool *ssmInstancePool(void)
{
	return sInstancePool;
}

MemoryPool *ssmInstanceHandlePool(void)
{
	return sHandlePool;
}
