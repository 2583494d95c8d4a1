// UTF-8 wrappers of wide system calls: the layer between the library's UTF-8
// text and the UTF-16 of the operating system and the run time's wide calls.
// Code outside this layer never calls a wide function: it calls the wrapper
// named after the narrow name plus _UTF8.
//
// Unless a declaration says otherwise, a wrapper takes the wrapped call's
// parameters in its order with UTF-8 text in place of UTF-16 text and returns
// the wrapped call's result unchanged (NULL, INVALID_HANDLE_VALUE, FALSE, a
// registry error code, -1 with errno); nothing is logged.
//
// Text arguments: NULL is passed on as NULL, "" as an empty UTF-16 string. A
// required argument given as NULL raises the assertion naming it (the
// parameter named in the comment, e.g. "pFileName") and the call goes on with
// NULL. Each argument's UTF-16 copy is made in the wrapper's own frame while
// the text is at most 7999 bytes long (_iChars = length + 1 <= 8000 units);
// a longer one comes from the tracked heap and is freed before the wrapper
// returns. A text the converter rejects raises "_iChars".
//
// Text results: an EString passed by address (created when *estr is NULL,
// its content replaced), left untouched when the call fails unless a
// declaration says the EString is cleared. _dbg members take the caller's
// file and line last and are called through the name without the suffix.
//
// Data the system keeps in UTF-16 inside a block stays UTF-16: registry value
// data, version-resource values, DISPLAY_DEVICEW, the STARTUPINFOW of a new
// process and the find data of FindFirstFileEx_UTF8. Resource names and types
// are always text (no integer identifiers).
#pragma once

#include <windows.h>

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include "widecrt.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef const struct _ITEMIDLIST *Utf8ItemIdList; // LPCITEMIDLIST without shlobj.h

// ---- Files, directories and volumes ------------------------------------------------

HANDLE CreateFile_UTF8(const char *pFileName, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES *security,
	DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile); // required: "pFileName"
BOOL DeleteFile_UTF8(const char *pName); // required: "pName"
BOOL CopyFile_UTF8(const char *existingName, const char *newName, BOOL failIfExists);
BOOL MoveFile_UTF8(const char *existingName, const char *newName);
BOOL MoveFileEx_UTF8(const char *existingName, const char *newName, DWORD flags);
DWORD GetFileAttributes_UTF8(const char *name);
BOOL SetFileAttributes_UTF8(const char *name, DWORD attributes);
BOOL RemoveDirectory_UTF8(const char *path);
BOOL SetCurrentDirectory_UTF8(const char *path);
// The current directory (270-unit buffer; "iSize < 260 + 10" when it does
// not fit); the EString's length, 0 on failure.
DWORD GetCurrentDirectory_UTF8_dbg(char **estr, const char *file, int line);
#define GetCurrentDirectory_UTF8(estr) GetCurrentDirectory_UTF8_dbg((estr), __FILE__, __LINE__)
// The new file's name into the EString, written only when the call succeeds;
// the wrapped call's number.
UINT GetTempFileName_UTF8_dbg(const char *path, const char *prefix, UINT unique, char **estr, const char *file,
	int line);
#define GetTempFileName_UTF8(path, prefix, unique, estr) \
	GetTempFileName_UTF8_dbg((path), (prefix), (unique), (estr), __FILE__, __LINE__)
UINT GetDriveType_UTF8(const char *rootPath);
BOOL GetDiskFreeSpaceEx_UTF8(const char *directory, ULARGE_INTEGER *freeToCaller, ULARGE_INTEGER *total,
	ULARGE_INTEGER *totalFree);
// Volume and file-system names into two optional EStrings (NULL: not made),
// in the places of the two name buffers.
BOOL GetVolumeInformation_UTF8_dbg(const char *rootPath, char **volumeName, DWORD *serialNumber,
	DWORD *maxComponentLength, DWORD *fileSystemFlags, char **fileSystemName, const char *file, int line);
#define GetVolumeInformation_UTF8(root, volumeName, serial, maxComponent, flags, fileSystemName) \
	GetVolumeInformation_UTF8_dbg((root), (volumeName), (serial), (maxComponent), (flags), (fileSystemName), \
		__FILE__, __LINE__)
