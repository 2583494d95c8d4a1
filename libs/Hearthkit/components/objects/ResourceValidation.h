// Resource validation: a dictionary's validate callback runs inside one
// process-wide validation state that collects the errors raised meanwhile,
// records the dependencies the callback declares, and at its end turns the
// collected errors into a result, sending them to the editing client that
// caused the validation or reporting them. Also the check of the references
// recorded in resource information.
//
// Results: 1 success, 0 error, -1 invalid (the object must not be kept),
// 2 prune (dropped without error), 3 stop the pass.
#pragma once

#include <stdint.h>

#include "ResourceInfo.h"

#ifdef __cplusplus
extern "C" {
#endif

struct TextParserState;
struct ParseTable;

enum {
	PARSERESULT_INVALID = -1,
	PARSERESULT_ERROR = 0,
	PARSERESULT_SUCCESS = 1,
	PARSERESULT_PRUNE = 2,
	PARSERESULT_STOP = 3,
};
// 1 when both are positive, else the smaller.
int resCombineResults(int a, int b);

// Client id of a validation no client caused.
#define RES_NO_CLIENT 0

// Opens the state (validation never nests: a second open is a fatal
// assertion and opens nothing) and collects errors until resStopValidate.
// True when the state was opened.
int resStartValidate(const char *dictName, const char *resourceName, void *object, int clientId, int bStrict,
	struct TextParserState *loadInfo);
// The result of the collected errors; closes the state.
int resStopValidate(void);
int resIsValidating(void);
// Attributes a collected error to the author of its data file (the error
// layer's look-up; source control sits above this module).
struct ErrorMessage;
void resValidateFindErrorAuthor(struct ErrorMessage *errMsg);
// Dependency recording only, no error collection.
void resStartValidateDependenciesOnly(struct TextParserState *loadInfo);
void resStopValidateDependenciesOnly(void);
// Inside a state: the object under validation is dropped.
void DoNotLoadCurrentResource(void);

// Each true when a state is open (then recorded into its load information).
int resAddFileDependency(const char *fileName);
int resAddParseTableDependency(struct ParseTable *table);
int resAddTableDependency(const char *tableName);
int resAddExprFuncDependency(const char *functionName);
int resAddValueDependency(const char *valueName);
// Records the referenced resource's file; while the dictionary under
// validation is being modified also the reference in its modified info
// (then true).
int resValidateAddReference(const char *dictName, const char *name, ResourceReferenceType referenceType,
	const char *referencePath);

int resRunValidate(int eType, const char *dictName, const char *name, void *object, int clientId,
	struct TextParserState *loadInfo);
int resRunSimpleValidateOnDictionary(int eType, const char *dictName);
int resValidateFixFilename(const char *dictName, const char *name, void *object);
int resValidateObjectForSave(const char *dictName, const char *name, void *object);
// Records the validate callback; the dictionary's objects are then saved
// and validated.
void resDictManageValidation(const char *dictName, resValidateCB validateCB);

// Validates every working copy of a dictionary in a batch with eType: a
// copy answered -1 or 2 (any type but FINAL_LOCATION) is reverted, destroyed
// and its name taken out of removedNames (may be null); 3 ends the pass. The
// combined result; when it is not 1 the load of loadInfo is marked as having
// errors.
int resEditRunValidateOnDictionary(int eType, const char *dictName, int clientId, const char ***removedNames,
	struct TextParserState *loadInfo);

void resValidateResourceReferenceErrors(ResourceDictionary *dict);
void resValidateAllResources(void);
void resValidateDictionaryAndDependents(const char *dictName);
void resValidateDictionariesAndDependents(const char **names);

// Applies each object's parent (simple inheritance) in the dictionary, for
// the objects that are or become working copies; a copy whose validation
// drops it is reverted and its name taken out of removedNames (an EArray of
// names, may be null).
void ApplyInheritanceToDictionary(const char *dictName, const char ***removedNames);
// The same for one name; the answer is whether it is (or became) a working
// copy. done maps handled names to that answer.
int ApplyInheritanceToObject(ResourceDictionary *dict, const char *name, StashTable done, int depth,
	const char ***removedNames);

#ifdef __cplusplus
}
#endif
