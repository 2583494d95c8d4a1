// The link of the notes server client (notesservercomm.h): made and kept by
// the connect machine to (NotesServerName, 6991), structs sent and received
// with their table descriptions. Main thread only.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Called regularly by the application: connects and flushes.
void NotesServerComm_Tick(void);
// Test support: the port the link connects to (0: 6991).
void NotesServerLink_SetPortForTest(int port);

#ifdef __cplusplus
}
#endif