// Find data with UTF-8 names, copied whatever the outcome: a failed call
// leaves zero fields and empty names. A name whose UTF-8 form does not fit
// comes out empty (reported by the converter).
HANDLE FindFirstFile_UTF8(const char *pattern, WIN32_FIND_DATAA *findData);
BOOL FindNextFile_UTF8(HANDLE find, WIN32_FIND_DATAA *findData);
// The find data stays in the caller's wide record.
HANDLE FindFirstFileEx_UTF8(const char *pattern, FINDEX_INFO_LEVELS infoLevel, void *findData,
	FINDEX_SEARCH_OPS searchOp, void *searchFilter, DWORD flags);
DWORD GetFileVersionInfoSize_UTF8(const char *fileName, DWORD *handle);
BOOL GetFileVersionInfo_UTF8(const char *fileName, DWORD handle, DWORD length, void *data);
// The value pointer and length are the system's own (UTF-16 text values).
BOOL VerQueryValue_UTF8(const void *block, const char *subBlock, void **buffer, UINT *length);
BOOL GetFileSecurity_UTF8(const char *lpFileName, SECURITY_INFORMATION requested, PSECURITY_DESCRIPTOR descriptor,
	DWORD length, DWORD *lengthNeeded); // required: "lpFileName"
// objectType is an SE_OBJECT_TYPE (accctrl.h, kept out of this header: it
// brings the RPC headers' macro "small").
DWORD SetNamedSecurityInfo_UTF8(const char *pObjectName, int objectType, SECURITY_INFORMATION info, PSID owner,
	PSID group, PACL dacl, PACL sacl); // required: "pObjectName"
// The absolute form of pWideInPath (required) into out, a buffer of
// maxLength bytes, or, for a NULL out, into a new tracked copy (free it with
// the tracked free). NULL with errno ERANGE when it does not fit, or with the
// run time's errno when the path is refused.
char *_fullpath_UTF8_dbg(char *out, const char *pWideInPath, size_t maxLength, const char *file, int line);
#define _fullpath_UTF8(out, path, maxLength) _fullpath_UTF8_dbg((out), (path), (maxLength), __FILE__, __LINE__)

// The copies between the system's wide find records and the narrow ones
// (names converted, capacity 260 and 14 bytes).
void Win32FindDataToUTF8(const WIN32_FIND_DATAW *wide, WIN32_FIND_DATAA *narrow);
void FindData32ToUTF8(const struct _wfinddata32_t *wide, struct _finddata32_t *narrow);
void FindData32i64ToUTF8(const struct _wfinddata32i64_t *wide, struct _finddata32i64_t *narrow);
void FindData64i32ToUTF8(const struct _wfinddata64i32_t *wide, struct _finddata64i32_t *narrow);

// ---- Run-time file calls -----------------------------------------------------------

FILE *_fsopen_UTF8(const char *name, const char *mode, int shareFlag);
errno_t fopen_s_UTF8(FILE **stream, const char *name, const char *mode);
// (name, open flags) with share mode _SH_DENYNO and permission _S_IREAD |
// _S_IWRITE; the descriptor, -1 on failure.
int _open_UTF8(const char *name, int openFlags);
errno_t _sopen_s_UTF8(int *fd, const char *name, int openFlags, int shareFlag, int permission);
int _stat64_UTF8(const char *path, struct _stat64 *buffer);
// 0 on success, -1 with errno; mode _S_IWRITE (0x80) clears read-only,
// otherwise it is set.
int _chmod_UTF8(const char *path, int mode);
int remove_UTF8(const char *path);
int _unlink_UTF8(const char *path);
int rename_UTF8(const char *oldName, const char *newName);
int _chdir_UTF8(const char *path);
// 0 on success, -1 with errno (EEXIST, ENOENT, EACCES, ENOTEMPTY...).
int _mkdir_UTF8(const char *path);
int _rmdir_UTF8(const char *path);
// The command interpreter's exit code, -1 with errno when it cannot start.
int system_UTF8(const char *command);
// Find data into the narrow run-time records, copied whatever the outcome.
intptr_t _findfirst32_UTF8(const char *pWideName, struct _finddata32_t *data); // required: "pWideName"
intptr_t _findfirst32i64_UTF8(const char *pWideName, struct _finddata32i64_t *data);
intptr_t _findfirst64i32_UTF8(const char *pWideName, struct _finddata64i32_t *data);
int _findnext32_UTF8(intptr_t handle, struct _finddata32_t *data);
int _findnext32i64_UTF8(intptr_t handle, struct _finddata32i64_t *data);
int _findnext64i32_UTF8(intptr_t handle, struct _finddata64i32_t *data);
// Prints the text itself through the wide format "%s" (it is never a
// format); the count the run time gives.
int printf_UTF8(const char *text);

