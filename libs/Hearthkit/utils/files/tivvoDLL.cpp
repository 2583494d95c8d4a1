// Source-control client DLL wrapper (minimal: the switch and the branch
// answers of a missing client).
#include "tivvoDLL.h"

static int s_enabled = 1;

void tivvoDLLDisable(int off)
{
	s_enabled = !off;
}

int tivvoDLLIsEnabled(void)
{
	return s_enabled;
}

int tivvoDLLQueryBranchNumber(const char *path)
{
	(void)path;
	return -1;
}

int tivvoDLLQueryCoreBranchNumForDir(const char *dir)
{
	(void)dir;
	return -2;
}

const char *tivvoDLLQueryBranchName(const char *path)
{
	(void)path;
	return 0;
}
