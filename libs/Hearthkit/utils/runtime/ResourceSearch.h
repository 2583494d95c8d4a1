// Resource search: questions an editor asks about the resources of the
// resource dictionaries.
//
// Minimal: the per-frame clearing of the parsed-tag cache, empty until the
// search comes later in this file.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Empties the parsed-tag cache (the library tick).
void resSearchClearTagCache(void);

#ifdef __cplusplus
}
#endif