// ---- Registry ----------------------------------------------------------------------

LONG RegOpenKey_UTF8(HKEY key, const char *subKey, HKEY *result);
LONG RegOpenKeyEx_UTF8(HKEY key, const char *subKey, DWORD options, REGSAM access, HKEY *result);
LONG RegCreateKeyEx_UTF8(HKEY key, const char *subKey, DWORD reserved, const char *className, DWORD options,
	REGSAM access, SECURITY_ATTRIBUTES *security, HKEY *result, DWORD *disposition);
LONG RegDeleteKey_UTF8(HKEY key, const char *subKey);
// Type and data pass through: text data comes back (and is given) in UTF-16.
LONG RegQueryValueEx_UTF8(HKEY key, const char *valueName, DWORD *reserved, DWORD *type, BYTE *data,
	DWORD *dataSize);
LONG RegSetValueEx_UTF8(HKEY key, const char *valueName, DWORD reserved, DWORD type, const BYTE *data,
	DWORD dataSize);
LONG RegDeleteValue_UTF8(HKEY key, const char *valueName);
// *nameSize holds the byte size of the UTF-8 name buffer; on success the name
// is converted into it and *nameSize receives the bytes written (a name that
// does not fit comes out empty with 0). The class buffer passes through.
LONG RegEnumKeyEx_UTF8(HKEY key, DWORD index, char *name, DWORD *nameSize, DWORD *reserved, wchar_t *className,
	DWORD *classSize, FILETIME *lastWriteTime);
// The value name as for RegEnumKeyEx_UTF8; type and data pass through.
LONG RegEnumValue_UTF8(HKEY key, DWORD index, char *valueName, DWORD *valueNameSize, DWORD *reserved, DWORD *type,
	BYTE *data, DWORD *dataSize);

// ---- Processes, modules, libraries, the shell and accounts ---------------------------

// The command line is copied into a writable block, as the wrapped call
// needs; environment, STARTUPINFOW and PROCESS_INFORMATION pass through.
BOOL CreateProcess_UTF8(const char *applicationName, const char *commandLine, SECURITY_ATTRIBUTES *processSecurity,
	SECURITY_ATTRIBUTES *threadSecurity, BOOL inheritHandles, DWORD creationFlags, void *environment,
	const char *currentDirectory, STARTUPINFOW *startupInfo, PROCESS_INFORMATION *processInfo);
HINSTANCE ShellExecute_UTF8(HWND window, const char *operation, const char *pFile, const char *parameters,
	const char *directory, INT show); // required: "pFile"
HMODULE LoadLibrary_UTF8(const char *pName); // required: "pName"
HMODULE LoadLibraryEx_UTF8(const char *pName, HANDLE file, DWORD flags); // required: "pName"
// Paths into an EString (270-unit buffers; 520 for the image file name); the
// EString's length, 0 on failure.
DWORD GetModuleFileName_UTF8_dbg(HMODULE module, char **estr, const char *file, int line);
#define GetModuleFileName_UTF8(module, estr) GetModuleFileName_UTF8_dbg((module), (estr), __FILE__, __LINE__)
DWORD GetModuleFileNameEx_UTF8_dbg(HANDLE process, HMODULE module, char **estr, const char *file, int line);
#define GetModuleFileNameEx_UTF8(process, module, estr) \
	GetModuleFileNameEx_UTF8_dbg((process), (module), (estr), __FILE__, __LINE__)
DWORD GetModuleBaseName_UTF8_dbg(HANDLE process, HMODULE module, char **estr, const char *file, int line);
#define GetModuleBaseName_UTF8(process, module, estr) \
	GetModuleBaseName_UTF8_dbg((process), (module), (estr), __FILE__, __LINE__)
