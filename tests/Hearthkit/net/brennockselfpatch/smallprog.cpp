// A small program that prints its version: the executable a self-update
// replaces in the tests.
#include <stdio.h>

int main()
{
	printf("smallprog version %d\n", SMALLPROG_VERSION);
	return SMALLPROG_VERSION;
}
