// The installed-data validation report of a data file the failing program
// found broken: its lines in the patch manifests, its entry in every archive
// of the installation, and today's last line of the patch transfer log.
#pragma once

#include <windows.h>

// Appends "ValidationError:Data " and the collected lines (escaped) with a
// line break to *report. allGood is set when no archive holding the file
// reports it bad and *report asked for the file name
// ("ValidationError:AppendFilename"). False when the executable path cannot
// be found.
bool dataValidationReport(HANDLE process, const char *exePath, const char *dataFile, char **report, bool *allGood);
// The first line of the manifest that mentions the file: "[%s] %s\n".
void scanManifest(const char *manifestPath, const char *fileName, char **collected);
// The file's entry in the archive, its good flag in *good.
void checkArchive(const char *archivePath, const char *fileName, char **collected, bool *good);
// The last line of today's transfer log that mentions the file, from the
// installation directory or its nearest parent that has "patchxfer.log".
void scanPatchLog(const char *installDir, const char *fileName, char **collected);

// Today's date as "%y%m%d" (UTC); tests may fix it (null: the clock).
void dataValidationSetTodayForTest(const char *yymmdd);
