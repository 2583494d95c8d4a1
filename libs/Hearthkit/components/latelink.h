// Signature check of overridable (LATELINK) functions: every side of such a
// function records the signature text it was built with, and all must agree.
#pragma once

// The first call for a function stores pNewArgString itself (not a copy) in
// *ppStoredArgString. A later call whose text differs byte for byte reports
// "strcmp(*ppStoredArgString, pNewArgString) == 0" with "Argument mismatch
// for LATELINK function %s (%s != %s)" (name, stored, new) to the assert
// handler; the stored text stays. Allocates nothing.
void lateLinkCheckArgString(const char **ppStoredArgString, const char *pNewArgString, const char *name);
