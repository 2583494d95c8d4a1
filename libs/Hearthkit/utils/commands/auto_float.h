// Named floats: a module declares a float variable under a unique name, and
// the command "setf" sets it at run time without a command of its own.
// Registration runs during start-up; "setf" on the command thread.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Files the variable under name (the text is kept by reference), sets it to
// defaultValue and *outRegistered (when not null) to 1. A name filed before
// is the fatal assertion "AUTO_FLOAT name overlap: %s".
void AutoFloatRegister(float *floatVariable, const char *name, float defaultValue, int *outRegistered);
// The command "setf": stores fValue into the float filed under pName; an
// unknown name changes nothing and reports nothing.
void setf(const char *pName, float fValue);
// The variable filed under name, or null.
float *AutoFloatFind(const char *name);

#ifdef __cplusplus
}
#endif
