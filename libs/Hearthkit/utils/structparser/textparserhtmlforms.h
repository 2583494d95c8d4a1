// HTML command forms: the input form of a command text whose macros ask
// for values ("$STRING(name)", "$INT(..)", "$FLOAT(..)", "$STRINGBOX(..)",
// "$CHECKBOX(..)", "$SELECT(label|a,b)", "$CONFIRM(question)"), and the
// command text with those macros replaced by the posted values.
//
// Posted STRING, STRINGBOX, INT, FLOAT and SELECT values go into the command
// as one double-quoted word each, escaped (ParserHTMLAppendQuotedLiteral;
// run the result with CMD_CONTEXT_FLAG_UNESCAPE), so a value can neither
// split the command nor add words; INT and FLOAT values must be numbers.
#pragma once

#include "parsetable.h"
#include "textparserhtml.h"

#ifdef __cplusplus
extern "C" {
#endif

// The two outputs of building a form.
typedef struct FormState {
	char *Form;    // owned: the table rows of the inputs
	char *Confirm; // owned: the confirmation question, or null
} FormState;

void ParserWriteHTMLCommandForm(char **outEString, const char *commandText, ParseTable *table, int column,
	void *structptr, int index, int fieldsRelativeToStruct, WriteHTMLContext *context);

// Appends the command text with its input macros replaced by the posted
// values. False when a posted INT or FLOAT value is not a number (reported
// through Errorf; the output is then left as it was).
bool ParserGetHTMLCommandFromForm(char **outEString, const char *commandText, ParseTable *table, int column,
	void *structptr, int index, int fieldsRelativeToStruct, WriteHTMLContext *context);

#ifdef __cplusplus
}
#endif
