// Reloading structs from changed files into live data, single-struct
// dictionary loads, and the validation of dictionaries after reloads.
//
// Minimal: the merge (ParserReloadStructHelper), the single-struct loads and
// the queue of reloaded dictionaries come later here; until then nothing is
// ever queued, so the per-frame validation returns at once.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Validates the dictionaries queued by reloads (called every tick): returns
// at once when nothing is queued; -1 while the validation is postponed.
int ParserValidateDictionariesForReload(void);

#ifdef __cplusplus
}
#endif
