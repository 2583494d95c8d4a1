// HTML form builders, appending to an EString (every control has the class
// "formdata"), and sorted name/value lists for records sent to web services.
//
// Names, labels and values are HTML-escaped (a null value is empty). The
// action, the method and the extra attribute texts are written as given:
// they are markup of the page's author, never data.
#pragma once

#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct WebSrvKeyValue {
	char *name; AST(KEY)
	char *value;
} WebSrvKeyValue;
AUTO_STRUCT;

typedef struct WebSrvKeyValueList {
	WebSrvKeyValue **kvList; // indexed by name
} WebSrvKeyValueList;
AUTO_STRUCT;

void htmlFormStart(char **out, const char *action, const char *method, const char *name, const char *extra);
void htmlFormStartInline(char **out, const char *action, const char *method, const char *name);
void htmlFormEnd(char **out);
// Options are the non-empty pieces between '|', valued 0, 1, 2 ...
void htmlFormSelectFromText(char **out, const char *name, const char *options, int selected);
// labels: an EArray. With withEmpty a "--" choice of value 0 leads (selected
// for -1) and label i has the value i + 1.
void htmlFormSelect(char **out, const char *name, const char *const *labels, int selected, int withEmpty);
// selected: an EArray32 of indexes; empty or null selects every option. No
// closing tag.
void htmlFormSelectMultiple(char **out, const char *name, const char *const *labels, const int *selected);
void htmlFormSelectIntValues(char **out, const char *name, const char *const *labels, const int *values,
	int selectedValue, int count);
void htmlFormSelectStringValues(char **out, const char *name, const char *const *labels, const char *const *values,
	const char *selectedValue, int count);
void htmlFormText(char **out, int size, const char *name, const char *value);
void htmlFormPassword(char **out, int size, const char *name, const char *value);
void htmlFormTextArea(char **out, int rows, int columns, const char *name, const char *text);
void htmlFormCheckbox(char **out, const char *name, int ticked);
void htmlFormCheckboxEx(char **out, const char *name, const char *extra, int ticked);
void htmlFormInt(char **out, int size, const char *name, int value);
void htmlFormHidden(char **out, const char *name, const char *value);
void htmlFormHiddenInt(char **out, const char *name, int value);
void htmlFormSubmit(char **out, const char *label);
void htmlFormNamedSubmit(char **out, const char *name, const char *label);
void htmlFormReset(char **out, const char *label);

// A null or empty name does nothing and gives true; a null list address
// does nothing and gives false.
bool webSrvKeyValueSet(WebSrvKeyValue ***kvList, const char *name, const char *value);
bool webSrvKeyValueSetf(WebSrvKeyValue ***kvList, const char *name, const char *format, ...);

#ifdef __cplusplus
}
#endif
