// File version lists, folder appending and project-file edits, with the
// default of the product-version text.
//
// Minimal: only ProdVersionSetDefault so far; the version lists, folder
// appending, project-file edits and GetBuildIdentifier come later here.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Copies "none" into the product-version text (ProdVersion) while it is
// still empty; a text already set stays. Runs in start-up step 0. True when
// it wrote the default.
int ProdVersionSetDefault(void);

#ifdef __cplusplus
}
#endif