DWORD GetProcessImageFileName_UTF8_dbg(HANDLE process, char **estr, const char *file, int line);
#define GetProcessImageFileName_UTF8(process, estr) \
	GetProcessImageFileName_UTF8_dbg((process), (estr), __FILE__, __LINE__)
UINT GetSystemDirectory_UTF8_dbg(char **estr, const char *file, int line);
#define GetSystemDirectory_UTF8(estr) GetSystemDirectory_UTF8_dbg((estr), __FILE__, __LINE__)
// The special folder's path into the EString, cleared on failure; the
// wrapped call's result.
BOOL SHGetSpecialFolderPath_UTF8_dbg(HWND window, char **estr, int folder, BOOL create, const char *file, int line);
#define SHGetSpecialFolderPath_UTF8(window, estr, folder, create) \
	SHGetSpecialFolderPath_UTF8_dbg((window), (estr), (folder), (create), __FILE__, __LINE__)
// 1 with the path in the EString, or 0.
BOOL SHGetPathFromIDList_UTF8_dbg(Utf8ItemIdList idList, char **estr, const char *file, int line);
#define SHGetPathFromIDList_UTF8(idList, estr) SHGetPathFromIDList_UTF8_dbg((idList), (estr), __FILE__, __LINE__)
BOOL LookupPrivilegeValue_UTF8(const char *systemName, const char *pName, LUID *luid); // required: "pName"
// Account and domain names into two EStrings, untouched on failure; the
// buffers grow until the names fit.
BOOL LookupAccountSid_UTF8_dbg(const char *systemName, PSID sid, char **accountName, char **domainName,
	SID_NAME_USE *use, const char *file, int line);
#define LookupAccountSid_UTF8(systemName, sid, accountName, domainName, use) \
	LookupAccountSid_UTF8_dbg((systemName), (sid), (accountName), (domainName), (use), __FILE__, __LINE__)

// ---- Environment, locale and messages ----------------------------------------------

// The variable's value into the EString (empty when the variable is missing
// or empty); the last wrapped call's count. A value of 1024 units or more
// takes a second call with a block of exactly the size the first reported.
DWORD GetEnvironmentVariable_UTF8_dbg(const char *name, char **estr, const char *file, int line);
#define GetEnvironmentVariable_UTF8(name, estr) GetEnvironmentVariable_UTF8_dbg((name), (estr), __FILE__, __LINE__)
// The temporary folder (with its trailing backslash) into the EString; its
// length, 0 on failure.
DWORD GetTempPath_UTF8_dbg(char **estr, const char *file, int line);
#define GetTempPath_UTF8(estr) GetTempPath_UTF8_dbg((estr), __FILE__, __LINE__)
BOOL SetEnvironmentVariable_UTF8(const char *name, const char *value);
// The expanded text into the EString; its length, 0 on failure.
DWORD ExpandEnvironmentStrings_UTF8_dbg(const char *source, char **estr, const char *file, int line);
#define ExpandEnvironmentStrings_UTF8(source, estr) \
	ExpandEnvironmentStrings_UTF8_dbg((source), (estr), __FILE__, __LINE__)
// The whole environment into the EString in the system's own form: each
// "name=value" entry followed by a NUL (the EString's length counts them, its
// terminator closes the list). The result of FreeEnvironmentStringsW.
BOOL GetEnvironmentStrings_UTF8_dbg(char **estr, const char *file, int line);
#define GetEnvironmentStrings_UTF8(estr) GetEnvironmentStrings_UTF8_dbg((estr), __FILE__, __LINE__)
// The value into the EString; the wrapped call's count, 0 on failure.
int GetLocaleInfo_UTF8_dbg(LCID locale, LCTYPE type, char **estr, const char *file, int line);
#define GetLocaleInfo_UTF8(locale, type, estr) GetLocaleInfo_UTF8_dbg((locale), (type), (estr), __FILE__, __LINE__)
// The message into the EString (FORMAT_MESSAGE_ALLOCATE_BUFFER is added); the
// count of units, 0 on failure with the EString untouched. The source passes
// through unchanged.
DWORD FormatMessage_UTF8_dbg(DWORD flags, const void *source, DWORD messageId, DWORD languageId, char **estr,
	const char *file, int line, va_list *arguments);
