// Source-control client DLL wrapper (minimal: the switch).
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
