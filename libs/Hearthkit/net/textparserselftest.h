// The struct parser's built-in self-check (commands TestTextParser and
// TestTextParser_NoShared): a sample text goes through every form the
// parser knows (text file, bin, packet, pack, table description, MultiVal,
// shared memory, and five threads doing the same at once), each result
// compared with the original. Works in the folder
// "c:\temp\TestTextParser\testTextParser_<pid>", prints each stage and
// tells the controlling script the outcome.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The check; withShared adds the shared-memory stage. 1 when every stage
// passed.
int textParserSelfTest(int withShared);
// The commands.
void TestTextParser(void);
void TestTextParser_NoShared(void);

#ifdef __cplusplus
}
#endif