#define FormatMessage_UTF8(flags, source, messageId, languageId, estr, arguments) \
	FormatMessage_UTF8_dbg((flags), (source), (messageId), (languageId), (estr), __FILE__, __LINE__, (arguments))

// ---- Synchronisation objects, pipes and mappings ---------------------------------------

HANDLE CreateMutex_UTF8(SECURITY_ATTRIBUTES *security, BOOL initialOwner, const char *name);
HANDLE OpenMutex_UTF8(DWORD access, BOOL inherit, const char *name);
HANDLE CreateSemaphore_UTF8(SECURITY_ATTRIBUTES *security, LONG initialCount, LONG maximumCount, const char *name);
HANDLE CreateEvent_UTF8(SECURITY_ATTRIBUTES *security, BOOL manualReset, BOOL initialState, const char *name);
HANDLE OpenEvent_UTF8(DWORD access, BOOL inherit, const char *name);
HANDLE CreateNamedPipe_UTF8(const char *pName, DWORD openMode, DWORD pipeMode, DWORD maxInstances,
	DWORD outBufferSize, DWORD inBufferSize, DWORD defaultTimeout, SECURITY_ATTRIBUTES *security); // "pName"
BOOL WaitNamedPipe_UTF8(const char *pPipeName, DWORD timeout); // required: "pPipeName"
// The client's user name into an optional EString (NULL: not asked), from a
// 1024-unit buffer; the EString is cleared on failure.
BOOL GetNamedPipeHandleState_UTF8_dbg(HANDLE pipe, DWORD *state, DWORD *currentInstances,
	DWORD *maxCollectionCount, DWORD *collectDataTimeout, char **userName, const char *file, int line);
#define GetNamedPipeHandleState_UTF8(pipe, state, instances, maxCollection, timeout, userName) \
	GetNamedPipeHandleState_UTF8_dbg((pipe), (state), (instances), (maxCollection), (timeout), (userName), \
		__FILE__, __LINE__)
HANDLE CreateFileMapping_UTF8(HANDLE file, SECURITY_ATTRIBUTES *security, DWORD protect, DWORD maximumSizeHigh,
	DWORD maximumSizeLow, const char *name);
HANDLE OpenFileMapping_UTF8(DWORD access, BOOL inherit, const char *name);

// ---- Windows, dialogs and controls -------------------------------------------------

// CreateWindowExW with extended style 0.
HWND CreateWindow_UTF8(const char *className, const char *windowName, DWORD style, int x, int y, int width,
	int height, HWND parent, HMENU menu, HINSTANCE instance, void *param);
HWND CreateWindowEx_UTF8(DWORD exStyle, const char *className, const char *windowName, DWORD style, int x, int y,
	int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void *param);
