// Stalled process and manual dump mode.
//
// minimal: the process chooser, the manual dump and the performance trace
// come with their own work; until then the mode reports that it has no
// process and fails.
#pragma once

// Runs the mode; true when it sent its report.
bool runStalledMode(void);
