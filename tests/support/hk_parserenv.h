// Test helper: a program that reads and writes structs without the library's
// start-up sets up what the readers and loaders need: the array system, the
// value classes, the start-up step that allows loads, and the main thread's
// manager record (the bin locks are held by a managed thread).
#pragma once

#include "ThreadManager.h"
#include "autorun.h"
#include "earray.h"
#include "textparsercallbacks_string.h"

inline void hkParserTestSetUp()
{
	Earray_InitSystem();
	TextParserInitValueClasses();
	giCurAutoRunStep = 7;
	tmRegisterMainThread();
}