HWND FindWindow_UTF8(const char *className, const char *windowName);
BOOL SetWindowText_UTF8(HWND window, const char *text);
// The window's text into the EString; its length.
int GetWindowText_UTF8_dbg(HWND window, char **estr, const char *file, int line);
#define GetWindowText_UTF8(window, estr) GetWindowText_UTF8_dbg((window), (estr), __FILE__, __LINE__)
BOOL SetDlgItemText_UTF8(HWND dialog, int item, const char *text);
// The control's text into the EString (empty for a count of 0); its length.
UINT GetDlgItemText_UTF8_dbg(HWND dialog, int item, char **estr, const char *file, int line);
#define GetDlgItemText_UTF8(dialog, item, estr) GetDlgItemText_UTF8_dbg((dialog), (item), (estr), __FILE__, __LINE__)
// 1 with the class name in the EString, or 0.
int GetClassName_UTF8_dbg(HWND window, char **estr, const char *file, int line);
#define GetClassName_UTF8(window, estr) GetClassName_UTF8_dbg((window), (estr), __FILE__, __LINE__)
// The format's name into the EString; its length, 0 on failure.
int GetClipboardFormatName_UTF8_dbg(UINT format, char **estr, const char *file, int line);
#define GetClipboardFormatName_UTF8(format, estr) GetClipboardFormatName_UTF8_dbg((format), (estr), __FILE__, __LINE__)
int MessageBox_UTF8(HWND owner, const char *text, const char *caption, UINT type);
HANDLE LoadImage_UTF8(HINSTANCE instance, const char *name, UINT type, int width, int height, UINT flags);
// List box, combo box, edit and status bar messages with a text.
int ListBox_AddString_UTF8(HWND list, const char *text);                   // LB_ADDSTRING, wParam 0
int ListBox_SelectString_UTF8(HWND list, int startIndex, const char *text); // LB_SELECTSTRING
// The item's text into the EString (cleared first); its length, LB_ERR for
// an index the list does not have.
int ListBox_GetText_UTF8_dbg(HWND list, int index, char **estr, const char *file, int line);
#define ListBox_GetText_UTF8(list, index, estr) ListBox_GetText_UTF8_dbg((list), (index), (estr), __FILE__, __LINE__)
int ComboBox_AddString_UTF8(HWND combo, const char *text);                   // CB_ADDSTRING, wParam 0
int ComboBox_SelectString_UTF8(HWND combo, int startIndex, const char *text); // CB_SELECTSTRING
// CB_SELECTSTRING with a start index of 0: the search starts after item 0 and
// wraps around.
int ComboBox_SelectText_UTF8(HWND combo, const char *text);
// EM_REPLACESEL with wParam 0: the replacement cannot be undone.
LRESULT Edit_ReplaceSel_UTF8(HWND edit, const char *text);
// SB_SETTEXTW; wParam holds the part index and drawing type.
BOOL StatusBar_SetText_UTF8(HWND statusBar, WPARAM partAndType, const char *text);

// ---- Text drawing and fonts --------------------------------------------------------

// count counts UTF-16 units of the converted text (cut to its length).
BOOL TextOut_UTF8(HDC dc, int x, int y, const char *text, int count);
BOOL GetTextExtentPoint_UTF8(HDC dc, const char *text, int count, SIZE *size);
// text of byteCount bytes, terminated or not; the wrapped call gets the
// units it converts to.
BOOL ExtTextOut_UTF8(HDC dc, int x, int y, UINT options, const RECT *rect, const char *text, UINT byteCount,
	const INT *dx);
BOOL GetTextExtentPoint32_UTF8(HDC dc, const char *text, int byteCount, SIZE *size);
HFONT CreateFont_UTF8(int height, int width, int escapement, int orientation, int weight, DWORD italic,
	DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
	DWORD pitchAndFamily, const char *faceName);
// The face name into the EString; its length, 0 on failure.
int GetTextFace_UTF8_dbg(HDC dc, char **estr, const char *file, int line);
#define GetTextFace_UTF8(dc, estr) GetTextFace_UTF8_dbg((dc), (estr), __FILE__, __LINE__)
BOOL EnumDisplayDevices_UTF8(const char *device, DWORD index, DISPLAY_DEVICEW *displayDevice, DWORD flags);

// ---- Resources ---------------------------------------------------------------------

// Resource types and names (and LoadImage_UTF8's name) may be integer ids
// (MAKEINTRESOURCEA): those pass through unconverted.
HRSRC FindResource_UTF8(HMODULE module, const char *name, const char *type);
HRSRC FindResourceEx_UTF8(HMODULE module, const char *type, const char *name, WORD language);
HANDLE BeginUpdateResource_UTF8(const char *fileName, BOOL deleteExisting);
BOOL UpdateResource_UTF8(HANDLE update, const char *type, const char *name, WORD language, void *data, DWORD size);

// ---- Console and debugger output ---------------------------------------------------

void OutputDebugString_UTF8(const char *text);
BOOL SetConsoleTitle_UTF8(const char *pTitle); // required: "pTitle"
// The caller's count is ignored: the whole converted text is written and its
// UTF-16 count passed ("iSize" when the text cannot be converted).
BOOL WriteConsole_UTF8(HANDLE console, const char *text, DWORD count, DWORD *written, void *reserved);
// count counts UTF-16 units of the converted text (cut to its length).
BOOL WriteConsoleOutputCharacter_UTF8(HANDLE console, const char *pInStr, DWORD count, COORD coord,
	DWORD *written); // required: "pInStr"

#ifdef __cplusplus
}
#endif
