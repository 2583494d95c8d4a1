// GoogleTest for winelib tests: the library was built without _WIN32 (its
// POSIX branch over glibc), so it is included the same way.
#pragma once
#pragma push_macro("_WIN32")
#undef _WIN32
#include <gtest/gtest.h>
#pragma pop_macro("_WIN32")
